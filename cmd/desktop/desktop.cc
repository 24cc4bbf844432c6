// The Desktop object: start-up, shutdown, the open folder and the running operation.
#include "cmd/desktop/desktop.h"

#include "internal/base/format.h"
#include "internal/base/json_codec.h"
#include "internal/base/text.h"
#include "internal/platform/fs.h"
#include "internal/platform/window/shell_services.h"

namespace tavix::desktop {

namespace {
// Returned by open and ChooseFolder while cancel_ is set, that is, while an operation is running.
constexpr char kStopBeforeChanging[] = "stop generation before changing the project";

constexpr auto kDesktopState =
    JsonRecord<DesktopState>("DesktopState", JsonField("folder", &DesktopState::folder),
                             JsonField("note", &DesktopState::note));
}  // namespace

Json ToJson(const DesktopState& state) { return kDesktopState.Write(state); }

Desktop::Desktop(std::string initial_directory)
    : initialDirectory_(std::move(initial_directory)) {}

// open locks mu_ itself, so mu_ is taken for initialError_ only after open returns. A failed
// -project folder does not stop start-up; State reports the failure as its note.
void Desktop::start(const Context& ctx, EventSink events) {
  ctx_ = ctx;
  emitDelta_ = [events](const std::string& id, const std::string& text) {
    events("generation:delta", id, text);
  };
  emitQueue_ = [events](const std::string& id, const std::string& text) {
    events("generation:queue", id, text);
  };
  if (!initialDirectory_.empty()) {
    Status opened = open(initialDirectory_);
    if (!opened.ok()) {
      std::lock_guard lock(mu_);
      initialError_ = Format("Could not open the folder given with -project (%s).", opened.error().Message());
    }
  }
}

// Stops a running operation by calling its cancel function, then drops this object's folder
// handle.
void Desktop::shutdown() {
  std::lock_guard lock(mu_);
  if (cancel_) (*cancel_)();
  root_.reset();
}

DesktopState Desktop::State() {
  std::lock_guard lock(mu_);
  return DesktopState{directory_, initialError_};
}

// The path and the root are both resolved before any state changes, so a failed open leaves the
// previous folder, directory_ and the folder's work untouched.
Status Desktop::open(const std::string& path) {
  std::lock_guard lock(mu_);
  if (cancel_) return Error(kStopBeforeChanging);
  std::string absolute = TAVIX_TRY(platform::AbsolutePath(path));
  std::unique_ptr<platform::Root> root = TAVIX_TRY(platform::Root::Open(absolute));
  root_ = std::move(root);
  directory_ = absolute;
  resetFolderWork();
  return OkStatus();
}

Result<std::string> Desktop::ChooseFolder() {
  std::string start;
  {
    // directory_ is copied and the lock released before the dialog, which waits on the user. The
    // check is repeated inside open, because an operation may start while the dialog is shown.
    std::lock_guard lock(mu_);
    start = directory_;
    if (cancel_) return Error(kStopBeforeChanging);
  }
  std::string chosen = TAVIX_TRY(platform::ChooseFolderDialog(start, "Open a Tavix project"));
  if (chosen.empty()) return std::string();
  TAVIX_RETURN_IF_ERROR(open(chosen));
  return chosen;
}

// A folder path the user typed (the browser shell has no picker), opened by the rules of -project.
Result<std::string> Desktop::OpenFolder(std::string path) {
  // Trimmed input; an empty path and one over 4096 characters get the same message.
  std::string typed(TrimSpace(path));
  if (typed.empty() || typed.size() > 4096) return Error("enter the path of a folder");
  TAVIX_RETURN_IF_ERROR(open(typed));
  // Returns directory_ as open stored it, the absolute form, not the typed text.
  std::lock_guard lock(mu_);
  return directory_;
}

void Desktop::Stop() {
  std::lock_guard lock(mu_);
  if (cancel_) (*cancel_)();
}

void Desktop::resetFolderWork() {
  workbench_.Reset();
  staged_.reset();
  testQuestion_.reset();
}

bool Desktop::hasPendingWork() const {
  // Takes no lock of its own; the caller must hold mu_.
  return cancel_.has_value() || staged_.has_value() || testQuestion_.has_value();
}

void Desktop::endWork(const CancelFunc& cancel) {
  // The operation's cancel function is called without mu_ held; cancel_ is then cleared under mu_,
  // so a later Stop finds nothing to cancel.
  cancel();
  std::lock_guard lock(mu_);
  cancel_.reset();
}

}  // namespace tavix::desktop
