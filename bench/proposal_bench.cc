// From the last fragment of an edit proposal to the staged review: the reply parsed and matched
// against four selected files, syntax-checked, merged with the (empty) typed operations, staged
// with one diff per file, and encoded for the page. The network exchange is not part of it. Go
// files are checked in process; Python and JavaScript files by the interpreter, one run for all the
// files of a language. The Python runs take python3 as found on the search path (a version manager's
// shim, where the user has one) and, for comparison, with such shim folders left out of it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "cmd/desktop/generation.h"
#include "cmd/desktop/review.h"
#include "internal/base/context.h"
#include "internal/base/json.h"
#include "internal/base/json_codec.h"
#include "internal/base/text.h"
#include "internal/platform/fs.h"
#include "internal/platform/process.h"
#include "internal/platform/process_control.h"
#include "internal/platform/root.h"
#include "internal/project/edits/proposal.h"
#include "internal/project/edits/syntax.h"
#include "internal/project/snapshot.h"

namespace {

using namespace tavix;

constexpr int kFiles = 4;
constexpr int kFunctions = 120;  // about 20 KiB per file, near the 24 KiB whole-file limit

enum class Language { kGo, kPython, kJavaScript };

// How each language writes the few constructs the generated files use.
struct Syntax {
  const char* extension;
  const char* header;
  const char* comment;
  const char* function;  // the text between the name and the body
  const char* condition;
  const char* close;     // the line closing a block, or "" where indentation does
  const char* statement_end;
  std::string indent;
};

const Syntax& SyntaxOf(Language language) {
  static const Syntax go{".go", "package pkg\n\n", "//", "(x int) int {", "if x > 0 {", "}", "", "\t"};
  static const Syntax python{".py", "", "#", "(x):", "if x > 0:", "", "", "    "};
  static const Syntax javascript{".js", "\"use strict\";\n\n", "//", "(x) {", "if (x > 0) {", "}", ";", "  "};
  switch (language) {
    case Language::kGo: return go;
    case Language::kPython: return python;
    case Language::kJavaScript: return javascript;
  }
  return go;
}

std::string FileName(Language language, int n) {
  return "pkg/file" + std::to_string(n) + SyntaxOf(language).extension;
}

std::string Indent(Language language, int depth) {
  std::string out;
  for (int i = 0; i < depth; ++i) out += SyntaxOf(language).indent;
  return out;
}

std::string ReturnLine(Language language, int n, int f, int value) {
  return Indent(language, 1) + "return " + std::to_string(value) + " + " +
         std::to_string(n * 1000 + f) + "*x" + SyntaxOf(language).statement_end;
}

std::string Source(Language language, int n) {
  const Syntax& syntax = SyntaxOf(language);
  std::string text = syntax.header;
  for (int f = 0; f < kFunctions; ++f) {
    std::string name = "F" + std::to_string(n) + "_" + std::to_string(f);
    text += std::string(syntax.comment) + " " + name + " computes one value of file " +
            std::to_string(n) + ".\n";
    text += (language == Language::kGo ? "func " : language == Language::kPython ? "def " : "function ") +
            name + syntax.function + "\n" + ReturnLine(language, n, f, 1) + "\n";
    if (*syntax.close != '\0') text += std::string(syntax.close) + "\n";
    text += "\n";
  }
  return text;
}

// Two exact-text replacements in each file (a proposal holds at most eight entries).
std::string ProposalReply(Language language) {
  const Syntax& syntax = SyntaxOf(language);
  Json files = Json::array();
  for (int n = 0; n < kFiles; ++n) {
    for (int f : {3, kFunctions - 2}) {
      Json lines = Json::array({Indent(language, 1) + syntax.condition,
                                Indent(language, 2) + "return x" + syntax.statement_end});
      if (*syntax.close != '\0') lines.push_back(Indent(language, 1) + syntax.close);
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

// Leaves out of PATH the folders of version managers' shims (".../shims") while it lives.
class PathWithoutShims {
 public:
  PathWithoutShims() : saved_(platform::GetEnv("PATH")) {
    std::string kept;
    size_t start = 0;
    while (start <= saved_.size()) {
      size_t end = std::min(saved_.find(':', start), saved_.size());
      std::string_view entry = std::string_view(saved_).substr(start, end - start);
      start = end + 1;
      if (HasSuffix(entry, "/shims") || HasSuffix(entry, "/shims/")) continue;
      kept += (kept.empty() ? "" : ":") + std::string(entry);
    }
    (void)platform::SetEnv("PATH", kept);
  }
  ~PathWithoutShims() { (void)platform::SetEnv("PATH", saved_); }

 private:
  std::string saved_;
};

void BM_ProposalToStagedReview(benchmark::State& state) {
  const Language language = static_cast<Language>(state.range(0));
  std::optional<PathWithoutShims> without_shims;
  if (state.range(1) != 0) without_shims.emplace();
  Project project(language);
  const std::string reply = ProposalReply(language);
  const Context ctx = Context::Background();
  wire::Request request;
  request.prompt = "Return x when it is positive.";
  request.model = "studio-small";
  request.mode = "edit-project";
  const project::EditPlan operations;
  size_t review_bytes = 0;
  for (auto _ : state) {
    auto parsed = project::Proposal(reply, project.snapshots, request.newFiles);
    if (!parsed.ok()) {
      state.SkipWithError(parsed.error().Message().c_str());
      break;
    }
    project::EditPlan plan = std::move(parsed).value();
    if (!project::CheckSyntax(ctx, plan).ok()) state.SkipWithError("the proposal failed its check");
    plan = plan.WithReadOnlyReferences(request.readOnlyReferences);
    auto [combined, invalid] = plan.CombineFileOperations(operations);
    if (invalid) state.SkipWithError("the operations did not combine");
    desktop::StagedEdit staged = desktop::newStagedEdit("7", project.snapshots, request, std::move(combined));
    desktop::Response response;
    response.review = staged.review;
    std::string encoded = EncodeJsonValue(response);
    review_bytes = encoded.size();
    benchmark::DoNotOptimize(encoded);
  }
  state.counters["reply_bytes"] = static_cast<double>(reply.size());
  state.counters["review_bytes"] = static_cast<double>(review_bytes);
}
// First argument: 0 Go files, 1 Python files, 2 JavaScript files. Second: 1 leaves shim folders out
// of the search path.
BENCHMARK(BM_ProposalToStagedReview)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({2, 0})
    ->Unit(benchmark::kMillisecond);

}  // namespace
