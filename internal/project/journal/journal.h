// The edit transaction record: every file's old and new text, written durably before anything
// in the project changes. The same record is an entry of the undo history.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "internal/base/json.h"
#include "internal/base/json_codec.h"
#include "internal/base/result.h"

namespace tavix::project {

inline constexpr size_t kMaxJournalFiles = 4;
inline constexpr size_t kMaxJournalText = 524288;
inline constexpr size_t kMaxCreatedText = 24576;
inline constexpr size_t kMaxIdentityBytes = 96;
inline constexpr uint32_t kCreatedFileMode = 0600;
inline constexpr size_t kJournalReadLimit = 8454144;

struct JournalFile {
  std::string path;
  std::string before;
  std::string after;
  uint32_t mode = 0;
  bool create = false;
  bool remove = false;
  std::string identity;
  std::string partner;          // "movePartner"
  std::string priorCreation;    // the batch that created this file, while it is still that file
  std::string priorIdentity;    // the file's identity when that link was made
  std::string writtenIdentity;  // a tracked replacement's newly written file

  // Neither creates nor removes, and is linked to an earlier creation.
  bool trackedReplacement() const { return !create && !remove && !priorCreation.empty(); }
  bool plainReplacement() const { return !create && !remove && priorCreation.empty(); }
  bool validOperation(bool undo) const;
  bool validCreationLink(const std::string& journal_id, bool undo) const;
  // The record without its creation-link fields, as the latest-batch file stores it.
  JournalFile WithoutLinks() const;

  bool operator==(const JournalFile&) const = default;
};

struct EditJournal {
  std::string id;
  std::vector<JournalFile> files;
  std::string undoOf;  // for an undo: the batch it reverts

  bool IsUndo() const { return !undoOf.empty(); }
  // Refuses any record this program never writes.
  Status validate() const;
  // The stage file of entry i, beside its target; restore names the copy of the old file.
  std::string stage(size_t i, bool restore = false) const;
  // The undo record of this batch.
  Result<EditJournal> inverse() const;
  EditJournal WithoutLinks() const;

  bool operator==(const EditJournal&) const = default;
};

// 32 lower-case hexadecimal digits from 16 random bytes.
Result<std::string> newJournalID();
bool IsJournalID(std::string_view text);

Json ToJson(const JournalFile& file);
Json ToJson(const EditJournal& journal);
Status FromJson(const Json& value, JournalFile& file, JsonRead read);
Status FromJson(const Json& value, EditJournal& journal, JsonRead read);

// The undo history: at most eight forward batches, oldest first.
struct UndoHistory {
  std::vector<EditJournal> batches;
};
inline constexpr size_t kMaxUndoBatches = 8;
inline constexpr size_t kUndoHistoryReadLimit = 67633152;

Json ToJson(const UndoHistory& history);
Status FromJson(const Json& value, UndoHistory& history, JsonRead read);

// The record file and the history file as read from disk: one object holding only the record's
// own keys, each of its own type (a file holding null is refused). Neither validates.
Result<EditJournal> DecodeEditJournal(const Json& value);
Result<UndoHistory> DecodeUndoHistory(const Json& value);

}  // namespace tavix::project
