// The Desktop object: all back-end state of the workbench and the methods the page calls.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "internal/base/context.h"
#include "internal/base/json.h"
#include "internal/base/result.h"
#include "internal/platform/root.h"

namespace tavix::desktop {

// Result of State.
struct DesktopState {
  std::string folder;  // the open folder's absolute path, or empty
  std::string note;    // the start-up note: why the -project folder could not be opened
};
Json ToJson(const DesktopState& state);

// Emits one event to the page: request id and text.
using EventEmitter = std::function<void(const std::string& id, const std::string& text)>;

// How the shells hand events over: the event name and its two string arguments.
using EventSink = std::function<void(const std::string& name, const std::string& id,
                                     const std::string& text)>;

class Desktop {
 public:
  explicit Desktop(std::string initial_directory);
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  // Called once by the shell before the page loads, and once after the page is gone.
  void start(const Context& ctx, EventSink events);
  void shutdown();

  // Window and folder
  DesktopState State();
  Result<std::string> ChooseFolder();
  void Stop();

 private:
  // Opens path (made absolute) as the project folder, replacing the previous one.
  Status open(const std::string& path);
  // True while an operation runs, an edit is staged or a tested question waits. Needs mu_.
  bool hasPendingWork() const;
  // Drops the work that belongs to the previous folder (staged edit, tested question, local
  // conversation). Needs mu_.
  void resetFolderWork();
  // Ends the running operation: releases its context and clears cancel_.
  void endWork(const CancelFunc& cancel);

  Context ctx_ = Context::Background();
  std::mutex mu_;
  std::mutex connectionMu_;
  std::unique_ptr<platform::Root> root_;
  std::string directory_;
  std::string initialDirectory_;
  std::string initialError_;
  std::optional<CancelFunc> cancel_;
  EventEmitter emitDelta_;
  EventEmitter emitQueue_;
};

}  // namespace tavix::desktop
