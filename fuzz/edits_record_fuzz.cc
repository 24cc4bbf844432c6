// Transaction records and undo histories as read from disk: strict decoding and validation. A
// record that passes must survive encoding and decoding unchanged, and so must its inverse.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "internal/base/json.h"
#include "internal/project/journal/journal.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

void RoundTrip(const tavix::project::EditJournal& journal) {
  using namespace tavix;
  auto reparsed = ParseJson(EncodeJson(project::ToJson(journal), {.escape_html = false}));
  Check(reparsed.ok());
  auto decoded = project::DecodeEditJournal(*reparsed);
  Check(decoded.ok() && *decoded == journal);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tavix;
  auto json = ParseJson(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!json.ok()) return 0;

  auto decoded = project::DecodeEditJournal(*json);
  if (decoded.ok() && decoded->validate().ok()) {
    const project::EditJournal& journal = *decoded;
    RoundTrip(journal);
    if (!journal.IsUndo()) {
      auto undo = journal.inverse();
      if (undo.ok()) {
        (void)undo->validate();
        RoundTrip(*undo);
      }
    }
    for (size_t i = 0; i < journal.files.size(); ++i) (void)journal.stage(i, i % 2 == 1);
  }

  auto history = project::DecodeUndoHistory(*json);
  if (history.ok()) {
    for (const project::EditJournal& batch : history->batches) (void)batch.validate();
  }
  return 0;
}
