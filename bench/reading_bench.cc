// Project reading at scale: search, context suggestion and the line matcher, each measured
// against the outside tool that does the same job (git grep, Python's difflib) on the same input.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "internal/base/json.h"
#include "internal/platform/process.h"
#include "internal/platform/root.h"
#include "internal/project/reading/search.h"
#include "internal/project/reading/suggest.h"
#include "internal/project/sequence_matcher.h"

namespace {

namespace fs = std::filesystem;
using namespace tavix;
using Seconds = std::chrono::duration<double>;

constexpr int kFiles = 12000;
constexpr size_t kTreeBytes = 62 << 20;  // close to the scan's 64 MiB reading budget
constexpr char kRareLiteral[] = "QuasarTimeoutBudget";
constexpr char kTask[] = "fix the retry delay in fetchOrders when the http client times out";

std::string RunShell(const std::string& dir, const std::string& command) {
  platform::ProcessSpec spec;
  spec.program = "sh";
  spec.args = {"-c", command};
  spec.dir = dir;
  spec.env = platform::CurrentEnvironment();
  spec.output_cap = 64 << 20;
  auto result = platform::RunProcess(Context::Background(), spec);
  if (!result.ok() || result->exit_code > 1) return "<failed>";
  return result->output;
}

// A generated Git repository of 12,000 source-like files, made once for the whole run.
class GeneratedTree {
 public:
  static GeneratedTree& Get() {
    static GeneratedTree tree;
    return tree;
  }
  const std::string& path() const { return path_; }
  platform::Root& root() { return *root_; }
  ~GeneratedTree() {
    root_.reset();
    std::error_code ec;
    fs::remove_all(path_, ec);
  }

 private:
  GeneratedTree() {
    path_ = (fs::temp_directory_path() / ("tavix-bench-" + std::to_string(std::random_device{}()))).string();
    fs::create_directories(path_);
    std::mt19937 rng(42);
    std::vector<std::string> words;
    const char* stems[] = {"order", "client", "retry", "delay", "fetch", "cache", "store", "user",
                           "session", "token", "request", "response", "handler", "buffer", "queue",
                           "parse", "render", "widget", "config", "logger", "metric", "stream"};
    for (const char* a : stems) {
      for (const char* b : stems) words.push_back(std::string(a) + char(std::toupper(b[0])) + (b + 1));
    }
    const size_t per_file = kTreeBytes / kFiles;
    for (int f = 0; f < kFiles; ++f) {
      std::string text = "package p" + std::to_string(f % 97) + "\n\n";
      while (text.size() < per_file) {
        const std::string& w1 = words[rng() % words.size()];
        const std::string& w2 = words[rng() % words.size()];
        switch (rng() % 4) {
          case 0: text += "func " + w1 + "(" + w2 + " int) error {\n"; break;
          case 1: text += "\tif err := " + w1 + ".Run(" + w2 + "); err != nil {\n\t\treturn err\n\t}\n"; break;
          case 2: text += "\t// " + w1 + " keeps " + w2 + " in step with the caller\n"; break;
          default: text += "}\n\n"; break;
        }
      }
      if (f % 4000 == 1234) text += "\t// " + std::string(kRareLiteral) + " applies here\n";
      if (f == 77) text += "func fetchOrders(client *Client) error {\n\tretryDelay := client.Timeout\n\treturn nil\n}\n";
      std::string dir = path_ + "/d" + std::to_string(f / 100);
      fs::create_directories(dir);
      std::ofstream(dir + "/f" + std::to_string(f) + ".go", std::ios::binary) << text;
    }
    RunShell(path_, "git init -q . && git -c user.name=b -c user.email=b@example.com add -A && "
                    "git -c user.name=b -c user.email=b@example.com commit -q -m tree");
    auto root = platform::Root::Open(path_);
    if (root.ok()) root_ = std::move(*root);
  }

  std::string path_;
  std::unique_ptr<platform::Root> root_;
};

double TimeGitGrep(const std::string& dir) {
  auto start = std::chrono::steady_clock::now();
  std::string out = RunShell(dir, std::string("git grep -i -F -n -e ") + kRareLiteral);
  benchmark::DoNotOptimize(out);
  return Seconds(std::chrono::steady_clock::now() - start).count();
}

// Search for a rare literal, with git grep timed on the same files for comparison.
void BM_SearchRareLiteral(benchmark::State& state) {
  GeneratedTree& tree = GeneratedTree::Get();
  double search_total = 0, grep_total = 0;
  size_t hits = 0;
  bool limited = false;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto result = project::Search(Context::Background(), tree.root(), kRareLiteral);
    search_total += Seconds(std::chrono::steady_clock::now() - start).count();
    if (!result.ok()) {
      state.SkipWithError(result.error().Message().c_str());
      return;
    }
    hits = result->matches.size();
    limited = result->limited;
    state.PauseTiming();
    grep_total += TimeGitGrep(tree.path());
    state.ResumeTiming();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["search_ms"] = 1000 * search_total / n;
  state.counters["git_grep_ms"] = 1000 * grep_total / n;
  state.counters["search_over_git_grep"] = search_total / grep_total;
  state.counters["hits"] = static_cast<double>(hits);
  state.counters["limited"] = limited ? 1 : 0;
}
BENCHMARK(BM_SearchRareLiteral)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_SuggestContext(benchmark::State& state) {
  GeneratedTree& tree = GeneratedTree::Get();
  size_t matches = 0;
  for (auto _ : state) {
    auto result = project::SuggestContext(Context::Background(), tree.root(), kTask);
    if (!result.ok()) {
      state.SkipWithError(result.error().Message().c_str());
      return;
    }
    matches = result->matches.size();
  }
  state.counters["matches"] = static_cast<double>(matches);
}
BENCHMARK(BM_SuggestContext)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// ---- The line matcher against difflib ----

struct MatcherInput {
  std::vector<std::vector<std::string>> a, b;
};

MatcherInput MakeMatcherInput() {
  std::mt19937 rng(7);
  MatcherInput in;
  for (int n = 0; n < 40; ++n) {
    std::vector<std::string> lines;
    for (int i = 0; i < 2000; ++i) {
      switch (rng() % 5) {
        case 0: lines.push_back("}\n"); break;
        case 1: lines.push_back("\n"); break;
        default: lines.push_back("    value" + std::to_string(rng() % 700) + " = compute(" + std::to_string(i) + ");\n");
      }
    }
    std::vector<std::string> edited = lines;
    for (int e = 0; e < 60; ++e) {
      size_t at = rng() % edited.size();
      switch (rng() % 3) {
        case 0: edited[at] = "    changed" + std::to_string(e) + "();\n"; break;
        case 1: edited.insert(edited.begin() + at, "    inserted" + std::to_string(e) + "();\n"); break;
        default: edited.erase(edited.begin() + at); break;
      }
    }
    in.a.push_back(std::move(lines));
    in.b.push_back(std::move(edited));
  }
  return in;
}

constexpr const char* kDifflibTimer = R"PY(
import difflib, json, sys, time
cases = json.load(open(sys.argv[1]))
start = time.perf_counter()
out = [[list(o) for o in difflib.SequenceMatcher(None, c["a"], c["b"], autojunk=False).get_opcodes()] for c in cases]
elapsed = time.perf_counter() - start
json.dump({"seconds": elapsed, "opcodes": out}, open(sys.argv[2], "w"))
)PY";

void BM_MatcherAgainstDifflib(benchmark::State& state) {
  static const MatcherInput input = MakeMatcherInput();
  fs::path dir = fs::temp_directory_path() / ("tavix-matcher-bench-" + std::to_string(std::random_device{}()));
  fs::create_directories(dir);
  Json cases = Json::array();
  for (size_t i = 0; i < input.a.size(); ++i) cases.push_back({{"a", input.a[i]}, {"b", input.b[i]}});
  std::ofstream(dir / "cases.json") << cases.dump();
  std::ofstream(dir / "timer.py") << kDifflibTimer;
  RunShell(dir.string(), "python3 timer.py cases.json out.json");
  std::stringstream text;
  text << std::ifstream(dir / "out.json").rdbuf();
  fs::remove_all(dir);
  auto want = ParseJson(text.str());
  if (!want.ok()) {
    state.SkipWithError("difflib did not run");
    return;
  }
  const double difflib_seconds = (*want)["seconds"].get<double>();

  double total = 0;
  std::vector<std::vector<project::Opcode>> results(input.a.size());
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < input.a.size(); ++i) {
      std::vector<std::string_view> a(input.a[i].begin(), input.a[i].end());
      std::vector<std::string_view> b(input.b[i].begin(), input.b[i].end());
      results[i] = project::SequenceMatcher(a, b).Opcodes();
    }
    total += Seconds(std::chrono::steady_clock::now() - start).count();
  }
  Json got = Json::array();
  for (const auto& ops : results) {
    Json list = Json::array();
    for (const auto& op : ops) list.push_back({project::OpTagName(op.tag), op.i1, op.i2, op.j1, op.j2});
    got.push_back(std::move(list));
  }
  if (got != (*want)["opcodes"]) {
    state.SkipWithError("the matcher's operations differ from difflib's");
    return;
  }
  const double ours = total / static_cast<double>(state.iterations());
  state.counters["ours_ms"] = 1000 * ours;
  state.counters["difflib_ms"] = 1000 * difflib_seconds;
  state.counters["speedup"] = difflib_seconds / ours;
}
BENCHMARK(BM_MatcherAgainstDifflib)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
