// Message formatting with the verbs of the project's error texts: %q %d %s %x %v %w %%.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "internal/base/error.h"

namespace tavix {

// One formatting argument. Strings are viewed, not copied: arguments live for the call only.
class FormatArg {
 public:
  enum class Kind { kString, kSigned, kUnsigned, kBool, kError };

  FormatArg(std::string_view s) : kind_(Kind::kString), text_(s) {}
  FormatArg(const std::string& s) : kind_(Kind::kString), text_(s) {}
  FormatArg(const char* s) : kind_(Kind::kString), text_(s) {}
  FormatArg(bool b) : kind_(Kind::kBool), unsigned_(b) {}
  FormatArg(const Error& e) : kind_(Kind::kError), error_(&e) {}
  template <class I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool> &&
                                          !std::is_same_v<I, char>, int> = 0>
  FormatArg(I value) {
    if constexpr (std::is_signed_v<I>) {
      kind_ = Kind::kSigned;
      signed_ = value;
    } else {
      kind_ = Kind::kUnsigned;
      unsigned_ = value;
    }
  }

  Kind kind() const { return kind_; }
  std::string_view text() const { return text_; }
  int64_t signed_value() const { return signed_; }
  uint64_t unsigned_value() const { return unsigned_; }
  const Error* error() const { return error_; }

 private:
  Kind kind_ = Kind::kString;
  std::string_view text_;
  int64_t signed_ = 0;
  uint64_t unsigned_ = 0;
  const Error* error_ = nullptr;
};

// The text as a double-quoted literal with backslash escapes: printable characters stay, '"' and
// '\' are escaped, \a \b \f \n \r \t \v by name, other bytes below 0x80 and invalid UTF-8 as \xNN,
// non-printable characters as \uNNNN or \UNNNNNNNN.
std::string Quote(std::string_view text);

// Formats with %q (quoted text), %d (decimal), %s and %v (text or error message unchanged),
// %x (lower-case hexadecimal of a number, or of each byte of a text), %w (an error's message),
// %% (a percent sign). A width and the '0' and '-' flags are accepted for %d, %x and %s.
std::string FormatList(std::string_view format, const std::vector<FormatArg>& args);

template <class... Args>
std::string Format(std::string_view format, const Args&... args) {
  return FormatList(format, std::vector<FormatArg>{FormatArg(args)...});
}

// Builds an error from a format; every %w argument becomes a wrapped cause.
Error ErrorfList(std::string_view format, const std::vector<FormatArg>& args);

template <class... Args>
Error Errorf(std::string_view format, const Args&... args) {
  return ErrorfList(format, std::vector<FormatArg>{FormatArg(args)...});
}

}  // namespace tavix
