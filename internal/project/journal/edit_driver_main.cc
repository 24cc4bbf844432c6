// A small program that applies, recovers and undoes edits in a project folder, for tests that
// need a second process or a process that dies at a chosen step of a transaction.
//
//   tavix_edit_driver apply PROJECT PLAN_JSON   {"edits": [{"path", "after"}], "create": [...],
//                                                "moves": ["a:b"], "removals": ["c"]}
//   tavix_edit_driver recover PROJECT
//   tavix_edit_driver undo PROJECT
//   tavix_edit_driver preview PROJECT           prints the number of saved batches
//
// Prints "ok <message>" or "error <message>" and exits 0 or 1. With TAVIX_FAULT_POINT set it dies
// at that step; TAVIX_DRIVER_TOUCH="point|path|text" rewrites a file when the step is reached;
// TAVIX_DRIVER_PAUSE="point|folder" writes folder/paused there and waits for folder/resume.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "internal/base/json.h"
#include "internal/base/json_codec.h"
#include "internal/platform/fs.h"
#include "internal/platform/process.h"
#include "internal/platform/root.h"
#include "internal/project/edits/fileops.h"
#include "internal/project/edits/plan.h"
#include "internal/project/journal/fault_points.h"
#include "internal/project/journal/transaction.h"
#include "internal/project/journal/undo.h"
#include "internal/project/snapshot.h"

namespace tavix::project {
namespace {

std::vector<std::string> SplitBar(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (int i = 0; i < 2; ++i) {
    size_t bar = text.find('|', start);
    if (bar == std::string::npos) break;
    parts.push_back(text.substr(start, bar - start));
    start = bar + 1;
  }
  parts.push_back(text.substr(start));
  return parts;
}

// Rewrites a file as another program would: a new file object with the old permission bits.
void Touch(const platform::Root& root, const std::string& path, const std::string& text) {
  uint32_t mode = 0644;
  if (auto info = root.Lstat(path); info.ok()) mode = info->perm;
  (void)root.Remove(path);
  auto file = root.CreateExclusive(path, 0600);
  if (!file.ok()) return;
  (void)file->WriteAll(text);
  (void)file->Chmod(mode);
  (void)file->Close();
}

void Pause(const std::string& folder) {
  (void)platform::WriteFileAtomic(folder + "/paused", "", 0600);
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until) {
    if (platform::ReadFileLimited(folder + "/resume", 16).ok()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void InstallHooks(const platform::Root& root) {
  std::vector<std::string> touch = SplitBar(platform::GetEnv("TAVIX_DRIVER_TOUCH"));
  std::vector<std::string> pause = SplitBar(platform::GetEnv("TAVIX_DRIVER_PAUSE"));
  if (touch.size() != 3 && pause.size() != 2) return;
  setFaultHook([&root, touch, pause](std::string_view point) {
    if (touch.size() == 3 && point == touch[0]) Touch(root, touch[1], touch[2]);
    if (pause.size() == 2 && point == pause[0]) Pause(pause[1]);
  });
}

struct PlanText {
  std::string path;
  std::string after;
};

struct PlanFile {
  std::vector<PlanText> edits;
  std::vector<PlanText> create;
  std::vector<std::string> moves;
  std::vector<std::string> removals;
};

constexpr auto kPlanText = JsonRecord<PlanText>("PlanText", JsonField("path", &PlanText::path),
                                                JsonField("after", &PlanText::after));

constexpr auto kPlanFile = JsonRecord<PlanFile>(
    "PlanFile", JsonField("edits", &PlanFile::edits), JsonField("create", &PlanFile::create),
    JsonField("moves", &PlanFile::moves), JsonField("removals", &PlanFile::removals));

Status FromJson(const Json& value, PlanText& out, JsonRead read) {
  return kPlanText.Read(value, out, read);
}

Result<std::string> ApplyPlanFile(const platform::Root& root, const std::string& plan_path) {
  std::string text = TAVIX_TRY(platform::ReadFileLimited(plan_path, 1 << 20));
  Json value = TAVIX_TRY(ParseJson(text));
  PlanFile request;
  if (!value.is_object() || !kPlanFile.Read(value, request, JsonRead::kStrict).ok())
    return Error("bad plan file");
  EditPlan plan;
  if (!request.moves.empty() || !request.removals.empty())
    plan = TAVIX_TRY(PrepareFileOperations(root, request.moves, request.removals));
  for (const PlanText& edit : request.edits) {
    Change change;
    change.before = TAVIX_TRY(readSource(root, edit.path, 524288));
    change.after = edit.after;
    plan.changes.push_back(std::move(change));
  }
  for (const PlanText& created : request.create) {
    Change change;
    change.before.path = created.path;
    change.before.mode = 0600;
    change.after = created.after;
    change.create = true;
    plan.changes.push_back(std::move(change));
  }
  TAVIX_RETURN_IF_ERROR(Apply(root, plan));
  return plan.AppliedSummary();
}

Result<std::string> Run(const std::vector<std::string>& args) {
  if (args.size() < 2) return Error("usage: tavix_edit_driver apply|recover|undo|preview PROJECT");
  std::unique_ptr<platform::Root> root = TAVIX_TRY(platform::Root::Open(args[1]));
  InstallHooks(*root);
  const std::string& command = args[0];
  if (command == "apply" && args.size() == 3) return ApplyPlanFile(*root, args[2]);
  if (command == "recover") return Recover(*root);
  if (command == "preview") {
    UndoPreview preview = TAVIX_TRY(PreviewUndo(*root));
    return std::to_string(preview.count);
  }
  if (command == "undo") {
    UndoPreview preview = TAVIX_TRY(PreviewUndo(*root));
    TAVIX_RETURN_IF_ERROR(Undo(*root, preview.id));
    return std::string("undone");
  }
  return Error("unknown command");
}

}  // namespace
}  // namespace tavix::project

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto result = tavix::project::Run(args);
  if (!result.ok()) {
    std::printf("error %s\n", result.error().Message().c_str());
    return 1;
  }
  std::printf("ok %s\n", result->c_str());
  return 0;
}
