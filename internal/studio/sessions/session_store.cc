// The saved-session store: its folder, atomic saves, the strict reader, listing, loading and
// deleting.
#include <algorithm>
#include <chrono>

#include "internal/base/crypto.h"
#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/platform/fs.h"
#include "internal/project/new_paths.h"
#include "internal/project/paths.h"
#include "internal/project/snapshot.h"
#include "internal/studio/sessions/session_internal.h"
#include "internal/wire/text_rules.h"

#if TAVIX_FAULT_POINTS
#include "internal/platform/process.h"
#include "internal/platform/process_control.h"
#endif

namespace tavix::studio {

#if TAVIX_FAULT_POINTS
void sessionFaultPoint(std::string_view name) {
  static const std::string selected = platform::GetEnv("TAVIX_FAULT_POINT");
  if (!selected.empty() && selected == name) platform::ExitNow(86);
}
#endif

namespace {

// Every name in the store folder is looked up without following a link, so a link planted there
// can neither be read as a session nor written through.
constexpr platform::Root::Links kNoLinks = platform::Root::Links::kNone;

// Session files examined by one listing; a folder holding more is not ours to read in full.
constexpr size_t kMaxListedFiles = 4096;
// Entries a save looks through for temporary files that a stopped save left behind.
constexpr size_t kMaxSweptEntries = 8192;
// A save renames its temporary file within moments; one this old belongs to no save under way.
constexpr auto kStaleTemporaryAge = std::chrono::minutes(10);
constexpr std::string_view kTemporaryPrefix = ".session-";

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Error NoSuchSession(const std::string& name) {
  return Errorf("no saved session named %q for this project", name);
}

// Opens the store folder (relative, below the configuration folder config), made first when
// create is set. Every folder from the configuration folder down must be a real folder: a link
// there is never followed, so no session is written to or read from where it points. A folder
// not made yet gives the lookup's "not found" error.
Result<std::unique_ptr<platform::Root>> openStoreFolder(const std::string& config,
                                                        const std::string& relative,
                                                        bool create) {
  const std::string path = config + "/" + relative;
  if (create) TAVIX_RETURN_IF_ERROR(platform::MkdirAllPrivate(path));
  std::unique_ptr<platform::Root> top = TAVIX_TRY(platform::Root::Open(config));
  platform::FileInfo found;
  for (size_t end = relative.find('/');; end = relative.find('/', end + 1)) {
    std::string_view name = std::string_view(relative).substr(0, end);
    found = TAVIX_TRY(top->Lstat(name, kNoLinks));
    if (found.IsSymlink() || !found.IsDir()) {
      return Errorf("saved sessions are kept only in real folders, and %q is not one",
                    config + "/" + std::string(name));
    }
    if (end == std::string::npos) break;
  }
  std::unique_ptr<platform::Root> folder = TAVIX_TRY(platform::Root::Open(path));
  // The folder opened must be the one just looked up, not a link swapped in since.
  platform::FileInfo opened = TAVIX_TRY(folder->Lstat(".", kNoLinks));
  if (opened.volume != found.volume || opened.fileIndex != found.fileIndex) {
    return Errorf("saved sessions are kept only in real folders, and %q is not one", path);
  }
  return folder;
}

// Opens the store folder of a named session; a folder not made yet holds no session.
Result<std::unique_ptr<platform::Root>> openFolderFor(const std::string& config,
                                                      const std::string& relative,
                                                      const std::string& name) {
  Result<std::unique_ptr<platform::Root>> opened = openStoreFolder(config, relative, false);
  if (!opened.ok() && platform::IsNotExist(opened.error())) return NoSuchSession(name);
  return opened;
}

// Removes the temporary files of saves that were stopped before their rename (a killed
// program, a lost machine). A recent one may belong to a save under way in another window and
// stays.
void removeStaleTemporaries(const platform::Root& folder) {
  Result<platform::File> listing = folder.OpenRead(".", kNoLinks);
  if (!listing.ok()) return;
  Result<std::vector<platform::DirEntry>> entries = listing->ReadDir(kMaxSweptEntries);
  if (!entries.ok()) return;
  const int64_t now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
  const int64_t stale_ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(kStaleTemporaryAge).count();
  for (const platform::DirEntry& entry : *entries) {
    if (!HasPrefix(entry.name, kTemporaryPrefix)) continue;
    Result<platform::FileInfo> info = folder.Lstat(entry.name, kNoLinks);
    if (!info.ok() || info->IsDir() || now_ns - info->modTimeNs < stale_ns) continue;
    (void)folder.Remove(entry.name, kNoLinks);
  }
}

// The strict reader: a regular file of at most 384 KiB whose content is a valid session record
// for exactly this file name. A failed lookup (a missing file) is returned as it is.
Result<SavedSession> read(const platform::Root& folder, const std::string& file_name) {
  platform::FileInfo info = TAVIX_TRY(folder.Lstat(file_name, kNoLinks));
  if (!info.IsRegular() || info.size > static_cast<int64_t>(kMaxSessionFileBytes)) {
    return Error(kInvalidSession);
  }
  platform::File file = TAVIX_TRY(folder.OpenRead(file_name, kNoLinks));
  // The name may have been given to another object since the lookup.
  platform::FileInfo opened = TAVIX_TRY(file.Stat());
  if (!opened.IsRegular()) return Error(kInvalidSession);
  std::string data = TAVIX_TRY(file.ReadUpTo(kMaxSessionFileBytes));
  return decodeSessionRecord(data, file_name);
}

// Writes data to a new temporary file in the folder, flushes it and renames it over file_name;
// the folder's entries are flushed last. The temporary file is removed on every failure.
Status replaceAtomically(const platform::Root& folder, const std::string& file_name,
                         std::string_view data) {
  std::string temp = std::string(kTemporaryPrefix) + HexEncode(TAVIX_TRY(RandomBytes(8)));
  platform::File file = TAVIX_TRY(folder.CreateExclusive(temp, 0600, kNoLinks));
  sessionFaultPoint("session-temp-created");
  std::vector<Error> errors;
  // Written in two pieces, so that a crash test can stop between them and leave a torn file.
  std::string_view head = data.substr(0, data.size() / 2);
  Status written = file.WriteAll(head);
  if (written.ok()) {
    sessionFaultPoint("session-half-written");
    written = file.WriteAll(data.substr(head.size()));
  }
  if (written.ok()) written = file.Sync();
  if (!written.ok()) errors.push_back(written.error());
  sessionFaultPoint("session-temp-synced");
  if (Status closed = file.Close(); !closed.ok()) errors.push_back(closed.error());
  if (errors.empty()) {
    Status renamed = folder.Rename(temp, file_name, kNoLinks);
    if (renamed.ok()) {
      sessionFaultPoint("session-renamed");
      return folder.SyncDir(".", kNoLinks);
    }
    errors.push_back(renamed.error());
  }
  (void)folder.Remove(temp, kNoLinks);
  return Join(std::move(errors));
}

}  // namespace

Result<SessionStore> OpenSessionStore(const platform::Root& root, std::string_view server) {
  std::string config = TAVIX_TRY(platform::UserConfigDir());
  std::string canonical = TAVIX_TRY(project::CanonicalRoot(root));
  // Every spelling of one folder shares its sessions, as it shares its edit records.
  std::string folder_key = TAVIX_TRY(platform::FolderKey(canonical));
  std::string key_text(server);
  key_text.push_back('\0');
  key_text += folder_key;
  return SessionStore(&root, config, "TavixAI/workbench/" + sessionKey(key_text));
}

Result<SessionInfo> SessionStore::Save(std::string_view name,
                                       const std::vector<wire::Message>& history,
                                       const std::vector<std::string>& paths,
                                       std::string_view notes) const {
  SavedSession session;
  session.name = TAVIX_TRY(sessionName(name));
  session.notes = TAVIX_TRY(wire::NormalizeWorkbenchNotes(notes));
  if (history.empty() && session.notes.empty()) {
    return Error("add notes or complete an exchange before saving a session");
  }
  TAVIX_RETURN_IF_ERROR(wire::ValidateWorkbenchHistory(history));
  if (paths.size() > kMaxSessionPaths ||
      !std::all_of(paths.begin(), paths.end(), [](const std::string& path) {
        return project::ApprovedPath(project::SelectionPath(path));
      })) {
    return Error("the session contains an invalid source selection");
  }
  session.updatedMs = NowMs();
  session.history = history;
  session.paths = paths;
  std::string data = encodeSessionRecord(session);
  if (data.size() > kMaxSessionFileBytes) return Error("the session is too large to save");

  std::unique_ptr<platform::Root> folder = TAVIX_TRY(openStoreFolder(config_, relative_, true));
  removeStaleTemporaries(*folder);
  const std::string file_name = sessionFile(session.name);
  // A file under this name that does not read back as a session (damaged by hand, written by a
  // later version, or not a file at all) is left for the user to delete, never replaced unseen.
  if (Result<SavedSession> existing = read(*folder, file_name);
      !existing.ok() && !platform::IsNotExist(existing.error())) {
    return existing.error();
  }
  TAVIX_RETURN_IF_ERROR(replaceAtomically(*folder, file_name, data));
  return SessionInfo{session.name, session.updatedMs};
}

Result<std::vector<SessionInfo>> SessionStore::List() const {
  std::vector<SessionInfo> sessions;
  Result<std::unique_ptr<platform::Root>> folder = openStoreFolder(config_, relative_, false);
  if (!folder.ok()) {
    if (platform::IsNotExist(folder.error())) return sessions;
    return folder.error();
  }
  platform::File listing = TAVIX_TRY((*folder)->OpenRead(".", kNoLinks));
  std::vector<platform::DirEntry> entries = TAVIX_TRY(listing.ReadDir(0));
  size_t examined = 0;
  for (const platform::DirEntry& entry : entries) {
    if (!HasSuffix(entry.name, ".json")) continue;
    if (++examined > kMaxListedFiles) break;
    // Files that fail the strict read are left out: they stay on disk, untouched.
    if (Result<SavedSession> session = read(**folder, entry.name); session.ok()) {
      sessions.push_back(SessionInfo{session->name, session->updatedMs});
    }
  }
  std::sort(sessions.begin(), sessions.end(), [](const SessionInfo& a, const SessionInfo& b) {
    if (a.updatedMs != b.updatedMs) return a.updatedMs > b.updatedMs;
    return a.name < b.name;
  });
  return sessions;
}

Result<SavedSession> SessionStore::Load(std::string_view name) const {
  std::string normalized = TAVIX_TRY(sessionName(name));
  std::unique_ptr<platform::Root> folder = TAVIX_TRY(openFolderFor(config_, relative_, normalized));
  Result<SavedSession> loaded = read(*folder, sessionFile(normalized));
  if (!loaded.ok()) {
    if (platform::IsNotExist(loaded.error())) return NoSuchSession(normalized);
    return loaded.error();
  }
  SavedSession session = std::move(*loaded);
  std::vector<std::string> kept;
  for (std::string& path : session.paths) {
    std::string file = project::SelectionPath(path);
    bool repeated = std::any_of(kept.begin(), kept.end(), [&](const std::string& other) {
      return project::SamePath(project::SelectionPath(other), file);
    });
    if (!repeated && project::ReadSelection(*root_, path).ok()) kept.push_back(std::move(path));
  }
  session.skipped = static_cast<int>(session.paths.size() - kept.size());
  session.paths = std::move(kept);
  return session;
}

Status SessionStore::Delete(std::string_view name) const {
  std::string normalized = TAVIX_TRY(sessionName(name));
  std::unique_ptr<platform::Root> folder = TAVIX_TRY(openFolderFor(config_, relative_, normalized));
  Status removed = folder->Remove(sessionFile(normalized), kNoLinks);
  if (!removed.ok()) {
    if (platform::IsNotExist(removed.error())) return NoSuchSession(normalized);
    return removed;
  }
  return folder->SyncDir(".", kNoLinks);
}

}  // namespace tavix::studio
