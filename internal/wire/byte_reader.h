// A source of bytes read in pieces: a response body, or a text held in memory.
#pragma once

#include <cstddef>
#include <string_view>

#include "internal/base/result.h"

namespace tavix::wire {

class ByteReader {
 public:
  virtual ~ByteReader() = default;
  // Reads up to size bytes (size > 0) into buffer. Returns 0 only at the end of the stream.
  virtual Result<size_t> Read(char* buffer, size_t size) = 0;
};

// Serves a text held in memory, at most chunk bytes per read (small chunks imitate a network).
class StringReader : public ByteReader {
 public:
  explicit StringReader(std::string_view text, size_t chunk = static_cast<size_t>(-1))
      : text_(text), chunk_(chunk == 0 ? 1 : chunk) {}
  Result<size_t> Read(char* buffer, size_t size) override;

 private:
  std::string_view text_;
  size_t chunk_;
};

}  // namespace tavix::wire
