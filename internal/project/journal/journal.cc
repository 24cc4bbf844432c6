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
  if (!Partner.empty()) {
    if (Create == Remove) return false;
    if (!ValidNewPaths({Path, Partner})) return false;
    if (Create) return Before.empty();
    return !Identity.empty() && After.empty();
  }
  if (Create) {
    if (Remove || !Before.empty() || !ValidNewPaths({Path})) return false;
    if (undo) return Identity.empty();
    return !After.empty() && After.size() <= kMaxCreatedText && Mode == kCreatedFileMode;
  }
  if (Remove) {
    if (!After.empty() || Identity.empty() || !ValidNewPaths({Path})) return false;
    if (undo) return !Before.empty() && Before.size() <= kMaxCreatedText;
    return true;
  }
  if (!Identity.empty() || Before == After) return false;
  return undo || !After.empty();
}

bool JournalFile::validCreationLink(const std::string& journal_id, bool undo) const {
  if (PriorCreation.empty()) return PriorIdentity.empty() && WrittenIdentity.empty();
  if (!IsJournalID(PriorCreation) || PriorCreation == journal_id) return false;
  if (PriorIdentity.empty() || PriorIdentity.size() > kMaxIdentityBytes) return false;
  if (WrittenIdentity.size() > kMaxIdentityBytes) return false;
  if (Create) return undo && WrittenIdentity.empty();
  if (Remove) return !undo && Identity == PriorIdentity && WrittenIdentity.empty();
  return true;
}

JournalFile JournalFile::WithoutLinks() const {
  JournalFile copy = *this;
  copy.PriorCreation.clear();
  copy.PriorIdentity.clear();
  copy.WrittenIdentity.clear();
  return copy;
}

Status EditJournal::validate() const {
  bool ids_valid = IsJournalID(ID) && (UndoOf.empty() || (IsJournalID(UndoOf) && UndoOf != ID));
  if (!ids_valid || Files.empty() || Files.size() > kMaxJournalFiles)
    return Error("invalid edit transaction");

  const Error invalid_file("edit transaction contains an invalid file");
  std::vector<std::string> lowered;
  for (const JournalFile& file : Files) {
    std::string key = ToLower(file.Path);
    for (const std::string& seen : lowered) {
      if (seen == key) return invalid_file;
    }
    lowered.push_back(key);
    if (!ApprovedPath(file.Path) || file.Mode > 0777 || file.Identity.size() > kMaxIdentityBytes ||
        !ValidText(file.Before) || !ValidText(file.After) || !file.validOperation(IsUndo()) ||
        !file.validCreationLink(ID, IsUndo()))
      return invalid_file;
  }

  for (const JournalFile& file : Files) {
    if (file.Partner.empty()) continue;
    const JournalFile* partner = nullptr;
    std::string key = ToLower(file.Partner);
    for (const JournalFile& other : Files) {
      if (ToLower(other.Path) == key) partner = &other;
    }
    if (partner == nullptr || partner->Path != file.Partner || partner->Partner != file.Path ||
        partner->Create == file.Create || partner->Mode != file.Mode)
      return Error("edit transaction contains an incomplete move");
  }
  return OkStatus();
}

std::string EditJournal::stage(size_t i, bool restore) const {
  const std::string& path = Files[i].Path;
  std::string name = Format(".tavix-stage-%s-%d", ID, i);
  if (restore) name += "-restore";
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return name;
  return path.substr(0, slash + 1) + name;
}

Result<EditJournal> EditJournal::inverse() const {
  EditJournal undo;
  undo.ID = TAVIX_TRY(newJournalID());
  undo.UndoOf = ID;
  for (const JournalFile& file : Files) {
    JournalFile entry = file;
    std::swap(entry.Before, entry.After);
    std::swap(entry.Create, entry.Remove);
    if (file.Remove) {
      entry.Identity.clear();
    } else {
      entry.PriorCreation.clear();
      entry.PriorIdentity.clear();
    }
    entry.WrittenIdentity.clear();
    undo.Files.push_back(std::move(entry));
  }
  return undo;
}

EditJournal EditJournal::WithoutLinks() const {
  EditJournal copy = *this;
  for (JournalFile& file : copy.Files) file = file.WithoutLinks();
  return copy;
}

Json ToJson(const JournalFile& file) {
  Json out = Json::object();
  out["path"] = file.Path;
  out["before"] = file.Before;
  out["after"] = file.After;
  out["mode"] = file.Mode;
  if (file.Create) out["create"] = true;
  if (file.Remove) out["remove"] = true;
  if (!file.Identity.empty()) out["identity"] = file.Identity;
  if (!file.Partner.empty()) out["movePartner"] = file.Partner;
  if (!file.PriorCreation.empty()) out["priorCreation"] = file.PriorCreation;
  if (!file.PriorIdentity.empty()) out["priorIdentity"] = file.PriorIdentity;
  if (!file.WrittenIdentity.empty()) out["writtenIdentity"] = file.WrittenIdentity;
  return out;
}

Json ToJson(const EditJournal& journal) {
  Json out = Json::object();
  out["id"] = journal.ID;
  Json files = Json::array();
  for (const JournalFile& file : journal.Files) files.push_back(ToJson(file));
  out["files"] = std::move(files);
  if (!journal.UndoOf.empty()) out["undoOf"] = journal.UndoOf;
  return out;
}

Status FromJson(const Json& value, JournalFile& file) {
  TAVIX_RETURN_IF_ERROR(CheckKnownMembers(
      value, {"path", "before", "after", "mode", "create", "remove", "identity", "movePartner",
              "priorCreation", "priorIdentity", "writtenIdentity"}));
  TAVIX_RETURN_IF_ERROR(ReadString(value, "path", file.Path));
  TAVIX_RETURN_IF_ERROR(ReadString(value, "before", file.Before));
  TAVIX_RETURN_IF_ERROR(ReadString(value, "after", file.After));
  TAVIX_RETURN_IF_ERROR(ReadMode(value, file.Mode));
  TAVIX_RETURN_IF_ERROR(ReadBool(value, "create", file.Create));
  TAVIX_RETURN_IF_ERROR(ReadBool(value, "remove", file.Remove));
  TAVIX_RETURN_IF_ERROR(ReadString(value, "identity", file.Identity));
  TAVIX_RETURN_IF_ERROR(ReadString(value, "movePartner", file.Partner));
  TAVIX_RETURN_IF_ERROR(ReadString(value, "priorCreation", file.PriorCreation));
  TAVIX_RETURN_IF_ERROR(ReadString(value, "priorIdentity", file.PriorIdentity));
  TAVIX_RETURN_IF_ERROR(ReadString(value, "writtenIdentity", file.WrittenIdentity));
  return OkStatus();
}

Status FromJson(const Json& value, EditJournal& journal) {
  TAVIX_RETURN_IF_ERROR(CheckKnownMembers(value, {"id", "files", "undoOf"}));
  TAVIX_RETURN_IF_ERROR(ReadString(value, "id", journal.ID));
  TAVIX_RETURN_IF_ERROR(ReadString(value, "undoOf", journal.UndoOf));
  auto files = value.find("files");
  if (files != value.end() && !files->is_null()) {
    if (!files->is_array()) return InvalidRecordMember("files");
    for (const Json& item : *files) {
      JournalFile file;
      TAVIX_RETURN_IF_ERROR(FromJson(item, file));
      journal.Files.push_back(std::move(file));
    }
  }
  return OkStatus();
}

Json ToJson(const UndoHistory& history) {
  Json batches = Json::array();
  for (const EditJournal& batch : history.Batches) batches.push_back(ToJson(batch));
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
      history.Batches.push_back(std::move(batch));
    }
  }
  return OkStatus();
}

}  // namespace tavix::project
