// Local calendar time from the C library's time-zone rules.
#include <time.h>

#include "internal/platform/local_time.h"

namespace tavix::platform {

LocalDateTime LocalTimeOf(std::chrono::system_clock::time_point when) {
  time_t seconds = std::chrono::system_clock::to_time_t(when);
  struct tm parts {};
  if (::localtime_r(&seconds, &parts) == nullptr) ::gmtime_r(&seconds, &parts);
  return LocalDateTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                       parts.tm_hour,        parts.tm_min,     parts.tm_sec};
}

}  // namespace tavix::platform
