// Message formatting.
#include "internal/base/format.h"

#include <cstdio>

#include "internal/base/text.h"

namespace tavix {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void AppendHexByte(std::string& out, unsigned char byte) {
  out += "\\x";
  out += kHex[byte >> 4];
  out += kHex[byte & 15];
}

void AppendEscapedRune(std::string& out, char32_t rune) {
  if (rune < 0x10000) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(rune >> shift) & 15];
  } else {
    out += "\\U";
    for (int shift = 28; shift >= 0; shift -= 4) out += kHex[(rune >> shift) & 15];
  }
}

std::string Pad(std::string text, int width, bool left, bool zero) {
  // Text already at least width long is returned unchanged; '-' takes precedence over '0'.
  if (width <= 0 || static_cast<int>(text.size()) >= width) return text;
  size_t fill = static_cast<size_t>(width) - text.size();
  if (left) return text + std::string(fill, ' ');
  if (zero) {
    // Zeros go after a leading minus sign: "-5" padded to width 4 becomes "-005".
    size_t sign = (!text.empty() && text[0] == '-') ? 1 : 0;
    return text.substr(0, sign) + std::string(fill, '0') + text.substr(sign);
  }
  return std::string(fill, ' ') + text;
}

std::string Decimal(const FormatArg& arg) {
  switch (arg.kind()) {
    case FormatArg::Kind::kSigned: return std::to_string(arg.signed_value());
    case FormatArg::Kind::kUnsigned: return std::to_string(arg.unsigned_value());
    // A bool is stored in unsigned_, so it prints as "true" or "false" rather than as a number.
    case FormatArg::Kind::kBool: return arg.unsigned_value() ? "true" : "false";
    case FormatArg::Kind::kString: return std::string(arg.text());
    case FormatArg::Kind::kError: return arg.error()->Message();
  }
  return {};
}

std::string Hexadecimal(const FormatArg& arg) {
  std::string out;
  if (arg.kind() == FormatArg::Kind::kString) {
    for (unsigned char c : arg.text()) {
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
    return out;
  }
  if (arg.kind() == FormatArg::Kind::kError) {
    for (unsigned char c : arg.error()->Message()) {
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
    return out;
  }
  // Negative values print as a minus sign before the magnitude in hex: -255 gives "-ff". Taking 0
  // minus the unsigned value gives the magnitude for INT64_MIN as well.
  bool negative = arg.kind() == FormatArg::Kind::kSigned && arg.signed_value() < 0;
  uint64_t value = arg.kind() == FormatArg::Kind::kSigned
                       ? (negative ? 0 - static_cast<uint64_t>(arg.signed_value())
                                   : static_cast<uint64_t>(arg.signed_value()))
                       : arg.unsigned_value();
  // The do-while ensures that zero still yields one digit, "0".
  do {
    out.insert(out.begin(), kHex[value & 15]);
    value >>= 4;
  } while (value != 0);
  if (negative) out.insert(out.begin(), '-');
  return out;
}

// Numbers and bools fall through to Decimal, so %s of true gives "true".
std::string Plain(const FormatArg& arg) {
  if (arg.kind() == FormatArg::Kind::kError) return arg.error()->Message();
  if (arg.kind() == FormatArg::Kind::kString) return std::string(arg.text());
  return Decimal(arg);
}

std::string FormatImpl(std::string_view format, const std::vector<FormatArg>& args,
                   std::vector<Error>* wrapped) {
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c != '%') {
      out += c;
      continue;
    }
    size_t j = i + 1;
    bool left = false, zero = false;
    // Flags come first in any order, then decimal width digits: "%-08d" sets left, zero and width
    // 8.
    for (; j < format.size() && (format[j] == '-' || format[j] == '0'); ++j) {
      if (format[j] == '-') left = true;
      if (format[j] == '0') zero = true;
    }
    int width = 0;
    for (; j < format.size() && format[j] >= '0' && format[j] <= '9'; ++j)
      width = width * 10 + (format[j] - '0');
    // A '%' at the end, or one followed only by flags and width, appends "%!(NOVERB)" and ends
    // formatting.
    if (j >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    char verb = format[j];
    i = j;
    // "%%" consumes no argument.
    if (verb == '%') {
      out += '%';
      continue;
    }
    // Every verb after the arguments run out writes "%!d(MISSING)" (with its own letter) and
    // consumes nothing. Arguments left over at the end produce no output.
    if (next >= args.size()) {
      out += "%!";
      out += verb;
      out += "(MISSING)";
      continue;
    }
    const FormatArg& arg = args[next++];
    switch (verb) {
      // %q quotes the full text and ignores width and flags.
      case 'q': out += Quote(Plain(arg)); break;
      case 'd': out += Pad(Decimal(arg), width, left, zero); break;
      case 'x': out += Pad(Hexadecimal(arg), width, left, zero); break;
      case 's':
      case 'v': out += Pad(Plain(arg), width, left, false); break;
      // %w ignores width; a non-error argument is printed as text but adds no cause.
      case 'w':
        out += Plain(arg);
        if (wrapped && arg.kind() == FormatArg::Kind::kError) wrapped->push_back(*arg.error());
        break;
      // An unknown verb still consumes its argument but prints only "%!" and the verb letter.
      default:
        out += "%!";
        out += verb;
        break;
    }
  }
  return out;
}

}  // namespace

std::string Quote(std::string_view text) {
  std::string out = "\"";
  size_t i = 0;
  while (i < text.size()) {
    auto [rune, size] = DecodeRune(text.substr(i));
    // A byte that does not start valid UTF-8 is written as \xNN and skipped on its own, so
    // decoding resumes at the next byte.
    if (rune == kRuneError && size == 1) {
      AppendHexByte(out, static_cast<unsigned char>(text[i]));
      i += 1;
      continue;
    }
    std::string_view raw = text.substr(i, size);
    i += size;
    switch (rune) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\v': out += "\\v"; continue;
      default: break;
    }
    if (IsPrintable(rune)) {
      out += raw;
    } else if (rune < 0x80) {
      AppendHexByte(out, static_cast<unsigned char>(rune));
    } else {
      AppendEscapedRune(out, rune);
    }
  }
  out += '"';
  return out;
}

std::string FormatList(std::string_view format, const std::vector<FormatArg>& args) {
  return FormatImpl(format, args, nullptr);
}

// Every %w error argument, in order, becomes a cause of the returned error, so Is() and As() can
// find it.
Error ErrorfList(std::string_view format, const std::vector<FormatArg>& args) {
  std::vector<Error> wrapped;
  std::string message = FormatImpl(format, args, &wrapped);
  return Error(std::move(message), std::move(wrapped));
}

}  // namespace tavix
