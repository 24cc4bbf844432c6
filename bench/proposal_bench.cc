// From the last fragment of an edit proposal to the staged review: the reply parsed and matched
// against four selected files, syntax-checked, merged with the (empty) typed operations, staged
// with one diff per file, and encoded for the page. The network exchange is not part of it. Go
// files are checked in process; Python files by the interpreter, one child per file.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "cmd/desktop/generation.h"
#include "cmd/desktop/review.h"
#include "internal/base/context.h"
#include "internal/base/json.h"
#include "internal/base/json_codec.h"
#include "internal/platform/fs.h"
#include "internal/platform/root.h"
#include "internal/project/edits/proposal.h"
#include "internal/project/edits/syntax.h"
#include "internal/project/snapshot.h"

namespace {

using namespace tavix;

// The reply touches every one of these files, and every one is among the selections.
constexpr int kFiles = 4;
constexpr int kFunctions = 120;  // about 20 KiB per file, near the 24 KiB whole-file limit

// The enumerators' values 0 and 1 are the benchmark arguments cast at the start of
// BM_ProposalToStagedReview.
enum class Language { kGo, kPython };

std::string FileName(Language language, int n) {
  return "pkg/file" + std::to_string(n) + (language == Language::kGo ? ".go" : ".py");
}

std::string Indent(Language language, int depth) {
  // One tab per level for Go, four spaces per level for Python: depth 2 gives two tabs or eight
  // spaces.
  return language == Language::kGo ? std::string(depth, '\t') : std::string(4 * depth, ' ');
}

std::string ReturnLine(Language language, int n, int f, int value) {
  // The constant n * 1000 + f makes each line unique across files and functions while f stays
  // below 1000. For example n = 2, f = 5, value = 1 gives "return 1 + 2005*x", so a find text
  // matches exactly one place.
  return Indent(language, 1) + "return " + std::to_string(value) + " + " +
         std::to_string(n * 1000 + f) + "*x";
}

std::string Source(Language language, int n) {
  // Only Go needs a package clause; Python files start directly with the first function.
  std::string text = language == Language::kGo ? "package pkg\n\n" : "";
  for (int f = 0; f < kFunctions; ++f) {
    std::string name = "F" + std::to_string(n) + "_" + std::to_string(f);
    if (language == Language::kGo) {
      text += "// " + name + " computes one value of file " + std::to_string(n) + ".\n";
      text += "func " + name + "(x int) int {\n" + ReturnLine(language, n, f, 1) + "\n}\n\n";
    } else {
      text += "# " + name + " computes one value of file " + std::to_string(n) + ".\n";
      text += "def " + name + "(x):\n" + ReturnLine(language, n, f, 1) + "\n\n";
    }
  }
  return text;
}

// Two exact-text replacements in each file (a proposal holds at most eight entries).
std::string ProposalReply(Language language) {
  const bool go = language == Language::kGo;
  Json files = Json::array();
  for (int n = 0; n < kFiles; ++n) {
    // Functions 3 and kFunctions - 2 (118) put one replacement near the top and one near the
    // bottom of each file, eight entries over four files.
    for (int f : {3, kFunctions - 2}) {
      // The replacement adds a guard that returns x, closes the block for Go only, and then keeps
      // the original return with its first number raised from 1 to 2.
      Json lines = Json::array({Indent(language, 1) + (go ? "if x > 0 {" : "if x > 0:"),
                                Indent(language, 2) + "return x"});
      if (go) lines.push_back(Indent(language, 1) + "}");
      lines.push_back(ReturnLine(language, n, f, 2));
      files.push_back(Json{{"path", FileName(language, n)},
                           {"find", ReturnLine(language, n, f, 1)},
                           {"lines", lines}});
    }
  }
  return EncodeJson(Json{{"summary", "Return x when it is positive."}, {"files", files}});
}

class Project {
 public:
  explicit Project(Language language) {
    path_ = platform::MakeTempDir("tavix-bench-proposal-").value();
    root_ = platform::Root::Open(path_).value();
    (void)root_->Mkdir("pkg", 0755);
    std::vector<std::string> selections;
    for (int n = 0; n < kFiles; ++n) {
      auto file = root_->CreateExclusive(FileName(language, n), 0644);
      (void)file->WriteAll(Source(language, n));
      selections.push_back(FileName(language, n));
    }
    // The snapshots are gathered after the files are written, so they hold the text the proposal's
    // find lines are matched against.
    snapshots = project::Gather(*root_, selections).value();
  }
  ~Project() {
    root_.reset();
    (void)platform::RemoveAll(path_);
  }
  std::vector<project::Snapshot> snapshots;

 private:
  std::string path_;
  std::unique_ptr<platform::Root> root_;
};

void BM_ProposalToStagedReview(benchmark::State& state) {
  // Argument 0 selects Go and 1 selects Python, in the order of the Language enumerators.
  const Language language = static_cast<Language>(state.range(0));
  Project project(language);
  const std::string reply = ProposalReply(language);
  const Context ctx = Context::Background();
  wire::Request request;
  request.prompt = "Return x when it is positive.";
  request.model = "studio-small";
  request.mode = "edit-project";
  // An empty plan is the typed operations the proposal plan is merged with.
  const project::EditPlan operations;
  size_t review_bytes = 0;
  for (auto _ : state) {
    // Every iteration repeats the whole path from the raw reply text; only the project set-up and
    // the reply are prepared once.
    auto parsed = project::Proposal(reply, project.snapshots, request.newFiles);
    if (!parsed.ok()) {
      state.SkipWithError(parsed.error().Message().c_str());
      break;
    }
    project::EditPlan plan = std::move(parsed).value();
    if (!project::CheckSyntax(ctx, plan).ok()) state.SkipWithError("the proposal failed its check");
    plan = plan.WithReadOnlyReferences(request.readOnlyReferences);
    // CombineFileOperations returns the merged plan together with a flag that reports whether the
    // merge was invalid.
    auto [combined, invalid] = plan.CombineFileOperations(operations);
    if (invalid) state.SkipWithError("the operations did not combine");
    desktop::StagedEdit staged = desktop::newStagedEdit("7", project.snapshots, request, std::move(combined));
    desktop::Response response;
    response.review = staged.review;
    // Only the review field of the response is filled, so the encoded size measures the review
    // alone.
    std::string encoded = EncodeJsonValue(response);
    // The counter keeps the size from the last iteration; the input is the same each time.
    review_bytes = encoded.size();
    benchmark::DoNotOptimize(encoded);
  }
  state.counters["reply_bytes"] = static_cast<double>(reply.size());
  state.counters["review_bytes"] = static_cast<double>(review_bytes);
}
// Argument 0: Go files; 1: Python files.
BENCHMARK(BM_ProposalToStagedReview)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
