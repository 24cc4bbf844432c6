// Transaction records: encoding, strict decoding, validation and inversion.
#include "internal/project/journal/journal.h"

#include "internal/base/crypto.h"
#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/project/new_paths.h"
#include "internal/project/paths.h"

namespace tavix::project {
namespace {

// The keys in the order they are written; empty members other than the first four are left out.
constexpr auto kJournalFile = JsonRecord<JournalFile>(
    "JournalFile", JsonField("path", &JournalFile::path), JsonField("before", &JournalFile::before),
    JsonField("after", &JournalFile::after), JsonField("mode", &JournalFile::mode),
    JsonField("create", &JournalFile::create, kOmitEmpty),
    JsonField("remove", &JournalFile::remove, kOmitEmpty),
    JsonField("identity", &JournalFile::identity, kOmitEmpty),
    JsonField("movePartner", &JournalFile::partner, kOmitEmpty),
    JsonField("priorCreation", &JournalFile::priorCreation, kOmitEmpty),
    JsonField("priorIdentity", &JournalFile::priorIdentity, kOmitEmpty),
    JsonField("writtenIdentity", &JournalFile::writtenIdentity, kOmitEmpty));

// Only undoOf may be left out, so a forward record is written without that key.
constexpr auto kEditJournal = JsonRecord<EditJournal>(
    "EditJournal", JsonField("id", &EditJournal::id), JsonField("files", &EditJournal::files),
    JsonField("undoOf", &EditJournal::undoOf, kOmitEmpty));

constexpr auto kUndoHistory =
    JsonRecord<UndoHistory>("UndoHistory", JsonField("batches", &UndoHistory::batches));

// A record file holds one object: the codec would take null for an empty record, and a file
// holding null is as damaged as one holding a number.
template <class R>
Result<R> DecodeRecordFile(const Json& value) {
  if (!value.is_object()) return Error("json: expected an object");
  R out;
  // Strict reading fails on unknown members and on values of the wrong type or outside the field's
  // range.
  TAVIX_RETURN_IF_ERROR(FromJson(value, out, JsonRead::kStrict));
  return out;
}

// The size bound lets the empty string through; whether a text may be empty is decided in
// validOperation.
bool ValidText(const std::string& text) {
  return text.size() <= kMaxJournalText && validContent(text);
}

bool ValidNewPaths(const std::vector<std::string>& paths) { return ValidateNewPaths(paths).ok(); }

}  // namespace

// Accepts either case, though newJournalID writes lower case; 16 bytes encode to exactly 32
// digits.
bool IsJournalID(std::string_view text) {
  if (text.size() != 32) return false;
  for (char c : text) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

Result<std::string> newJournalID() {
  std::string bytes = TAVIX_TRY(RandomBytes(16));
  return HexEncode(bytes);
}

// Sorts the entry into one of four shapes, checked in this order: move half (partner set),
// creation, removal, replacement. undo relaxes what an inverted record cannot meet. An undo
// creation must carry no identity, and its text and mode are not checked. An undo removal's before
// must fit kMaxCreatedText, because it is a forward creation's after.
bool JournalFile::validOperation(bool undo) const {
  if (!partner.empty()) {
    // Exactly one of create and remove must be set on a move half.
    if (create == remove) return false;
    if (!ValidNewPaths({path, partner})) return false;
    // A created half may have no earlier text; a removed half must name the file object it expects
    // and leave no text behind.
    if (create) return before.empty();
    return !identity.empty() && after.empty();
  }
  if (create) {
    if (remove || !before.empty() || !ValidNewPaths({path})) return false;
    if (undo) return identity.empty();
    // A forward creation writes at most kMaxCreatedText bytes with mode kCreatedFileMode, so its
    // inverse removal meets the undo limit above.
    return !after.empty() && after.size() <= kMaxCreatedText && mode == kCreatedFileMode;
  }
  if (remove) {
    if (!after.empty() || identity.empty() || !ValidNewPaths({path})) return false;
    if (undo) return !before.empty() && before.size() <= kMaxCreatedText;
    return true;
  }
  // A replacement carries no identity and must change the text; only an undo may leave the file
  // empty.
  if (!identity.empty() || before == after) return false;
  return undo || !after.empty();
}

// The three link fields are all empty together, or priorCreation names another batch and
// priorIdentity is set within kMaxIdentityBytes. A creation may carry a link only in an undo. A
// removal may carry one only in a forward batch, and only when the file still has the identity
// recorded at its creation.
bool JournalFile::validCreationLink(const std::string& journal_id, bool undo) const {
  if (priorCreation.empty()) return priorIdentity.empty() && writtenIdentity.empty();
  if (!IsJournalID(priorCreation) || priorCreation == journal_id) return false;
  if (priorIdentity.empty() || priorIdentity.size() > kMaxIdentityBytes) return false;
  if (writtenIdentity.size() > kMaxIdentityBytes) return false;
  if (create) return undo && writtenIdentity.empty();
  if (remove) return !undo && identity == priorIdentity && writtenIdentity.empty();
  return true;
}

JournalFile JournalFile::WithoutLinks() const {
  JournalFile copy = *this;
  copy.priorCreation.clear();
  copy.priorIdentity.clear();
  copy.writtenIdentity.clear();
  return copy;
}

Status EditJournal::validate() const {
  // undoOf is optional, but when present it must be a well-formed ID other than this record's own.
  bool ids_valid = IsJournalID(id) && (undoOf.empty() || (IsJournalID(undoOf) && undoOf != id));
  if (!ids_valid || files.empty() || files.size() > kMaxJournalFiles)
    return Error("invalid edit transaction");

  const Error invalid_file("edit transaction contains an invalid file");
  // Paths are compared in lower case: on a folder that ignores case two entries could be one file.
  std::vector<std::string> lowered;
  for (const JournalFile& file : files) {
    std::string key = ToLower(file.path);
    for (const std::string& seen : lowered) {
      if (seen == key) return invalid_file;
    }
    lowered.push_back(key);
    if (!ApprovedPath(file.path) || file.mode > 0777 || file.identity.size() > kMaxIdentityBytes ||
        !ValidText(file.before) || !ValidText(file.after) || !file.validOperation(IsUndo()) ||
        !file.validCreationLink(id, IsUndo()))
      return invalid_file;
  }

  // A move is two entries that name each other, one created and one removed, with one mode.
  for (const JournalFile& file : files) {
    if (file.partner.empty()) continue;
    const JournalFile* partner = nullptr;
    // The partner is looked up case-insensitively, so a spelling that differs only in case finds
    // the entry and is then refused by the exact comparison below as an incomplete move.
    std::string key = ToLower(file.partner);
    for (const JournalFile& other : files) {
      if (ToLower(other.path) == key) partner = &other;
    }
    // Both halves must name each other with the exact spelling, go in opposite directions and
    // share a mode.
    if (partner == nullptr || partner->path != file.partner || partner->partner != file.path ||
        partner->create == file.create || partner->mode != file.mode)
      return Error("edit transaction contains an incomplete move");
  }
  return OkStatus();
}

// The stage is placed in the target's own folder, so the rename or link onto the target stays
// within one folder. Example: with id K, entry 0 at "lib/a.go" gives "lib/.tavix-stage-K-0"; entry
// 1 at "a.go" with restore gives ".tavix-stage-K-1-restore".
std::string EditJournal::stage(size_t i, bool restore) const {
  const std::string& path = files[i].path;
  std::string name = Format(".tavix-stage-%s-%d", id, i);
  if (restore) name += "-restore";
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return name;
  return path.substr(0, slash + 1) + name;
}

// Swapping before/after and create/remove turns each entry into its reverse. The new record gets a
// fresh ID and points back at this one through undoOf.
Result<EditJournal> EditJournal::inverse() const {
  EditJournal undo;
  undo.id = TAVIX_TRY(newJournalID());
  undo.undoOf = id;
  for (const JournalFile& file : files) {
    JournalFile entry = file;
    std::swap(entry.before, entry.after);
    std::swap(entry.create, entry.remove);
    // A forward removal becomes a re-creation, which may not hold an identity but may keep a link.
    // A creation or replacement keeps its identity but loses its link, because an undo removal or
    // replacement may not carry a creation link.
    if (file.remove) {
      entry.identity.clear();
    } else {
      entry.priorCreation.clear();
      entry.priorIdentity.clear();
    }
    // writtenIdentity describes this batch's own write, which the undo does not repeat.
    entry.writtenIdentity.clear();
    undo.files.push_back(std::move(entry));
  }
  return undo;
}

EditJournal EditJournal::WithoutLinks() const {
  EditJournal copy = *this;
  for (JournalFile& file : copy.files) file = file.WithoutLinks();
  return copy;
}

Json ToJson(const JournalFile& file) { return kJournalFile.Write(file); }
Json ToJson(const EditJournal& journal) { return kEditJournal.Write(journal); }
Json ToJson(const UndoHistory& history) { return kUndoHistory.Write(history); }

Status FromJson(const Json& value, JournalFile& file, JsonRead read) {
  return kJournalFile.Read(value, file, read);
}
Status FromJson(const Json& value, EditJournal& journal, JsonRead read) {
  return kEditJournal.Read(value, journal, read);
}
Status FromJson(const Json& value, UndoHistory& history, JsonRead read) {
  return kUndoHistory.Read(value, history, read);
}

Result<EditJournal> DecodeEditJournal(const Json& value) {
  return DecodeRecordFile<EditJournal>(value);
}
Result<UndoHistory> DecodeUndoHistory(const Json& value) {
  return DecodeRecordFile<UndoHistory>(value);
}

}  // namespace tavix::project
