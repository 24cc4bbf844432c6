// The repair instructions: which unique lines are offered for a failed match, and which lines of
// a Python file are quoted for an indentation error.
#include <gtest/gtest.h>

#include "internal/studio/proposals/repair.h"

namespace tavix::studio {
namespace {

// Repeats text plus "\n" to-from+1 times; the bounds only count. Lines(1, 11, "hit") gives eleven
// "hit" lines.
std::string Lines(int from, int to, const std::string& text) {
  std::string out;
  for (int i = from; i <= to; ++i) out += text + "\n";
  return out;
}

TEST(RepairAnchorsTest, OffersOnlyUniqueLinesAroundTheFirstOccurrences) {
  // "hit" occurs twenty times. The first eleven sit in identical lines whose widened pairs repeat
  // too, so they yield nothing. The twelfth, "row12 hit", is unique. Occurrences 13 to 20 lie past
  // the twelve examined, so their unique lines are never offered.
  std::string hits = Lines(1, 11, "hit");
  for (int i = 12; i <= 20; ++i) hits += "row" + std::to_string(i) + " hit\n";
  struct Case {
    std::string name, content, match;
    std::vector<std::string> anchors;
  };
  // Worked cases. "a\nx\nb\nx" gives "a\nx" and "b\nx", because the bare "x" repeats. "a\nx\na\nx"
  // gives nothing, since the widened pair repeats as well. "x\ny\nx" drops the first "x", which
  // has no line before it. Spacing is ignored when finding the line, but the line is offered as
  // written. Overlapping hits of "aa" in "aaa" yield the line once. Lines over 180 bytes, matches
  // over 160 bytes, and a blank match give nothing.
  std::vector<Case> cases = {
      {"unique line", "a\nvalue = 1\nb\n", "value", {"value = 1"}},
      {"spacing differs from the real line", "def f():\n    return 1\n", " return   1 ", {"    return 1"}},
      {"repeated line widened by the line before", "a\nx\nb\nx\n", "x", {"a\nx", "b\nx"}},
      {"pair repeats too", "a\nx\na\nx\n", "x", {}},
      {"first line repeats with nothing before it", "x\ny\nx\n", "x", {"y\nx"}},
      {"match spanning lines", "one\ntwo three\nfour\n", "one\ntwo", {"one\ntwo three"}},
      {"CRLF folded in both", "a\r\nb\r\nc\r\n", "a\r\nb", {"a\nb"}},
      {"overlapping occurrences", "aaa\n", "aa", {"aaa"}},
      {"longer than 180 bytes", "k" + std::string(190, 'v') + "\n", "k", {}},
      {"match over 160 bytes", std::string(161, 'm') + "\n", std::string(161, 'm'), {}},
      {"blank match", "a\n \n", " ", {}},
      {"at most four, from the first twelve occurrences", hits, "hit", {"row12 hit"}},
      {"no more than four", "h1 q\nh2 q\nh3 q\nh4 q\nh5 q\n", "q",
       {"h1 q", "h2 q", "h3 q", "h4 q"}},
  };
  // c.name labels each failure, so a broken case is named in the output.
  for (const Case& c : cases) {
    EXPECT_EQ(repairMatchAnchors(c.content, c.match), c.anchors) << c.name;
  }
  EXPECT_TRUE(soleMatch("abc", "b"));
  // The second "aa" starts at offset 1, inside the first occurrence, and overlap still counts as
  // occurring again.
  EXPECT_FALSE(soleMatch("aaa", "aa"));
  // An empty text never counts as a sole match.
  EXPECT_FALSE(soleMatch("abc", ""));
  EXPECT_FALSE(soleMatch("abc", "d"));
}

TEST(RepairInstructionTest, MatchInstructionWithoutOptions) {
  project::EditMatchError error;
  error.path = "src/a.txt";
  error.match = std::string(161, 'm');
  // Repeated selects the "occurred more than once" wording.
  error.Repeated = true;
  const std::string base =
      "A proposed match occurred more than once in the selected text for \"src/a.txt\". Redo all "
      "requested changes using the original selections. Include enough adjacent lines to identify "
      "the intended occurrence. Copy those unchanged lines into the replacement. Include all "
      "affected files.";
  std::vector<project::Snapshot> snapshots(1);
  snapshots[0].path = "src/a.txt";
  // The only line is over 160 bytes and repeats, so no option is added and the instruction stays
  // base.
  snapshots[0].content = std::string(161, 'm') + "\n" + std::string(161, 'm');
  EXPECT_EQ(matchRepairInstruction(error, snapshots), base);
  // Paths are compared exactly: another spelling has no snapshot, hence no options.
  error.match = "m";
  snapshots[0].content = "m\n";
  snapshots[0].path = "src/A.txt";
  EXPECT_EQ(matchRepairInstruction(error, snapshots), base);
  snapshots[0].path = "src/a.txt";
  // Options are numbered from 1 and follow the base text after a newline.
  EXPECT_TRUE(matchRepairInstruction(error, snapshots).ends_with("\nOption 1 for find: \"m\""));
}

TEST(RepairInstructionTest, PythonIndentationQuotesNearbyIndentedLines) {
  project::Snapshot snapshot;
  // The uppercase ".PY" still counts as Python, as the quoted lines below show.
  snapshot.path = "pkg/tool.PY";
  snapshot.startLine = 5;
  // Lines 5 to 21 of the file; line 10 fails, so lines 8 to 19 are considered.
  std::vector<std::string> lines = {
      "    too early",                  // 5
      "    too early",                  // 6
      "    too early",                  // 7
      "    first = 1",                  // 8
      "    # a comment",                // 9
      "",                               // 10
      "    " + std::string(97, 'y'),    // 11: 101 bytes
      "\tsecond = 2\r",                 // 12: the carriage return is not part of the line
      "not_indented = 3",               // 13
      "  third = \"q\"",                // 14
      "  fourth",                       // 15
      "  fifth",                        // 16: four are already quoted
  };
  for (const std::string& line : lines) snapshot.content += line + "\n";
  project::SyntaxError error;
  error.path = "pkg/tool.PY";
  // The line and this unindent text together choose the indentation wording.
  error.line = 10;
  error.text = "unindent does not match any outer indentation level";
  EXPECT_EQ(syntaxRepairInstruction(error, {snapshot}),
            "In \"pkg/tool.PY\", the previous proposal causes an indentation error at line 10. "
            "Keep all function declarations and the indentation of their bodies unless the task "
            "changes a declaration. Redo all changes from the original source, and use the "
            "original indented body lines as matches for changes to statements: \"    first = 1\" "
            "and \"\\tsecond = 2\" and \"  third = \\\"q\\\"\" and \"  fourth\". Include all "
            "requested changes in every affected file.");

  const std::string general =
      "A local syntax check rejected the previous proposal in \"pkg/tool.PY\" at line 10. "
      "Generate the entire edit again using the original source. Match each exact line that needs "
      "to change, including its indentation. Keep surrounding declaration lines intact unless the "
      "task explicitly changes them. Include every requested change.";
  project::SyntaxError other = error;
  other.text = "invalid syntax";
  // Any other error text gets the general wording, even with a snapshot present.
  EXPECT_EQ(syntaxRepairInstruction(other, {snapshot}), general);
  EXPECT_EQ(syntaxRepairInstruction(error, {}), general);  // no snapshot to quote from

  // The extension is that of the last path element only.
  project::SyntaxError folder = error;
  folder.path = "lib.py/tool";
  folder.line = 0;
  snapshot.path = folder.path;
  EXPECT_EQ(syntaxRepairInstruction(folder, {snapshot}),
            "A local syntax check rejected the previous proposal in \"lib.py/tool\". Generate the "
            "entire edit again using the original source. Match each exact line that needs to "
            "change, including its indentation. Keep surrounding declaration lines intact unless "
            "the task explicitly changes them. Include every requested change.");
}

}  // namespace
}  // namespace tavix::studio
