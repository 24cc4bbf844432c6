// Local calendar time from the C runtime's time-zone rules.
#include <ctime>

#include "internal/platform/local_time.h"

namespace tavix::platform {

LocalDateTime LocalTimeOf(std::chrono::system_clock::time_point when) {
  time_t seconds = std::chrono::system_clock::to_time_t(when);
  struct tm parts {};
  if (::localtime_s(&parts, &seconds) != 0) ::gmtime_s(&parts, &seconds);
  return LocalDateTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                       parts.tm_hour,        parts.tm_min,     parts.tm_sec};
}

}  // namespace tavix::platform
