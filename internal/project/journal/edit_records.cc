// Locking and record input and output for edit transactions.
#include "internal/project/journal/edit_records.h"

#include "internal/base/crypto.h"
#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/project/journal/durable.h"
#include "internal/project/new_paths.h"
#include "internal/project/paths.h"

namespace tavix::project {
namespace {

// Record files are readable and writable by the owner only.
constexpr uint32_t kRecordFileMode = 0600;

// The folder is created on demand, with private permissions, every time it is looked up.
Result<std::string> TransactionFolder() {
  std::string config = TAVIX_TRY(platform::UserConfigDir());
  std::string folder = config + "/TavixAI/edit-transactions";
  TAVIX_RETURN_IF_ERROR(platform::MkdirAllPrivate(folder));
  return folder;
}

Error UnreadableRecords(const std::string& path) {
  return Errorf("could not read edit records at %s", path);
}

}  // namespace

Error NeedsRecoveryError() {
  return Error("an interrupted Tavix edit needs recovery before applying another change");
}

EditRecords::~EditRecords() = default;

std::string EditRecords::PathOf(const std::string& name) const {
  return folderPath_ + "/" + name;
}

// The lock is taken before the folder is opened or the record name is set, and the returned object
// holds it for as long as it lives; the lock and record names share one hash, taken over the
// canonical project path.
Result<std::unique_ptr<EditRecords>> lockEdits(const platform::Root& root) {
  std::string canonical = TAVIX_TRY(CanonicalRoot(root));
  // Lower case only where the file system ignores it: on a case-sensitive one, /x/Proj and /x/proj
  // are two projects and must not share a lock, a record or an undo history.
  std::string key = Sha256Hex(TAVIX_TRY(platform::FolderKey(canonical)));
  std::unique_ptr<EditRecords> records(new EditRecords());
  records->folderPath_ = TAVIX_TRY(TransactionFolder());
  auto lock = platform::FileLock::TryLock(records->PathOf(key + ".lock"));
  // TryLock does not wait: a lock held by another process fails at once as would-block, which is
  // turned into the busy message.
  if (!lock.ok()) {
    if (platform::IsWouldBlock(lock.error()))
      return Error("another Tavix edit is writing to this project");
    return lock.error();
  }
  records->lock_ = std::move(lock).value();
  records->folder_ = TAVIX_TRY(platform::Root::Open(records->folderPath_));
  records->recordName_ = key + ".json";
  records->recordPath_ = records->PathOf(records->recordName_);
  return records;
}

// The record is written to a random ".pending-" name (12 bytes, or 24 hex characters), flushed,
// closed and then renamed over the target, so a reader only ever sees a whole old or a whole new
// record; write, flush and close errors are all collected, and the pending file is removed.
Status EditRecords::saveRecord(const std::string& name, const Json& value) const {
  std::string suffix = HexEncode(TAVIX_TRY(RandomBytes(12)));
  std::string pending = ".pending-" + suffix;
  platform::File file = TAVIX_TRY(folder_->CreateExclusive(pending, kRecordFileMode));
  std::vector<Error> errors;
  std::string text = EncodeJson(value, {.escape_html = false});
  text += '\n';
  if (auto written = file.WriteAll(text); !written.ok()) errors.push_back(written.error());
  if (auto flushed = flushFile(file); !flushed.ok()) errors.push_back(flushed.error());
  if (auto closed = file.Close(); !closed.ok()) errors.push_back(closed.error());
  if (!errors.empty()) {
    (void)folder_->Remove(pending);
    return Join(std::move(errors));
  }
  if (auto renamed = folder_->Rename(pending, name); !renamed.ok()) {
    (void)folder_->Remove(pending);
    return renamed.error();
  }
  // The folder sync makes the rename itself durable.
  return syncFolder(*folder_, ".");
}

Result<Json> EditRecords::readRecord(const std::string& name, size_t limit) const {
  const std::string path = PathOf(name);
  platform::File file = TAVIX_TRY(folder_->OpenRead(name));
  auto info = file.Stat();
  // The size is checked before reading: a negative size or one over the limit is reported as
  // unreadable records.
  if (!info.ok() || info->size < 0 || static_cast<uint64_t>(info->size) > limit)
    return UnreadableRecords(path);
  auto text = file.ReadUpTo(limit);
  // The text is checked again after reading, since the file's size can differ from what Stat
  // reported.
  if (!text.ok() || text->size() > limit) return UnreadableRecords(path);
  auto value = ParseJson(*text);
  if (!value.ok()) return UnreadableRecords(path);
  return value;
}

Result<EditJournal> EditRecords::readJournal(const std::string& name) const {
  Json value = TAVIX_TRY(readRecord(name, kJournalReadLimit));
  auto journal = DecodeEditJournal(value);
  // A record that decodes but fails validation keeps the validation error as its cause.
  if (!journal.ok()) return UnreadableRecords(PathOf(name));
  if (auto valid = journal->validate(); !valid.ok())
    return Errorf("could not read edit records at %s: %w", PathOf(name), valid.error());
  return journal;
}

Result<bool> EditRecords::Exists(const std::string& name) const {
  auto info = folder_->Lstat(name);
  // Lstat counts a link as present without following it; errors other than not-exist are passed
  // on.
  if (info.ok()) return true;
  if (platform::IsNotExist(info.error())) return false;
  return info.error();
}

Status EditRecords::removeIfPresent(const std::string& name, bool durable) const {
  auto removed = folder_->Remove(name);
  if (!removed.ok()) {
    // A missing file counts as success, and the folder is synced only when something was actually
    // removed.
    if (platform::IsNotExist(removed.error())) return OkStatus();
    return removed.error();
  }
  if (!durable) return OkStatus();
  return syncFolder(*folder_, ".");
}

Result<std::vector<std::string>> EditRecords::ListFiles() const {
  platform::File dir = TAVIX_TRY(folder_->OpenRead("."));
  // The folder holds a handful of files per project; the bound only guards against a runaway.
  std::vector<platform::DirEntry> entries = TAVIX_TRY(dir.ReadDir(1 << 20));
  std::vector<std::string> names;
  for (const platform::DirEntry& entry : entries) {
    // Only non-folder names are returned, which includes lock, pending and record files.
    if (!entry.IsDir()) names.push_back(entry.name);
  }
  return names;
}

}  // namespace tavix::project
