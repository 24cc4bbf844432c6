// One verification of a staged edit in the local container engine, on a Git repository of 2,000
// tracked files: the whole run (snapshot, create, start, wait, remove) beside the test command
// alone, run on this machine's own interpreter in a copy of the same files. The difference is what
// a verification costs beyond the tests themselves. Skipped when no engine answers or the python
// stand-in image is missing (scripts/verify-images.sh builds it).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "internal/base/context.h"
#include "internal/platform/fs.h"
#include "internal/platform/process.h"
#include "internal/platform/root.h"
#include "internal/project/edits/plan.h"
#include "internal/project/snapshot.h"
#include "internal/project/verify/profiles.h"
#include "internal/project/verify/verify.h"

namespace {

using namespace tavix;
using Clock = std::chrono::steady_clock;

constexpr int kTrackedFiles = 2000;

platform::ProcessResult Run(const std::string& program, const std::vector<std::string>& args,
                            const std::string& dir = "") {
  platform::ProcessSpec spec;
  spec.program = program;
  spec.args = args;
  spec.dir = dir;
  spec.env = platform::CurrentEnvironment();
  spec.stderrMode = platform::ProcessSpec::Stderr::kMerge;
  spec.timeout = std::chrono::minutes(5);
  auto result = platform::RunProcess(Context::Background(), spec);
  if (!result.ok())
    return platform::ProcessResult{.exitCode = -1, .output = result.error().Message()};
  return *result;
}

std::string EngineMissing() {
  if (!platform::LookPath("docker").ok() || Run("docker", {"version"}).exitCode != 0) {
    return "no local container engine answers";
  }
  if (Run("docker", {"image", "inspect", "python:3.13-slim"}).exitCode != 0) {
    return "the image python:3.13-slim is missing (scripts/verify-images.sh)";
  }
  return "";
}

// A Git repository of small Python modules with one unittest suite that imports a few of them,
// and a copy of its files (what the container sees) for the test command alone.
class Repository {
 public:
  Repository() {
    project_ = platform::MakeTempDir("tavix-bench-verify-").value();
    copy_ = platform::MakeTempDir("tavix-bench-verify-copy-").value();
    for (const std::string& top : {project_, copy_}) {
      auto root = platform::Root::Open(top).value();
      (void)root->Mkdir("pkg", 0755);
      (void)root->Mkdir("tests", 0755);
      Write(*root, "pkg/__init__.py", "");
      Write(*root, "tests/__init__.py", "");
      for (int i = 0; i < kTrackedFiles - 3; ++i) Write(*root, ModulePath(i), Module(i));
      Write(*root, "tests/test_modules.py",
            "import unittest\nfrom pkg import m0000, m0001\n\n"
            "class Modules(unittest.TestCase):\n"
            "    def test_values(self):\n        self.assertEqual(m0000.value(2), m0001.value(2) - 1)\n");
    }
    Run("git", {"init", "-q", "."}, project_);
    Run("git", {"add", "-A"}, project_);
    Run("git", {"-c", "user.name=bench", "-c", "user.email=bench@example.com", "commit", "-qm", "start"},
        project_);
    root_ = platform::Root::Open(project_).value();
  }
  ~Repository() {
    root_.reset();
    (void)platform::RemoveAll(project_);
    (void)platform::RemoveAll(copy_);
  }

  const platform::Root& root() const { return *root_; }
  const std::string& copy() const { return copy_; }

  // The staged edit: one module changed in a way the suite still accepts.
  project::EditPlan Plan() const {
    project::Change change;
    change.before = project::ReadSelection(*root_, ModulePath(5)).value();
    change.after = Module(5) + "\n# reviewed\n";
    project::EditPlan plan;
    plan.changes.push_back(std::move(change));
    return plan;
  }

 private:
  static std::string ModulePath(int i) {
    char name[32];
    std::snprintf(name, sizeof name, "pkg/m%04d.py", i);
    return name;
  }
  static std::string Module(int i) {
    std::string text = "\"\"\"Module " + std::to_string(i) + ".\"\"\"\n\n";
    text += "def value(x):\n    return x + " + std::to_string(i) + "\n";
    for (int line = 0; line < 20; ++line) text += "# note " + std::to_string(line) + "\n";
    return text;
  }
  static void Write(const platform::Root& root, const std::string& path, const std::string& text) {
    auto file = root.CreateExclusive(path, 0644);
    (void)file->WriteAll(text);
    (void)file->Chmod(0644);
  }

  std::string project_;
  std::string copy_;
  std::unique_ptr<platform::Root> root_;
};

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void BM_VerificationOverhead(benchmark::State& state) {
  const std::string missing = EngineMissing();
  if (!missing.empty()) {
    state.SkipWithError(missing.c_str());
    return;
  }
  Repository repository;
  const project::EditPlan plan = repository.Plan();
  const auto profile = project::lookupProfile("python");
  if (!profile) {
    state.SkipWithError("no python profile");
    return;
  }
  // The profile's command on this machine's interpreter: the container's path is replaced.
  std::vector<std::string> command(profile->command.begin() + 1, profile->command.end());

  double verify_total = 0;
  double command_total = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    project::VerificationRun run = project::Verify(Context::Background(), repository.root(), "python", plan);
    const auto verified = Clock::now();
    if (!run.ok() || run.verification.ExitCode != 0) {
      state.SkipWithError(run.ok() ? run.verification.Output.c_str() : run.error->Message().c_str());
      return;
    }
    platform::ProcessResult alone = Run("python3", command, repository.copy());
    const auto ran = Clock::now();
    if (alone.exitCode != 0) {
      state.SkipWithError(alone.output.c_str());
      return;
    }
    verify_total += Seconds(verified - start);
    command_total += Seconds(ran - verified);
    state.SetIterationTime(Seconds(verified - start));
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["verify_ms"] = 1000 * verify_total / n;
  state.counters["command_alone_ms"] = 1000 * command_total / n;
  state.counters["overhead_ms"] = 1000 * (verify_total - command_total) / n;
}
BENCHMARK(BM_VerificationOverhead)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();

}  // namespace
