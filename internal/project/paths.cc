/*
 * Path and text rules for the project. ApprovedPath decides which relative paths may be used: it
 * checks the whole string, then lower-cases it, splits it into elements and refuses listed names.
 * validContent accepts text only when it holds printable characters, tabs and line ends. With SSE2
 * it scans sixteen bytes at a time, then eight-byte words, and decodes one character at a time
 * only where a faster check fails. The remaining helpers compare, normalise, clean, join and split
 * slash paths.
 */
#include "internal/project/paths.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "internal/base/text.h"

namespace tavix::project {
namespace {

bool OneOf(std::string_view value, std::initializer_list<std::string_view> set) {
  for (std::string_view item : set) {
    if (value == item) return true;
  }
  return false;
}

// One "/"-separated element, already lower-cased.
bool RefusedElement(std::string_view element) {
  // These are prefix matches, so .env.local and .envrc are refused too. The element is already
  // lower-cased, so .GIT is caught as well.
  if (element == ".git" || HasPrefix(element, ".env") || HasPrefix(element, ".tavix-stage-")) {
    return true;
  }
  // A trailing tilde, dot or space refuses names such as backup~ and name.
  if (HasSuffix(element, "~") || HasSuffix(element, ".") || HasSuffix(element, " ")) return true;
  if (OneOf(element, {".npmrc", ".netrc", ".ssh", ".aws", ".kube", "credentials", "terminal.json"})) {
    return true;
  }
  size_t dot = element.rfind('.');
  // The extension includes its dot: for archive.tar.key it is .key and the stem is archive.tar.
  std::string_view extension = dot == std::string_view::npos ? std::string_view() : element.substr(dot);
  std::string_view stem = element.substr(0, element.size() - extension.size());
  if (OneOf(extension, {".pem", ".pfx", ".p12", ".key"})) return true;
  if (OneOf(element, {"id_rsa", "id_ed25519"})) return true;
  // This is a stem match, so nul.txt and con.c are refused as well as a bare con.
  if (OneOf(stem, {"con", "prn", "aux", "nul"})) return true;
  // Reserved device names COM1–COM9 and LPT1–LPT9, taken broadly: any four-character stem.
  if ((HasPrefix(stem, "com") || HasPrefix(stem, "lpt")) && RuneCount(stem) == 4) return true;
  return false;
}

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighs = 0x8080808080808080ull;

// True when some byte of the word is below 0x20 or equal to 0x7F (a word without high bits).
bool WordMayHoldControl(uint64_t word) {
  // Subtracting 0x20 from each byte sets its high bit for bytes below 0x20, and ~word clears it
  // again for any byte that had it. A borrow can also mark the next byte, hence "may". A false
  // positive only sends the caller to the one-byte check.
  uint64_t below_space = (word - kOnes * 0x20) & ~word & kHighs;
  uint64_t del = word ^ (kOnes * 0x7F);
  // XOR with 0x7F turns each DEL byte into zero, and the same subtraction trick then finds zero
  // bytes.
  uint64_t is_del = (del - kOnes) & ~del & kHighs;
  return (below_space | is_del) != 0;
}

bool AllowedAscii(unsigned char c) {
  if (c >= 0x20) return c != 0x7F;
  return c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

bool ApprovedPath(std::string_view path) {
  if (path.empty() || path == "." || !ValidUTF8(path)) return false;
  if (path.front() == '/' || path.back() == '/') return false;
  // Backslashes and colons are refused outright, which rules out Windows separators and drive
  // letters.
  if (path.find('\\') != std::string_view::npos || path.find(':') != std::string_view::npos) {
    return false;
  }
  if (HasControl(path)) return false;
  std::string lower = ToLower(path);
  std::string_view rest = lower;
  while (true) {
    size_t slash = rest.find('/');
    std::string_view element = rest.substr(0, slash);
    // An empty element catches a//b and a leading or trailing slash inside the split. Every
    // element must be a real name, not . or ..
    if (element.empty() || element == "." || element == "..") return false;
    if (RefusedElement(element)) return false;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return true;
}

bool validContent(std::string_view text) {
  const char* data = text.data();
  size_t size = text.size();
  size_t i = 0;
  while (i < size) {
#if defined(__SSE2__)
    // Sixteen bytes at a time while they are printable ASCII, tabs and line ends: as signed
    // bytes, those below the space include every byte from 0x80 up.
    while (i + 16 <= size) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
      // _mm_cmplt_epi8 compares signed bytes, so bytes from 0x80 up count as negative and land in
      // special. That sends them to the scalar path, which decodes UTF-8.
      const __m128i special = _mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20)),
                                           _mm_cmpeq_epi8(v, _mm_set1_epi8(0x7F)));
      const __m128i allowed = _mm_or_si128(
          _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\t')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))),
          _mm_cmpeq_epi8(v, _mm_set1_epi8('\r')));
      const auto bad = static_cast<unsigned>(_mm_movemask_epi8(_mm_andnot_si128(allowed, special)));
      if (bad != 0) {
        // ctz of the mask gives the index of the first byte that is not plain, and i stops there
        // for the slower checks.
        i += static_cast<size_t>(__builtin_ctz(bad));
        break;
      }
      i += 16;
    }
    // Here either fewer than 16 bytes remain or i sits on a byte that needs a closer look.
    if (i >= size) break;
#endif
    if (i + 8 <= size) {
      uint64_t word;
      std::memcpy(&word, data + i, 8);
      // Eight plain ASCII bytes are skipped at once. A high bit or a possible control character
      // drops to the one-byte check.
      if ((word & kHighs) == 0 && !WordMayHoldControl(word)) {
        i += 8;
        continue;
      }
    }
    auto c = static_cast<unsigned char>(data[i]);
    if (c < 0x80) {
      if (!AllowedAscii(c)) return false;
      ++i;
      continue;
    }
    auto [rune, width] = DecodeRune(text.substr(i));
    // A one-byte error result marks invalid UTF-8. A real U+FFFD in the text decodes with width 3
    // and passes this check.
    if (rune == kRuneError && width == 1) return false;
    if (IsControl(rune) || IsBidiControl(rune)) return false;
    i += width;
  }
  return true;
}

// a.go and A.GO count as one path, matching the lower-casing in ApprovedPath and ValidateNewPaths.
bool SamePath(std::string_view a, std::string_view b) { return ToLower(a) == ToLower(b); }

bool IsSkippedFolderName(std::string_view name) {
  // A longer name cannot match any listed folder, so it skips the lower-casing. node_modules is
  // the longest at twelve bytes.
  if (name.size() > 12) return false;
  std::string lower = ToLower(name);
  return OneOf(lower, {"dist", ".venv", ".cache", "target", "vendor", "__pycache__", "node_modules"});
}

std::string NormalizeSlashPath(std::string_view path) {
  std::string out(path);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  // Only one leading ./ is removed, so ././a becomes ./a.
  if (HasPrefix(out, "./")) out.erase(0, 2);
  return out;
}

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  size_t leading_dotdots = 0;
  std::string_view rest = path;
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view element = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      // A .. pops a real element but never a .. kept earlier, and in a rooted path it is dropped
      // at the root. For example, ../a/../../b gives ../../b and /../a gives /a.
      if (parts.size() > leading_dotdots) {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(element);
        ++leading_dotdots;
      }
      continue;
    }
    parts.push_back(element);
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out.append(parts[i]);
  }
  // A path that cleans to nothing, such as a/.., gives a single dot.
  if (out.empty()) return ".";
  return out;
}

std::string JoinPath(std::string_view dir, std::string_view name) {
  std::string joined(dir);
  joined += '/';
  joined.append(name);
  // The joined path is cleaned, so joining a with ../b gives b.
  return CleanPath(joined);
}

std::string_view DirName(std::string_view path) {
  size_t slash = path.rfind('/');
  // A name without a slash has . as its directory, and a path like /x has /.
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string_view BaseName(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace tavix::project
