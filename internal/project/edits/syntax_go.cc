// The in-process Go syntax check, on the tree-sitter Go grammar.
#include <tree_sitter/api.h>

#include <cstring>
#include <memory>

#include "internal/base/format.h"
#include "internal/project/edits/syntax.h"
#include "internal/project/edits/syntax_internal.h"

extern "C" const TSLanguage* tree_sitter_go(void);

namespace tavix::project {
namespace {

struct ParserDeleter {
  void operator()(TSParser* parser) const { ts_parser_delete(parser); }
};
struct TreeDeleter {
  void operator()(TSTree* tree) const { ts_tree_delete(tree); }
};

constexpr uint64_t kParseTimeLimitMicros = 2'000'000;

std::string_view NodeText(TSNode node, std::string_view source) {
  uint32_t start = ts_node_start_byte(node);
  uint32_t end = ts_node_end_byte(node);
  if (start >= source.size() || end <= start) return {};
  return source.substr(start, std::min<size_t>(end, source.size()) - start);
}

// Names a token the way the reader of a Go error expects: keywords and punctuation quoted,
// the end of the file and of a line by name.
std::string DescribeToken(std::string_view token) {
  if (token.empty()) return "EOF";
  if (token[0] == '\n') return "newline";
  size_t end = token.find_first_of(" \t\r\n");
  std::string_view first = token.substr(0, end);
  if (first.size() > 40) first = first.substr(0, 40);
  return Format("'%s'", first);
}

// The first node, in document order, that the parser had to invent or skip. Walks with a cursor:
// deeply nested source must not exhaust the stack.
std::optional<TSNode> FirstErrorNode(TSNode root) {
  TSTreeCursor cursor = ts_tree_cursor_new(root);
  std::optional<TSNode> found;
  while (true) {
    TSNode node = ts_tree_cursor_current_node(&cursor);
    if (ts_node_is_missing(node) || strcmp(ts_node_type(node), "ERROR") == 0) {
      found = node;
      break;
    }
    if (ts_node_has_error(node) && ts_tree_cursor_goto_first_child(&cursor)) continue;
    bool advanced = false;
    while (!(advanced = ts_tree_cursor_goto_next_sibling(&cursor))) {
      if (!ts_tree_cursor_goto_parent(&cursor)) break;
    }
    if (!advanced) break;
  }
  ts_tree_cursor_delete(&cursor);
  return found;
}

// A Go file must open with its package clause (comments aside).
std::optional<SyntaxError> MissingPackage(TSNode root, std::string_view source) {
  uint32_t count = ts_node_named_child_count(root);
  for (uint32_t i = 0; i < count; ++i) {
    TSNode child = ts_node_named_child(root, i);
    const char* type = ts_node_type(child);
    if (strcmp(type, "comment") == 0) continue;
    if (strcmp(type, "package_clause") == 0) return std::nullopt;
    SyntaxError issue;
    issue.line = static_cast<int>(ts_node_start_point(child).row) + 1;
    issue.text = Format("expected 'package', found %s", DescribeToken(NodeText(child, source)));
    return issue;
  }
  SyntaxError issue;
  issue.line = 1;
  issue.text = "expected 'package', found 'EOF'";
  return issue;
}

}  // namespace

std::optional<SyntaxError> goSyntax(std::string_view text) {
  return detail::goSyntaxWithin(text, kParseTimeLimitMicros);
}

std::optional<SyntaxError> detail::goSyntaxWithin(std::string_view text, uint64_t limitMicros) {
  std::unique_ptr<TSParser, ParserDeleter> parser(ts_parser_new());
  if (!parser || !ts_parser_set_language(parser.get(), tree_sitter_go())) return std::nullopt;
  ts_parser_set_timeout_micros(parser.get(), limitMicros);
  std::unique_ptr<TSTree, TreeDeleter> tree(ts_parser_parse_string(
      parser.get(), nullptr, text.data(), static_cast<uint32_t>(text.size())));
  if (!tree) return std::nullopt;  // the parser gave up: no verdict
  TSNode root = ts_tree_root_node(tree.get());
  if (auto node = FirstErrorNode(root)) {
    SyntaxError issue;
    issue.line = static_cast<int>(ts_node_start_point(*node).row) + 1;
    if (ts_node_is_missing(*node)) {
      uint32_t at = ts_node_start_byte(*node);
      std::string_view rest = at < text.size() ? text.substr(at) : std::string_view();
      size_t skip = rest.find_first_not_of(" \t\r");
      rest = skip == std::string_view::npos ? std::string_view() : rest.substr(skip);
      issue.text = Format("expected '%s', found %s", ts_node_type(*node), DescribeToken(rest));
    } else {
      issue.text = Format("unexpected %s", DescribeToken(NodeText(*node, text)));
    }
    return issue;
  }
  return MissingPackage(root, text);
}

}  // namespace tavix::project
