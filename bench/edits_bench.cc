// The edit transaction on a local disk: applying a four-file batch and undoing it, with the
// number of flushes (files and folders) each needs.
#include <benchmark/benchmark.h>

#include <string>

#include "internal/platform/fs.h"
#include "internal/platform/process_control.h"
#include "internal/platform/root.h"
#include "internal/project/edits/fileops.h"
#include "internal/project/edits/plan.h"
#include "internal/project/journal/durable.h"
#include "internal/project/journal/transaction.h"
#include "internal/project/journal/undo.h"
#include "internal/project/snapshot.h"

namespace {

using namespace tavix;

// A project folder and a private configuration folder, removed afterwards.
class Sandbox {
 public:
  // Each run gets its own configuration folder: setting XDG_CONFIG_HOME here means anything in
  // this process that reads that variable sees the temporary folder and not the user's.
  Sandbox() {
    config_ = platform::MakeTempDir("tavix-bench-config-").value();
    project_ = platform::MakeTempDir("tavix-bench-project-").value();
    (void)platform::SetEnv("XDG_CONFIG_HOME", config_);
    root_ = platform::Root::Open(project_).value();
    (void)root_->Mkdir("src", 0755);
    (void)root_->Mkdir("lib", 0755);
    // Every file starts at version "v1", so the first apply round must write a different version
    // for the batch to change anything.
    for (int i = 0; i < 4; ++i) Write("src/file" + std::to_string(i) + ".go", Source(i, "v1"));
  }
  ~Sandbox() {
    // The root handle is released before its folder is removed, so nothing still holds the project
    // open during the removal.
    root_.reset();
    (void)platform::RemoveAll(project_);
    (void)platform::RemoveAll(config_);
  }
  const platform::Root& root() const { return *root_; }

  // Only for paths that do not exist yet, since creation is exclusive; the mode is set again after
  // writing so it is 0644 whatever the creation left.
  void Write(const std::string& name, const std::string& text) {
    auto file = root_->CreateExclusive(name, 0644);
    (void)file->WriteAll(text);
    (void)file->Chmod(0644);
  }
  // A Go file of about 8 KiB.
  static std::string Source(int n, const std::string& version) {
    std::string text = "package bench\n\n";
    // Each line names a variable unique to file n and line, and carries the version, so a new
    // version changes all 200 lines. For example Source(2, "v1") has the line var v2_5 = "v1".
    for (int line = 0; line < 200; ++line) {
      text += "var v" + std::to_string(n) + "_" + std::to_string(line) + " = \"" + version + "\"\n";
    }
    return text;
  }

  // The before side is read from disk at the moment of the call, so a plan must be built after the
  // previous round's changes have landed.
  project::Change Edit(const std::string& path, const std::string& after) const {
    project::Change change;
    change.before = project::ReadSelection(*root_, path).value();
    change.after = after;
    return change;
  }
  // All four src files are replaced as whole files with the given version; the before sides are
  // their current contents.
  project::EditPlan FourReplacements(const std::string& version) const {
    project::EditPlan plan;
    for (int i = 0; i < 4; ++i)
      plan.changes.push_back(Edit("src/file" + std::to_string(i) + ".go", Source(i, version)));
    return plan;
  }
  // A text change, a new file and a move: four paths.
  project::EditPlan Mixed(int round) const {
    // The move's destination carries the round number, so every round moves file3 to a new name.
    // Round 2, for example, moves src/file3.go to lib/file3_2.go, rewrites src/file0.go as version
    // "r2" and creates src/new2.go.
    project::EditPlan plan =
        project::PrepareMoves(*root_, {"src/file3.go:lib/file3_" + std::to_string(round) + ".go"})
            .value();
    plan.changes.push_back(Edit("src/file0.go", Source(0, "r" + std::to_string(round))));
    project::Change created;
    created.before.path = "src/new" + std::to_string(round) + ".go";
    created.before.mode = 0600;
    created.after = "package bench\n";
    // A created file has no before content, only the path and the mode 0600 it is to get.
    created.create = true;
    plan.changes.push_back(created);
    return plan;
  }

 private:
  std::string config_;
  std::string project_;
  std::unique_ptr<platform::Root> root_;
};

void ReportFlushes(benchmark::State& state, uint64_t flushes) {
  // kAvgIterations divides the summed count by the iterations, so the counter reads as flushes per
  // apply: 3 iterations with 30 flushes in all show 10.
  state.counters["flushes"] =
      benchmark::Counter(static_cast<double>(flushes), benchmark::Counter::kAvgIterations);
}

void BM_ApplyFourFileBatch(benchmark::State& state) {
  Sandbox sandbox;
  uint64_t flushes = 0;
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // ++round + 1 starts the versions at "v2" (round 1), so the first batch differs from the
    // initial "v1" text; every later round differs from the one before.
    project::EditPlan plan = sandbox.FourReplacements("v" + std::to_string(++round + 1));
    // Flushes are counted only across Apply, by taking the global counter before and after it;
    // planning and counting stay outside the timed part.
    uint64_t before = project::DurableFlushCount();
    state.ResumeTiming();
    Status applied = project::Apply(sandbox.root(), plan);
    state.PauseTiming();
    flushes += project::DurableFlushCount() - before;
    if (!applied.ok()) state.SkipWithError(applied.error().Message().c_str());
    state.ResumeTiming();
  }
  ReportFlushes(state, flushes);
}
BENCHMARK(BM_ApplyFourFileBatch)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UndoFourFileBatch(benchmark::State& state) {
  Sandbox sandbox;
  uint64_t flushes = 0;
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Each round first applies a new batch, untimed, so there is always a fresh transaction for
    // the timed preview and undo to revert.
    Status applied =
        project::Apply(sandbox.root(), sandbox.FourReplacements("u" + std::to_string(++round)));
    if (!applied.ok()) state.SkipWithError(applied.error().Message().c_str());
    uint64_t before = project::DurableFlushCount();
    state.ResumeTiming();
    auto preview = project::PreviewUndo(sandbox.root());
    // The undo uses the id the preview reports; if the preview fails, its error stands in as the
    // round's status.
    Status undone = preview.ok() ? project::Undo(sandbox.root(), preview->id) : preview.error();
    state.PauseTiming();
    flushes += project::DurableFlushCount() - before;
    if (!undone.ok()) state.SkipWithError(undone.error().Message().c_str());
    state.ResumeTiming();
  }
  ReportFlushes(state, flushes);
}
BENCHMARK(BM_UndoFourFileBatch)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ApplyEditCreationAndMove(benchmark::State& state) {
  Sandbox sandbox;
  uint64_t flushes = 0;
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    project::EditPlan plan = sandbox.Mixed(++round);
    uint64_t before = project::DurableFlushCount();
    state.ResumeTiming();
    Status applied = project::Apply(sandbox.root(), plan);
    state.PauseTiming();
    flushes += project::DurableFlushCount() - before;
    if (!applied.ok()) state.SkipWithError(applied.error().Message().c_str());
    // Put the moved file back for the next round, outside the timing.
    auto undo = project::PreviewUndo(sandbox.root());
    // Undo's status is ignored here; the next round's PrepareMoves needs src/file3.go back in
    // place.
    if (undo.ok()) (void)project::Undo(sandbox.root(), undo->id);
    state.ResumeTiming();
  }
  ReportFlushes(state, flushes);
}
BENCHMARK(BM_ApplyEditCreationAndMove)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
