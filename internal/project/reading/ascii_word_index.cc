/*
 * Builds the open-addressing table behind AsciiWordIndex: Add inserts or overwrites a value with
 * linear probing, and Grow rehashes every word into a table twice the size.
 */
#include "internal/project/reading/ascii_word_index.h"

namespace tavix::project {

void AsciiWordIndex::Add(std::string_view word, int64_t value) {
  if (word.empty() || word.size() >= 64) return;
  for (char c : word) {
    if (static_cast<unsigned char>(c) >= 0x80) return;
  }
  // Growing before the table is half full keeps an empty slot on every probe chain, which Find
  // relies on to stop.
  if ((count_ + 1) * 2 > slots_.size()) Grow();
  const uint64_t hash = Hash(word.data(), word.size());
  for (size_t i = hash & mask_;; i = (i + 1) & mask_) {
    Slot& slot = slots_[i];
    if (slot.word.empty()) {
      slot = Slot{hash, value, std::string(word)};
      ++count_;
      lengths_[static_cast<unsigned char>(word[0])] |= uint64_t{1} << word.size();
      return;
    }
    if (slot.word == word) {
      slot.value = value;
      return;
    }
  }
}

void AsciiWordIndex::Grow() {
  std::vector<Slot> old = std::move(slots_);
  slots_ = std::vector<Slot>(old.size() * 2);
  mask_ = slots_.size() - 1;
  count_ = 0;
  for (Slot& slot : old) {
    if (!slot.word.empty()) Add(slot.word, slot.value);
  }
}

}  // namespace tavix::project
