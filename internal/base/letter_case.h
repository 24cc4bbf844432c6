// Upper-case and lower-case letters by their Unicode general category (Lu and Ll).
#pragma once

namespace tavix {

bool IsUpperCase(char32_t rune);
bool IsLowerCase(char32_t rune);

}  // namespace tavix
