/*
 * Serves a held text in pieces, consuming it from the front.
 */
#include "internal/wire/byte_reader.h"

#include <algorithm>
#include <cstring>

namespace tavix::wire {

Result<size_t> StringReader::Read(char* buffer, size_t size) {
  // Once the text is used up this is 0, which marks the end.
  size_t n = std::min({size, chunk_, text_.size()});
  if (n > 0) std::memcpy(buffer, text_.data(), n);
  text_.remove_prefix(n);
  return n;
}

}  // namespace tavix::wire
