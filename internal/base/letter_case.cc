/*
 * Classifies a code point as an upper- or lower-case letter: ASCII by range, anything past
 * U+10FFFF as neither, and the rest by utf8proc's Lu or Ll category.
 */
#include "internal/base/letter_case.h"

#include <utf8proc.h>

namespace tavix {

bool IsUpperCase(char32_t rune) {
  if (rune < 0x80) return rune >= 'A' && rune <= 'Z';
  if (rune > 0x10FFFF) return false;
  return utf8proc_category(static_cast<utf8proc_int32_t>(rune)) == UTF8PROC_CATEGORY_LU;
}

bool IsLowerCase(char32_t rune) {
  if (rune < 0x80) return rune >= 'a' && rune <= 'z';
  if (rune > 0x10FFFF) return false;
  return utf8proc_category(static_cast<utf8proc_int32_t>(rune)) == UTF8PROC_CATEGORY_LL;
}

}  // namespace tavix
