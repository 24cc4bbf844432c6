// A small lookup table for lower-case ASCII words, searched with the bytes of a word in any letter
// case: the inner loop of context ranking looks up every word of every line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavix::project {

class AsciiWordIndex {
 public:
  // Adds a lower-case word; words holding other than ASCII bytes are left out.
  void Add(std::string_view word, int64_t value);

  // The value of the word whose lower-case form equals text[0, size), if any.
  bool Find(const char* text, size_t size, int64_t& value) const {
    if (size == 0 || size >= 64) return false;
    const auto first = static_cast<unsigned char>(Lower(text[0]));
    if (first >= 128 || !(lengths_[first] >> size & 1)) return false;
    const uint64_t hash = Hash(text, size);
    for (size_t i = hash & mask_;; i = (i + 1) & mask_) {
      const Slot& slot = slots_[i];
      if (slot.word.empty()) return false;
      if (slot.hash == hash && slot.word.size() == size && EqualLower(text, slot.word)) {
        value = slot.value;
        return true;
      }
    }
  }

  bool empty() const { return count_ == 0; }

 private:
  struct Slot {
    uint64_t hash = 0;
    int64_t value = 0;
    std::string word;
  };

  static char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
  static uint64_t Hash(const char* text, size_t size) {
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < size; ++i) h = (h ^ static_cast<unsigned char>(Lower(text[i]))) * 1099511628211ull;
    return h;
  }
  static bool EqualLower(const char* text, const std::string& word) {
    for (size_t i = 0; i < word.size(); ++i) {
      if (Lower(text[i]) != word[i]) return false;
    }
    return true;
  }
  void Grow();

  std::vector<Slot> slots_ = std::vector<Slot>(16);
  size_t mask_ = 15;
  size_t count_ = 0;
  uint64_t lengths_[128] = {};  // [c] bit n: some word starts with c and has n bytes
};

}  // namespace tavix::project
