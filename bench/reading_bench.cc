// Project reading at scale: search, context suggestion and the line matcher, each measured
// against the outside tool that does the same job (git grep, Python's difflib) on the same input,
// on a generated tree of 12,000 files and on a real package unpacked from the npm registry.
// Search reports wall time and CPU time (all threads and child processes) for both sides: on a
// busy machine the CPU times are the fairer comparison.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <fstream>
#include <random>
#include <sys/resource.h>
#include <sstream>

#include "internal/base/json.h"
#include "internal/platform/process.h"
#include "internal/platform/root.h"
#include "internal/project/paths.h"
#include "internal/project/reading/scan.h"
#include "internal/project/reading/search.h"
#include "internal/project/reading/suggest.h"
#include "internal/project/sequence_matcher.h"

namespace {

namespace fs = std::filesystem;
using namespace tavix;
using Seconds = std::chrono::duration<double>;

constexpr int kFiles = 12000;
// Each file is filled to kTreeBytes / kFiles bytes: (62 << 20) / 12000 = 5417 with integer
// division, and the loop stops at the first line that reaches it, so files run slightly over.
constexpr size_t kTreeBytes = 62 << 20;  // close to the scan's 64 MiB reading budget
constexpr char kRareLiteral[] = "QuasarTimeoutBudget";
// File 77 gets a fetchOrders function holding a retryDelay, so the task's words have a definite
// place in the generated tree.
constexpr char kTask[] = "fix the retry delay in fetchOrders when the http client times out";

std::string RunShell(const std::string& dir, const std::string& command) {
  platform::ProcessSpec spec;
  spec.program = "sh";
  spec.args = {"-c", command};
  spec.dir = dir;
  spec.env = platform::CurrentEnvironment();
  // Output is capped at 64 << 20 bytes (64 MiB).
  spec.outputCap = 64 << 20;
  auto result = platform::RunProcess(Context::Background(), spec);
  // Exit code 1 is accepted because git grep exits 1 when nothing matches; a failed start or any
  // higher code gives "<failed>".
  if (!result.ok() || result->exitCode > 1) return "<failed>";
  return result->output;
}

// A Git repository made once for the whole run and removed at exit.
class BenchTree {
 public:
  const std::string& path() const { return path_; }
  platform::Root* root() { return root_.get(); }
  // Why the tree could not be made; empty when it is there.
  const std::string& failure() const { return failure_; }
  ~BenchTree() {
    root_.reset();
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }

 protected:
  BenchTree() {
    // A random suffix from std::random_device keeps concurrent or leftover runs from sharing a
    // folder.
    path_ = (fs::temp_directory_path() / ("tavix-bench-" + std::to_string(std::random_device{}()))).string();
    fs::create_directories(path_);
  }
  void Commit() {
    // The identity is passed with -c on each command, so the commit does not depend on any Git
    // configuration on the machine. The shell's result is not checked; only opening the root
    // decides failure_.
    RunShell(path_, "git init -q . && git -c user.name=b -c user.email=b@example.com add -A && "
                    "git -c user.name=b -c user.email=b@example.com commit -q -m tree");
    // root_ is set only here, so a tree whose build returned before Commit has a null root and
    // possibly no failure message; callers check both.
    auto root = platform::Root::Open(path_);
    if (root.ok()) {
      root_ = std::move(*root);
    } else {
      failure_ = root.error().Message();
    }
  }

  std::string path_;
  std::string failure_;
  std::unique_ptr<platform::Root> root_;
};

// 12,000 generated source-like files.
class GeneratedTree : public BenchTree {
 public:
  static GeneratedTree& Get() {
    // A function-local static builds the tree on first use, shares it among all benchmarks that
    // ask for it, and removes it at program exit through the destructor.
    static GeneratedTree tree;
    return tree;
  }

 private:
  GeneratedTree() {
    // A fixed seed makes every run generate the same tree, so results and hit counts compare
    // across runs.
    std::mt19937 rng(42);
    std::vector<std::string> words;
    const char* stems[] = {"order", "client", "retry", "delay", "fetch", "cache", "store", "user",
                           "session", "token", "request", "response", "handler", "buffer", "queue",
                           "parse", "render", "widget", "config", "logger", "metric", "stream"};
    for (const char* a : stems) {
      // Every ordered pair of the 22 stems becomes a camelCase word, 484 in all: "retry" and
      // "delay" give "retryDelay", and pairs such as "orderOrder" are included.
      for (const char* b : stems) words.push_back(std::string(a) + char(std::toupper(b[0])) + (b + 1));
    }
    const size_t per_file = kTreeBytes / kFiles;
    for (int f = 0; f < kFiles; ++f) {
      std::string text = "package p" + std::to_string(f % 97) + "\n\n";
      while (text.size() < per_file) {
        const std::string& w1 = words[rng() % words.size()];
        const std::string& w2 = words[rng() % words.size()];
        // One of four line shapes is chosen uniformly: a function header, an error check, a
        // comment or a closing brace.
        switch (rng() % 4) {
          case 0: text += "func " + w1 + "(" + w2 + " int) error {\n"; break;
          case 1: text += "\tif err := " + w1 + ".Run(" + w2 + "); err != nil {\n\t\treturn err\n\t}\n"; break;
          case 2: text += "\t// " + w1 + " keeps " + w2 + " in step with the caller\n"; break;
          default: text += "}\n\n"; break;
        }
      }
      // Files 1234, 5234 and 9234 get the rare literal, so its search has exactly three places to
      // find.
      if (f % 4000 == 1234) text += "\t// " + std::string(kRareLiteral) + " applies here\n";
      if (f == 77) text += "func fetchOrders(client *Client) error {\n\tretryDelay := client.Timeout\n\treturn nil\n}\n";
      // One hundred files per folder: file 1234 goes to d12/f1234.go, for 120 folders in all.
      std::string dir = path_ + "/d" + std::to_string(f / 100);
      fs::create_directories(dir);
      // The temporary stream writes the file and closes it at the end of the statement.
      std::ofstream(dir + "/f" + std::to_string(f) + ".go", std::ios::binary) << text;
    }
    Commit();
  }
};

// A real package from the npm registry (2,287 files, about 100 MB unpacked, some of them over a
// file's reading budget), unpacked into a Git repository at run time.
constexpr char kRealPackage[] = "aws-sdk@2.1692.0";

class RealTree : public BenchTree {
 public:
  static RealTree& Get() {
    static RealTree tree;
    return tree;
  }

 private:
  RealTree() {
    // The commands are joined with &&, so "unpacked" is printed only when fetching, unpacking and
    // removing the archive all succeed; --strip-components=1 drops the top folder of the archive
    // so the package's files sit at the root of the tree.
    std::string out = RunShell(path_, std::string("npm pack --silent ") + kRealPackage +
                                          " >/dev/null 2>&1 && tar xzf *.tgz --strip-components=1 "
                                          "&& rm -f *.tgz && echo unpacked");
    if (out.find("unpacked") == std::string::npos) {
      failure_ = std::string("could not fetch ") + kRealPackage + " with npm";
      return;
    }
    Commit();
  }
};

// CPU time used so far by this process (every thread) and by its waited-for children.
double CpuSeconds(int who) {
  struct rusage usage {};
  // Only processes that have terminated and been waited for appear under RUSAGE_CHILDREN, so a
  // child's time shows up only after it finishes.
  getrusage(who, &usage);
  // Microseconds become a fraction of a second: 1 s and 250000 µs give 1.25.
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}
double CpuNow() { return CpuSeconds(RUSAGE_SELF) + CpuSeconds(RUSAGE_CHILDREN); }

double TimeGitGrep(const std::string& dir, const std::string& literal, std::string* out = nullptr) {
  auto start = std::chrono::steady_clock::now();
  // -i ignores case, -F takes the literal as fixed text, and -n adds line numbers, so each hit
  // reads "path:line:text". The time includes starting the shell.
  std::string output = RunShell(dir, "git grep -i -F -n -e " + literal);
  double seconds = Seconds(std::chrono::steady_clock::now() - start).count();
  benchmark::DoNotOptimize(output);
  if (out != nullptr) *out = std::move(output);
  return seconds;
}

// git grep's hits (path, line) in the files a search reads: approved paths outside skipped
// folders, plain text within a file's reading budget.
std::vector<std::pair<std::string, int>> GrepHitsInScannedFiles(const std::string& dir,
                                                                const std::string& output) {
  std::vector<std::pair<std::string, int>> hits;
  std::map<std::string, bool> scanned;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    // The path is what comes before the first colon and the line number what sits between the
    // first and the second: "d12/f1234.go:57:\t// ..." gives d12/f1234.go and 57.
    size_t colon = line.find(':');
    size_t second = colon == std::string::npos ? colon : line.find(':', colon + 1);
    if (second == std::string::npos) continue;  // "Binary file ... matches"
    std::string path = line.substr(0, colon);
    auto known = scanned.find(path);
    // Whether a file counts is worked out once per path and cached, so a file with many hits is
    // measured and read only once.
    if (known == scanned.end()) {
      std::error_code ec;
      const auto size = fs::file_size(dir + "/" + path, ec);
      // A file counts only if the search accepts its path, its size can be read, and it fits the
      // per-file budget; only then is its content read to test it as plain text.
      bool reads = project::searchPath(path) && !ec && size <= project::kMaxScanFileBytes;
      if (reads) {
        std::stringstream text;
        text << std::ifstream(dir + "/" + path, std::ios::binary).rdbuf();
        reads = project::validContent(text.str());
      }
      known = scanned.emplace(path, reads).first;
    }
    if (known->second) hits.emplace_back(path, std::stoi(line.substr(colon + 1, second - colon - 1)));
  }
  return hits;
}

// Search against git grep on the same files and literal, in the same run. The content hits must
// be git grep's (in the files the search reads), all of them or, when the search stopped early,
// the first of them in the same order.
void SearchAgainstGitGrep(benchmark::State& state, BenchTree& tree, const std::string& literal) {
  if (!tree.failure().empty() || tree.root() == nullptr) {
    state.SkipWithError(tree.failure().empty() ? "no tree" : tree.failure().c_str());
    return;
  }
  double search_total = 0, grep_total = 0, search_cpu = 0, grep_cpu = 0;
  project::SearchResult last;
  std::string grep_output;
  for (auto _ : state) {
    // CPU time starts before the search, so it covers all its threads and any children it waits
    // for.
    const double cpu_start = CpuNow();
    auto start = std::chrono::steady_clock::now();
    auto result = project::Search(Context::Background(), *tree.root(), literal);
    search_total += Seconds(std::chrono::steady_clock::now() - start).count();
    search_cpu += CpuNow() - cpu_start;
    if (!result.ok()) {
      state.SkipWithError(result.error().Message().c_str());
      return;
    }
    last = std::move(*result);
    // git grep runs with the benchmark's timer paused, so the library's own timing covers the
    // search alone, while the counters time both sides by hand.
    state.PauseTiming();
    const double grep_cpu_start = CpuNow();
    grep_total += TimeGitGrep(tree.path(), literal, &grep_output);
    grep_cpu += CpuNow() - grep_cpu_start;
    state.ResumeTiming();
  }
  std::vector<std::pair<std::string, int>> ours;
  for (const project::SearchMatch& match : last.matches) {
    // Only matches with a positive line are content hits; the rest are left out of the comparison
    // but still counted under hits.
    if (match.line > 0) ours.emplace_back(match.path, match.line);
  }
  std::vector<std::pair<std::string, int>> theirs = GrepHitsInScannedFiles(tree.path(), grep_output);
  // When the search stopped early, only the first part of git grep's list is compared: a search
  // limited at 200 hits against 350 from git grep compares the first 200 in order.
  if (last.limited && theirs.size() > ours.size()) theirs.resize(ours.size());
  if (ours != theirs) {
    state.SkipWithError("the search's hits differ from git grep's");
    return;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["search_ms"] = 1000 * search_total / n;
  state.counters["git_grep_ms"] = 1000 * grep_total / n;
  // A ratio of the totals, which equals the ratio of the per-iteration averages since both sides
  // ran the same number of times.
  state.counters["search_over_git_grep"] = search_total / grep_total;
  // CPU time (all threads and child processes): what the comparison is on a busy machine.
  state.counters["search_cpu_ms"] = 1000 * search_cpu / n;
  state.counters["git_grep_cpu_ms"] = 1000 * grep_cpu / n;
  state.counters["hits"] = static_cast<double>(last.matches.size());
  state.counters["limited"] = last.limited ? 1 : 0;
}

void BM_SearchGenerated(benchmark::State& state, std::string literal) {
  SearchAgainstGitGrep(state, GeneratedTree::Get(), literal);
}
BENCHMARK_CAPTURE(BM_SearchGenerated, rare, std::string(kRareLiteral))
    ->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
// The lowercase literal still finds "retryDelay" on the grep side because of -i.
BENCHMARK_CAPTURE(BM_SearchGenerated, common, std::string("retrydelay"))
    ->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_SearchReal(benchmark::State& state, std::string literal) {
  SearchAgainstGitGrep(state, RealTree::Get(), literal);
}
BENCHMARK_CAPTURE(BM_SearchReal, rare, std::string("retryDelayOptions"))
    ->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK_CAPTURE(BM_SearchReal, common, std::string("function"))
    ->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void SuggestOn(benchmark::State& state, BenchTree& tree, const char* task) {
  if (!tree.failure().empty() || tree.root() == nullptr) {
    state.SkipWithError(tree.failure().empty() ? "no tree" : tree.failure().c_str());
    return;
  }
  size_t matches = 0;
  bool limited = false;
  // CPU time is taken across the whole loop and divided by the iterations at the end, while the
  // match count and the limited flag are those of the last iteration.
  const double cpu_start = CpuNow();
  for (auto _ : state) {
    auto result = project::SuggestContext(Context::Background(), *tree.root(), task);
    if (!result.ok()) {
      state.SkipWithError(result.error().Message().c_str());
      return;
    }
    matches = result->matches.size();
    limited = result->limited;
  }
  state.counters["matches"] = static_cast<double>(matches);
  state.counters["limited"] = limited ? 1 : 0;
  state.counters["cpu_ms"] = 1000 * (CpuNow() - cpu_start) / static_cast<double>(state.iterations());
}

void BM_SuggestContext(benchmark::State& state) { SuggestOn(state, GeneratedTree::Get(), kTask); }
BENCHMARK(BM_SuggestContext)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_SuggestContextReal(benchmark::State& state) {
  SuggestOn(state, RealTree::Get(),
            "fix the retry delay when the ec2 metadata credentials refresh times out");
}
BENCHMARK(BM_SuggestContextReal)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// ---- The line matcher against difflib ----

struct MatcherInput {
  // a and b are parallel, one pair of line lists per case: b[i] is an edited copy of a[i].
  std::vector<std::vector<std::string>> a, b;
};

MatcherInput MakeMatcherInput() {
  std::mt19937 rng(7);
  MatcherInput in;
  for (int n = 0; n < 40; ++n) {
    std::vector<std::string> lines;
    for (int i = 0; i < 2000; ++i) {
      // Two fifths of the lines are "}" or blank and repeat many times, while the others carry
      // their index i and are unique, which gives the matcher many equal candidates to choose
      // among.
      switch (rng() % 5) {
        case 0: lines.push_back("}\n"); break;
        case 1: lines.push_back("\n"); break;
        default: lines.push_back("    value" + std::to_string(rng() % 700) + " = compute(" + std::to_string(i) + ");\n");
      }
    }
    std::vector<std::string> edited = lines;
    for (int e = 0; e < 60; ++e) {
      // The position is taken from the list's current length, so inserts and erases shift the
      // later positions; 60 edits are applied per case.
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

// The script times only the opcode computation over all cases, not the JSON loading. With autojunk
// off, difflib does not treat frequent lines such as "}" as junk in these 2000-line inputs, so
// both sides solve the plain matching problem.
constexpr const char* kDifflibTimer = R"PY(
import difflib, json, sys, time
cases = json.load(open(sys.argv[1]))
start = time.perf_counter()
out = [[list(o) for o in difflib.SequenceMatcher(None, c["a"], c["b"], autojunk=False).get_opcodes()] for c in cases]
elapsed = time.perf_counter() - start
json.dump({"seconds": elapsed, "opcodes": out}, open(sys.argv[2], "w"))
)PY";

void BM_MatcherAgainstDifflib(benchmark::State& state) {
  // The input is built once for the process; the string views taken from it below rely on it
  // living on.
  static const MatcherInput input = MakeMatcherInput();
  fs::path dir = fs::temp_directory_path() / ("tavix-matcher-bench-" + std::to_string(std::random_device{}()));
  fs::create_directories(dir);
  Json cases = Json::array();
  for (size_t i = 0; i < input.a.size(); ++i) cases.push_back({{"a", input.a[i]}, {"b", input.b[i]}});
  std::ofstream(dir / "cases.json") << cases.dump();
  std::ofstream(dir / "timer.py") << kDifflibTimer;
  // difflib runs once before the loop, and its single timing is compared with this side's average
  // over the iterations.
  RunShell(dir.string(), "python3 timer.py cases.json out.json");
  std::stringstream text;
  text << std::ifstream(dir / "out.json").rdbuf();
  fs::remove_all(dir);
  // If Python did not run, out.json is missing, the text is empty and parsing fails, which skips
  // the benchmark.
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
    // Each opcode becomes [tag, i1, i2, j1, j2] with the tag's name, the same shape the script
    // writes, so the two results can be compared as JSON.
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
  // Above 1 means this matcher is faster: 2.0 s for difflib against 0.1 s here gives 20.
  state.counters["speedup"] = difflib_seconds / ours;
}
BENCHMARK(BM_MatcherAgainstDifflib)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
