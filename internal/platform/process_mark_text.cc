/*
 * Builds and reads the dot-joined mark text: parsing splits at the first two dots, insists on the
 * given key, and returns the id and start time.
 */
#include "internal/platform/process_mark_text.h"

#include <charconv>

#include "internal/base/format.h"

namespace tavix::platform {
namespace {

bool parseNumber(std::string_view text, uint64_t& value) {
  if (text.empty()) return false;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole field must be digits: "-1", "5x" or a value past uint64_t are refused.
  return ec == std::errc() && ptr == text.data() + text.size();
}

}  // namespace

std::string FormatProcessMark(std::string_view key, uint64_t pid, uint64_t started) {
  return Format("%s.%d.%d", key.empty() ? std::string_view("unknown") : key, pid, started);
}

std::optional<ProcessMarkFields> ParseProcessMark(std::string_view mark, std::string_view key) {
  size_t first = mark.find('.');
  size_t second = first == std::string_view::npos ? first : mark.find('.', first + 1);
  // The third field runs to the end, so "k.12.34.5" leaves "34.5" for the start time, which then
  // fails to parse.
  if (key.empty() || second == std::string_view::npos || mark.substr(0, first) != key) {
    return std::nullopt;
  }
  ProcessMarkFields fields;
  if (!parseNumber(mark.substr(first + 1, second - first - 1), fields.pid) || fields.pid == 0 ||
      !parseNumber(mark.substr(second + 1), fields.started)) {
    return std::nullopt;
  }
  return fields;
}

}  // namespace tavix::platform
