// The text of a process mark, the same on every system: "<system key>.<process id>.<start time>".
// Each system gives its own key and start time; reading a mark back is shared.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavix::platform {

std::string FormatProcessMark(std::string_view key, uint64_t pid, uint64_t started);

struct ProcessMarkFields {
  uint64_t pid = 0;
  uint64_t started = 0;
};

// The id and start time of a mark made under `key`; nothing when the key is empty or another,
// or the mark is not one (a missing field, a field that is not a number, process id zero).
std::optional<ProcessMarkFields> ParseProcessMark(std::string_view mark, std::string_view key);

}  // namespace tavix::platform
