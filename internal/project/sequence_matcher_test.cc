// The matcher must give the same operations as Python's difflib on the same lines: the edit
// review, the changed-lines suggestions and the Git review all show its hunks.
#include "internal/project/sequence_matcher.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "internal/base/json.h"

namespace tavix::project {
namespace {

namespace fs = std::filesystem;

// The views point into lines, which must outlive them and any matcher built on them.
std::vector<std::string_view> Views(const std::vector<std::string>& lines) {
  return {lines.begin(), lines.end()};
}

std::vector<std::string> Lines(std::initializer_list<const char*> items) {
  return {items.begin(), items.end()};
}

TEST(SequenceMatcherTest, SmallCasesGiveExpectedOperations) {
  struct Case {
    std::vector<std::string> a, b;
    std::vector<Opcode> want;
  } cases[] = {
      {{}, {}, {}},
      {Lines({"x\n"}), {}, {{OpTag::kDelete, 0, 1, 0, 0}}},
      {{}, Lines({"x\n"}), {{OpTag::kInsert, 0, 0, 0, 1}}},
      {Lines({"a\n", "b\n", "c\n"}), Lines({"a\n", "B\n", "c\n"}),
       {{OpTag::kEqual, 0, 1, 0, 1}, {OpTag::kReplace, 1, 2, 1, 2}, {OpTag::kEqual, 2, 3, 2, 3}}},
      // The longest block wins over the common first line.
      {Lines({"A", "B", "C", "D"}), Lines({"A", "A", "B", "C", "D"}),
       {{OpTag::kInsert, 0, 0, 0, 1}, {OpTag::kEqual, 0, 4, 1, 5}}},
  };
  for (const Case& c : cases) {
    SequenceMatcher matcher(Views(c.a), Views(c.b));
    EXPECT_EQ(matcher.Opcodes(), c.want);
  }
}

TEST(SequenceMatcherTest, AutoJunkKeepsFrequentLinesFromAnchoring) {
  // 300 lines, half of them "}\n": the brace is too frequent to anchor but still extends a block.
  std::vector<std::string> a, b;
  for (int i = 0; i < 150; ++i) {
    a.push_back("line " + std::to_string(i) + "\n");
    a.push_back("}\n");
  }
  b = a;
  // Index 101 is a brace line. b has 300 elements, so most is 4 and the brace, at 150 positions,
  // anchors nothing with auto_junk; unique lines anchor every block and braces join by extension.
  b[101] = "changed\n";
  SequenceMatcher plain(Views(a), Views(b), false);
  SequenceMatcher junk(Views(a), Views(b), true);
  EXPECT_EQ(plain.Opcodes(), junk.Opcodes());
  // A block of frequent lines is found only by extending from the start of the range.
  std::vector<std::string> braces(250, "}\n");
  std::vector<std::string> x = braces, y = braces;
  x.insert(x.begin(), "x\n");
  y.insert(y.begin(), "y\n");
  y.push_back("}\n");
  // y has 252 elements, so most is 3 and its 251 braces are cleared. "x\n" and "y\n" each occur on
  // one side only, so nothing anchors, and extension fails at once because x[0] and y[0] differ:
  // only the sentinel {251, 252, 0} remains.
  EXPECT_EQ(SequenceMatcher(Views(x), Views(y), true).MatchingBlocks(),
            (std::vector<MatchingBlock>{{251, 252, 0}}));
  EXPECT_EQ(SequenceMatcher(Views(x), Views(y), false).MatchingBlocks(),
            (std::vector<MatchingBlock>{{1, 1, 250}, {251, 252, 0}}));
}

TEST(SequenceMatcherTest, CommonAffixesDoNotOverlap) {
  auto a = Lines({"x", "y", "x"});
  auto b = Lines({"x", "x"});
  // [x, y, x] against [x, x]: the prefix is 1, then one element of the shorter is left, so the
  // suffix stops at 1; with [a, a] on both sides the prefix takes both and leaves the suffix
  // nothing.
  CommonAffixes got = FindCommonAffixes(Views(a), Views(b));
  EXPECT_EQ(got.prefix, 1u);
  EXPECT_EQ(got.suffix, 1u);
  auto same = Lines({"a", "a"});
  got = FindCommonAffixes(Views(same), Views(same));
  EXPECT_EQ(got.prefix, 2u);
  EXPECT_EQ(got.suffix, 0u);
}

TEST(SequenceMatcherTest, UnifiedDiffHunks) {
  std::vector<std::string> a, b;
  for (int i = 1; i <= 40; ++i) a.push_back(std::to_string(i) + "\n");
  b = a;
  b[4] = "five\n";
  b[30] = "thirty-one\n";
  b.erase(b.begin() + 35);
  std::string got = UnifiedDiff(Views(a), Views(b), "a/n.txt", "b/n.txt");
  EXPECT_EQ(got,
            "--- a/n.txt\n+++ b/n.txt\n"
            "@@ -2,7 +2,7 @@\n 2\n 3\n 4\n-5\n+five\n 6\n 7\n 8\n"
            "@@ -28,12 +28,11 @@\n 28\n 29\n 30\n-31\n+thirty-one\n 32\n 33\n 34\n 35\n-36\n"
            " 37\n 38\n 39\n");
  EXPECT_EQ(UnifiedDiff(Views(a), Views(a), "x", "y"), "");
}

// ---- Comparison with difflib on generated file histories ----

// Source files of this repository serve as realistic starting points.
std::vector<std::vector<std::string>> SeedFiles() {
  // Paths are read relative to TAVIX_SOURCE_DIR; a missing directory makes directory_iterator
  // throw and the test fail.
  fs::path top = TAVIX_SOURCE_DIR;
  std::vector<std::vector<std::string>> files;
  for (const char* dir : {"internal/base", "internal/project"}) {
    for (const auto& entry : fs::directory_iterator(top / dir)) {
      if (entry.path().extension() != ".cc" && entry.path().extension() != ".h") continue;
      std::ifstream in(entry.path());
      std::vector<std::string> lines;
      // getline drops the line feed, so one is added back to each line, including a last line that
      // had none.
      for (std::string line; std::getline(in, line);) lines.push_back(line + "\n");
      files.push_back(std::move(lines));
    }
  }
  // directory_iterator order is unspecified; sorting fixes the order of files, and so which random
  // edits each one receives.
  std::sort(files.begin(), files.end());
  return files;
}

bool HasLineFeed(const std::string& line) { return !line.empty() && line.back() == '\n'; }

// One random edit of the kind people make: change, insert, delete, duplicate or move a block,
// or add boilerplate lines that repeat often.
void RandomEdit(std::vector<std::string>& lines, std::mt19937& rng) {
  auto pick = [&](size_t n) { return n == 0 ? size_t{0} : size_t(rng() % n); };
  size_t at = pick(lines.size() + 1);
  size_t span = 1 + pick(8);
  switch (rng() % 7) {
    case 0:
      if (at < lines.size()) lines[at] = "  changed " + std::to_string(rng() % 50) + ";\n";
      break;
    case 1:
      for (size_t k = 0; k < span; ++k) {
        lines.insert(lines.begin() + at, "  int added" + std::to_string(rng() % 20) + " = 0;\n");
      }
      break;
    case 2:
      lines.erase(lines.begin() + std::min(at, lines.size()),
                  lines.begin() + std::min(at + span, lines.size()));
      break;
    case 3: {
      size_t from = pick(lines.size());
      size_t to = std::min(from + span, lines.size());
      // The block is copied out first, since inserting a vector's own range into it is not allowed
      // by the standard.
      std::vector<std::string> block(lines.begin() + from, lines.begin() + to);
      lines.insert(lines.begin() + std::min(at, lines.size()), block.begin(), block.end());
      break;
    }
    case 4: {
      size_t from = pick(lines.size());
      size_t to = std::min(from + span, lines.size());
      std::vector<std::string> block(lines.begin() + from, lines.begin() + to);
      lines.erase(lines.begin() + from, lines.begin() + to);
      // dest is clamped after the erase, which may have shortened lines below at.
      size_t dest = std::min(at, lines.size());
      lines.insert(lines.begin() + dest, block.begin(), block.end());
      break;
    }
    case 5:
      // Alternating empty and brace lines build the frequent repeated lines that the auto_junk
      // rule acts on.
      for (size_t k = 0; k < span; ++k) lines.insert(lines.begin() + at, k % 2 ? "}\n" : "\n");
      break;
    default:
      // A line without its line feed, as the last line of a file may be.
      if (at < lines.size() && HasLineFeed(lines[at])) lines[at].pop_back();
      break;
  }
}

struct Pair {
  std::vector<std::string> a, b;
  bool auto_junk;
};

std::vector<Pair> GeneratedPairs() {
  // A fixed seed gives the same pairs on every run, so a failing case number can be reproduced.
  std::mt19937 rng(20240611);
  std::vector<Pair> pairs;
  for (const auto& seed : SeedFiles()) {
    std::vector<std::vector<std::string>> history{seed};
    for (int version = 0; version < 12; ++version) {
      std::vector<std::string> next = history.back();
      int edits = 1 + int(rng() % 6);
      for (int e = 0; e < edits; ++e) RandomEdit(next, rng);
      history.push_back(std::move(next));
    }
    for (size_t v = 1; v < history.size(); ++v) {
      // Each version is compared with its predecessor, with auto_junk alternating by step; the
      // first and last versions are also compared in both modes.
      pairs.push_back({history[v - 1], history[v], v % 2 == 0});
    }
    pairs.push_back({history.front(), history.back(), false});
    pairs.push_back({history.front(), history.back(), true});
  }
  // Long repetitive files, where the frequent-line rule matters.
  for (int k = 0; k < 6; ++k) {
    std::vector<std::string> a;
    // Two lines in three are braces, about 266 of 400, far above most = 5, so with auto_junk the
    // braces never anchor.
    for (int i = 0; i < 400; ++i) a.push_back(i % 3 ? "}\n" : "v" + std::to_string(rng() % 40) + "\n");
    std::vector<std::string> b = a;
    for (int e = 0; e < 10; ++e) RandomEdit(b, rng);
    pairs.push_back({a, b, true});
    pairs.push_back({a, b, false});
  }
  return pairs;
}

Json OpcodesJson(const std::vector<Opcode>& ops) {
  Json out = Json::array();
  // Each operation becomes [tag, i1, i2, j1, j2], the shape in which the script lists difflib's
  // opcode tuples.
  for (const Opcode& op : ops) out.push_back({OpTagName(op.tag), op.i1, op.i2, op.j1, op.j2});
  return out;
}

// For each case the script gives difflib's matching blocks, opcodes, grouped opcodes with context
// 3 and a unified diff; the loop below checks each of them against the matcher.
constexpr const char* kDifflibScript = R"PY(
import difflib, json, sys
cases = json.load(open(sys.argv[1]))
out = []
for c in cases:
    m = difflib.SequenceMatcher(None, c["a"], c["b"], autojunk=c["autojunk"])
    out.append({
        "blocks": [list(b) for b in m.get_matching_blocks()],
        "opcodes": [list(o) for o in m.get_opcodes()],
        "groups": [[list(o) for o in g] for g in m.get_grouped_opcodes(3)],
        # unified_diff always applies the frequent-line rule.
        "unified": "".join(difflib.unified_diff(c["a"], c["b"], "old", "new", lineterm="\n")),
    })
json.dump(out, open(sys.argv[2], "w"))
)PY";

TEST(SequenceMatcherTest, EqualsDifflibOnFileHistories) {
  std::vector<Pair> pairs = GeneratedPairs();
  ASSERT_GT(pairs.size(), 50u);
  // A random directory name keeps concurrent runs apart; RemoveOnExit deletes it on every return,
  // including one made by a failing ASSERT.
  fs::path dir = fs::temp_directory_path() / ("tavix-matcher-" + std::to_string(std::random_device{}()));
  fs::create_directories(dir);
  struct RemoveOnExit {
    fs::path dir;
    ~RemoveOnExit() { fs::remove_all(dir); }
  } cleanup{dir};
  Json cases = Json::array();
  for (const Pair& p : pairs) cases.push_back({{"a", p.a}, {"b", p.b}, {"autojunk", p.auto_junk}});
  // The replace error handler keeps a line that is not valid UTF-8 from stopping the dump.
  std::ofstream(dir / "cases.json") << cases.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::ofstream(dir / "compare_lines.py") << kDifflibScript;
  std::string command = "python3 '" + (dir / "compare_lines.py").string() + "' '" +
                        (dir / "cases.json").string() + "' '" + (dir / "want.json").string() + "'";
  // Needs python3 on the path; a nonzero exit stops the test and prints the command.
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::stringstream text;
  text << std::ifstream(dir / "want.json").rdbuf();
  Json want = Json::parse(text.str());
  ASSERT_EQ(want.size(), pairs.size());

  for (size_t n = 0; n < pairs.size(); ++n) {
    const Pair& p = pairs[n];
    std::vector<std::string_view> a = Views(p.a), b = Views(p.b);
    SequenceMatcher matcher(a, b, p.auto_junk);
    Json blocks = Json::array();
    for (const MatchingBlock& m : matcher.MatchingBlocks()) blocks.push_back({m.a, m.b, m.size});
    Json groups = Json::array();
    for (const auto& group : matcher.GroupedOpcodes(3)) groups.push_back(OpcodesJson(group));
    ASSERT_EQ(blocks, want[n]["blocks"]) << "case " << n;
    ASSERT_EQ(OpcodesJson(matcher.Opcodes()), want[n]["opcodes"]) << "case " << n;
    ASSERT_EQ(groups, want[n]["groups"]) << "case " << n;
    // auto_junk is passed as true whatever the pair's flag, because difflib's unified_diff always
    // applies the frequent-line rule.
    ASSERT_EQ(UnifiedDiff(a, b, "old", "new", 3, true), want[n]["unified"].get<std::string>())
        << "case " << n;
  }
}

}  // namespace
}  // namespace tavix::project
