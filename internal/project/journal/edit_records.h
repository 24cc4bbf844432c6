// The per-project transaction files outside the project: the lock, the record of the
// transaction in progress and the undo history, all in "TavixAI/edit-transactions" under the
// user configuration folder, named by a digest of the project's canonical path.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "internal/base/json.h"
#include "internal/base/result.h"
#include "internal/platform/fs.h"
#include "internal/platform/root.h"
#include "internal/project/journal/journal.h"

namespace tavix::project {

// Held while a transaction, recovery or undo of the project runs; the lock is released when
// this is destroyed.
class EditRecords {
 public:
  EditRecords(const EditRecords&) = delete;
  EditRecords& operator=(const EditRecords&) = delete;
  ~EditRecords();

  // The absolute record path (K".json"), used in messages and as the base of the history names.
  const std::string& RecordPath() const { return recordPath_; }
  // The record's file name within the folder.
  const std::string& RecordName() const { return recordName_; }
  std::string PathOf(const std::string& name) const;

  // Writes value as compact JSON and a line feed to a ".pending-" file, flushes it and renames it
  // over name; the folder is flushed after the rename.
  Status saveRecord(const std::string& name, const Json& value) const;
  // Reads one JSON value of at most limit bytes. A missing file gives the open error unchanged
  // (platform::IsNotExist recognises it); anything else "could not read edit records at %s".
  Result<Json> readRecord(const std::string& name, size_t limit) const;
  // readRecord and validate; a validation error becomes "could not read edit records at %s: %w".
  Result<EditJournal> readJournal(const std::string& name) const;
  // True when name exists; lookup errors other than a missing file are returned.
  Result<bool> Exists(const std::string& name) const;
  // Removes name; a missing name counts as removed. Flushes the folder when something went,
  // unless durable is false (for leftovers whose return after a power loss is harmless).
  Status removeIfPresent(const std::string& name, bool durable = true) const;
  // Names of the folder's entries that are not folders.
  Result<std::vector<std::string>> ListFiles() const;

 private:
  friend Result<std::unique_ptr<EditRecords>> lockEdits(const platform::Root& root);
  EditRecords() = default;

  std::unique_ptr<platform::FileLock> lock_;
  std::unique_ptr<platform::Root> folder_;
  std::string folderPath_;
  std::string recordName_;
  std::string recordPath_;
};

// Takes the project's lock without waiting: "another Tavix edit is writing to this project" when
// someone else holds it.
Result<std::unique_ptr<EditRecords>> lockEdits(const platform::Root& root);

// "an interrupted Tavix edit needs recovery before applying another change"
Error NeedsRecoveryError();

}  // namespace tavix::project
