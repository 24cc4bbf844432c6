// The journal run shared by the transaction, its recovery and undo: the checks of one record
// entry against the project and the execution of a record under the project's lock.
#pragma once

#include <set>
#include <string>

#include "internal/base/result.h"
#include "internal/platform/root.h"
#include "internal/project/journal/edit_records.h"
#include "internal/project/journal/entry_checks.h"
#include "internal/project/journal/journal.h"

namespace tavix::project {

// The checks of one record entry against the project. Each fails with the message that tells the
// user which file changed.
Status check(const platform::Root& root, const JournalFile& file, const std::string& expected);
Status checkRetained(const platform::Root& root, const JournalFile& file, const std::string& name);
Status checkIdentity(const platform::Root& root, const JournalFile& file, const std::string& name,
                     const std::string& text, const std::string& identity);

// One record being executed, rolled back, recovered or finished, under the project's lock.
class JournalRun {
 public:
  JournalRun(const platform::Root& root, const EditRecords& records, EditJournal journal)
      : root_(root), records_(records), journal_(std::move(journal)) {}

  const EditJournal& journal() const { return journal_; }

  // The whole transaction: pre-checks, durable record, stages, per-file re-check and rename,
  // roll-back on failure, and finish.
  Status execute();
  Result<std::string> recover();

  Status writeStage(const std::string& name, const std::string& text, uint32_t mode);
  Status prepareStages();
  Status restore(size_t i);
  // Removes every stage and then the record.
  Status cleanup();
  enum class WriteState { kWritten, kNotWritten };
  Result<WriteState> wasWritten(size_t i);
  bool ownsCreatedFile(size_t i) const;

  // Moves the executed batch into the undo history and removes the stages and the record.
  Status finish();

 private:
  Status checkBefore(size_t i) const;
  Status checkRetained(size_t i, const std::string& name) const;
  Status writeEntry(size_t i);
  Status rollBack(size_t written, const Error& first);
  Status checkRemovalStages() const;
  Status finishCleanup(const std::string& keep);
  // Makes the renames, links and removals in the project durable.
  Status syncTouchedFolders();
  Status removeIfPresent(const std::string& name);
  void touched(const std::string& name);

  const platform::Root& root_;
  const EditRecords& records_;
  EditJournal journal_;
  std::set<std::string> touchedFolders_;
};

// Runs a record through the transaction (also used by undo): refuses while a record exists,
// validates, binds creation links from the undo history, then executes.
Status executeJournal(const platform::Root& root, const EditRecords& records,
                      EditJournal journal);

}  // namespace tavix::project
