// The wall clock in the user's time zone, for names that a person reads.
#pragma once

#include <chrono>

namespace tavix::platform {

struct LocalDateTime {
  int year = 0;
  int month = 0;  // 1 to 12
  int day = 0;    // 1 to 31
  int hour = 0;   // 0 to 23
  int minute = 0;
  int second = 0;
};

// The calendar date and time of a moment in the local time zone; the UTC one when the zone
// cannot be read.
LocalDateTime LocalTimeOf(std::chrono::system_clock::time_point when);

}  // namespace tavix::platform
