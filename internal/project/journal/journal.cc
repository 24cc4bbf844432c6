// Transaction records: encoding, strict decoding, validation and inversion.
#include "internal/project/journal/journal.h"

#include <limits>

#include "internal/base/crypto.h"
#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/project/new_paths.h"
#include "internal/project/paths.h"

namespace tavix::project {
namespace {

Error InvalidRecordMember(std::string_view name) {
  return Errorf("json: cannot unmarshal field %s", name);
}

Status ReadMode(const Json& object, uint32_t& out) {
  auto it = object.find("mode");
  if (it == object.end() || it->is_null()) return OkStatus();
  if (it->is_number_unsigned() && it->get<uint64_t>() <= std::numeric_limits<uint32_t>::max()) {
    out = static_cast<uint32_t>(it->get<uint64_t>());
    return OkStatus();
  }
  if (it->is_number_integer() && it->get<int64_t>() >= 0 &&
      it->get<int64_t>() <= std::numeric_limits<uint32_t>::max()) {
    out = static_cast<uint32_t>(it->get<int64_t>());
    return OkStatus();
  }
  return InvalidRecordMember("mode");
}

bool ValidText(const std::string& text) {
  return text.size() <= kMaxJournalText && validContent(text);
}

bool ValidNewPaths(const std::vector<std::string>& paths) { return ValidateNewPaths(paths).ok(); }

}  // namespace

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

bool JournalFile::validOperation(bool undo) const {
  if (!partner.empty()) {
    if (create == remove) return false;
    if (!ValidNewPaths({path, partner})) return false;
    if (create) return before.empty();
    return !identity.empty() && after.empty();
  }
  if (create) {
    if (remove || !before.empty() || !ValidNewPaths({path})) return false;
    if (undo) return identity.empty();
    return !after.empty() && after.size() <= kMaxCreatedText && mode == kCreatedFileMode;
  }
  if (remove) {
    if (!after.empty() || identity.empty() || !ValidNewPaths({path})) return false;
    if (undo) return !before.empty() && before.size() <= kMaxCreatedText;
    return true;
  }
  if (!identity.empty() || before == after) return false;
  return undo || !after.empty();
}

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
  bool ids_valid = IsJournalID(id) && (undoOf.empty() || (IsJournalID(undoOf) && undoOf != id));
  if (!ids_valid || files.empty() || files.size() > kMaxJournalFiles)
    return Error("invalid edit transaction");

  const Error invalid_file("edit transaction contains an invalid file");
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

  for (const JournalFile& file : files) {
    if (file.partner.empty()) continue;
    const JournalFile* partner = nullptr;
    std::string key = ToLower(file.partner);
    for (const JournalFile& other : files) {
      if (ToLower(other.path) == key) partner = &other;
    }
    if (partner == nullptr || partner->path != file.partner || partner->partner != file.path ||
        partner->create == file.create || partner->mode != file.mode)
      return Error("edit transaction contains an incomplete move");
  }
  return OkStatus();
}

std::string EditJournal::stage(size_t i, bool restore) const {
  const std::string& path = files[i].path;
  std::string name = Format(".tavix-stage-%s-%d", id, i);
  if (restore) name += "-restore";
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return name;
  return path.substr(0, slash + 1) + name;
}

Result<EditJournal> EditJournal::inverse() const {
  EditJournal undo;
  undo.id = TAVIX_TRY(newJournalID());
  undo.undoOf = id;
  for (const JournalFile& file : files) {
    JournalFile entry = file;
    std::swap(entry.before, entry.after);
    std::swap(entry.create, entry.remove);
    if (file.remove) {
      entry.identity.clear();
    } else {
      entry.priorCreation.clear();
      entry.priorIdentity.clear();
    }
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

Json ToJson(const JournalFile& file) {
  Json out = Json::object();
  out["path"] = file.path;
  out["before"] = file.before;
  out["after"] = file.after;
  out["mode"] = file.mode;
  if (file.create) out["create"] = true;
  if (file.remove) out["remove"] = true;
  if (!file.identity.empty()) out["identity"] = file.identity;
  if (!file.partner.empty()) out["movePartner"] = file.partner;
  if (!file.priorCreation.empty()) out["priorCreation"] = file.priorCreation;
  if (!file.priorIdentity.empty()) out["priorIdentity"] = file.priorIdentity;
  if (!file.writtenIdentity.empty()) out["writtenIdentity"] = file.writtenIdentity;
  return out;
}

Json ToJson(const EditJournal& journal) {
  Json out = Json::object();
  out["id"] = journal.id;
  Json files = Json::array();
  for (const JournalFile& file : journal.files) files.push_back(ToJson(file));
  out["files"] = std::move(files);
  if (!journal.undoOf.empty()) out["undoOf"] = journal.undoOf;
  return out;
}

Status FromJson(const Json& value, JournalFile& file) {
  TAVIX_RETURN_IF_ERROR(CheckKnownMembers(
      value, {"path", "before", "after", "mode", "create", "remove", "identity", "movePartner",
              "priorCreation", "priorIdentity", "writtenIdentity"}));
  TAVIX_RETURN_IF_ERROR(ReadString(value, "path", file.path));
  TAVIX_RETURN_IF_ERROR(ReadString(value, "before", file.before));
  TAVIX_RETURN_IF_ERROR(ReadString(value, "after", file.after));
  TAVIX_RETURN_IF_ERROR(ReadMode(value, file.mode));
  TAVIX_RETURN_IF_ERROR(ReadBool(value, "create", file.create));
  TAVIX_RETURN_IF_ERROR(ReadBool(value, "remove", file.remove));
  TAVIX_RETURN_IF_ERROR(ReadString(value, "identity", file.identity));
  TAVIX_RETURN_IF_ERROR(ReadString(value, "movePartner", file.partner));
  TAVIX_RETURN_IF_ERROR(ReadString(value, "priorCreation", file.priorCreation));
  TAVIX_RETURN_IF_ERROR(ReadString(value, "priorIdentity", file.priorIdentity));
  TAVIX_RETURN_IF_ERROR(ReadString(value, "writtenIdentity", file.writtenIdentity));
  return OkStatus();
}

Status FromJson(const Json& value, EditJournal& journal) {
  TAVIX_RETURN_IF_ERROR(CheckKnownMembers(value, {"id", "files", "undoOf"}));
  TAVIX_RETURN_IF_ERROR(ReadString(value, "id", journal.id));
  TAVIX_RETURN_IF_ERROR(ReadString(value, "undoOf", journal.undoOf));
  auto files = value.find("files");
  if (files != value.end() && !files->is_null()) {
    if (!files->is_array()) return InvalidRecordMember("files");
    for (const Json& item : *files) {
      JournalFile file;
      TAVIX_RETURN_IF_ERROR(FromJson(item, file));
      journal.files.push_back(std::move(file));
    }
  }
  return OkStatus();
}

Json ToJson(const UndoHistory& history) {
  Json batches = Json::array();
  for (const EditJournal& batch : history.batches) batches.push_back(ToJson(batch));
  Json out = Json::object();
  out["batches"] = std::move(batches);
  return out;
}

Status FromJson(const Json& value, UndoHistory& history) {
  TAVIX_RETURN_IF_ERROR(CheckKnownMembers(value, {"batches"}));
  auto batches = value.find("batches");
  if (batches != value.end() && !batches->is_null()) {
    if (!batches->is_array()) return InvalidRecordMember("batches");
    for (const Json& item : *batches) {
      EditJournal batch;
      TAVIX_RETURN_IF_ERROR(FromJson(item, batch));
      history.batches.push_back(std::move(batch));
    }
  }
  return OkStatus();
}

}  // namespace tavix::project
