/*
 * Parses Go source with tree-sitter and answers questions from the syntax tree: whether it parsed
 * cleanly, the line of the first error, the import declarations that follow the package clause,
 * and the line where a top-level function, type, var or const is declared. GoSource owns its
 * parser and tree through Tree, and every query reads byte ranges of nodes back out of text_.
 * UnquoteGoString decodes a Go string literal into its bytes; Imports uses it for import paths.
 */
#include "internal/project/go_source.h"

#include <tree_sitter/api.h>

#include <cstring>

#include "internal/base/text.h"

extern "C" const TSLanguage* tree_sitter_go();

namespace tavix::project {

// A null member is skipped. This happens when the constructor returns before parsing.
struct GoSource::Tree {
  TSParser* parser = nullptr;
  TSTree* tree = nullptr;
  ~Tree() {
    if (tree) ts_tree_delete(tree);
    if (parser) ts_parser_delete(parser);
  }
};

namespace {

std::string_view Type(TSNode node) { return ts_node_type(node); }

std::string_view NodeText(std::string_view text, TSNode node) {
  uint32_t start = ts_node_start_byte(node);
  uint32_t end = ts_node_end_byte(node);
  // Offsets that are reversed or past the end of the text give an empty view instead of an
  // out-of-range slice.
  if (end > text.size() || start > end) return {};
  return text.substr(start, end - start);
}

bool IsErrorNode(TSNode node) { return Type(node) == "ERROR"; }

int LineOf(TSNode node) { return static_cast<int>(ts_node_start_point(node).row) + 1; }

TSNode Field(TSNode node, const char* name) {
  return ts_node_child_by_field_name(node, name, static_cast<uint32_t>(std::strlen(name)));
}

bool Broken(TSNode node) { return IsErrorNode(node) || ts_node_is_missing(node) || ts_node_has_error(node); }

// Finds the first error or missing node, depth first.
bool FirstError(TSNode node, int& line) {
  if (IsErrorNode(node) || ts_node_is_missing(node)) {
    line = LineOf(node);
    return true;
  }
  if (!ts_node_has_error(node)) return false;
  uint32_t count = ts_node_child_count(node);
  for (uint32_t i = 0; i < count; ++i) {
    if (FirstError(ts_node_child(node, i), line)) return true;
  }
  line = LineOf(node);
  return true;
}

bool AppendHex(std::string_view digits, std::string& out, bool as_rune) {
  uint32_t value = 0;
  for (char c : digits) {
    value <<= 4;
    if (c >= '0' && c <= '9') value |= c - '0';
    else if (c >= 'a' && c <= 'f') value |= c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') value |= c - 'A' + 10;
    else return false;
  }
  if (!as_rune) {
    out += static_cast<char>(value);
    return true;
  }
  if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
  AppendRune(out, value);
  return true;
}

}  // namespace

// Clears out first; on failure out keeps whatever was decoded before the bad character. A bare
// quote or newline inside an interpreted literal fails. So do a trailing backslash, an unknown
// escape, and missing or non-hex digits.
bool UnquoteGoString(std::string_view literal, std::string& out) {
  out.clear();
  if (literal.size() < 2) return false;
  if (literal.front() == '`') {
    if (literal.back() != '`') return false;
    std::string_view body = literal.substr(1, literal.size() - 2);
    // A raw literal cannot hold a backquote, so one inside means the literal ended early.
    if (body.find('`') != std::string_view::npos) return false;
    for (char c : body) {
      if (c != '\r') out += c;  // raw strings drop carriage returns
    }
    return true;
  }
  if (literal.front() != '"' || literal.back() != '"') return false;
  std::string_view body = literal.substr(1, literal.size() - 2);
  for (size_t i = 0; i < body.size();) {
    char c = body[i];
    if (c == '"' || c == '\n') return false;
    if (c != '\\') {
      out += c;
      ++i;
      continue;
    }
    if (i + 1 >= body.size()) return false;
    char e = body[i + 1];
    i += 2;
    switch (e) {
      case 'a': out += '\a'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'v': out += '\v'; break;
      case '\\': out += '\\'; break;
      case '"': out += '"'; break;
      case 'x':
        if (i + 2 > body.size() || !AppendHex(body.substr(i, 2), out, false)) return false;
        i += 2;
        break;
      case 'u':
        if (i + 4 > body.size() || !AppendHex(body.substr(i, 4), out, true)) return false;
        i += 4;
        break;
      case 'U':
        if (i + 8 > body.size() || !AppendHex(body.substr(i, 8), out, true)) return false;
        i += 8;
        break;
      default: {
        // Octal escapes take exactly three digits. For example, \101 gives 1*64+0*8+1 = 65, and
        // \777 gives 511, which is over 255 and rejected.
        if (e < '0' || e > '7' || i + 2 > body.size()) return false;
        int value = e - '0';
        for (int k = 0; k < 2; ++k) {
          char d = body[i + k];
          if (d < '0' || d > '7') return false;
          value = value * 8 + (d - '0');
        }
        if (value > 255) return false;
        out += static_cast<char>(value);
        i += 2;
      }
    }
  }
  return true;
}

GoSource::GoSource(std::string_view text) : text_(text), tree_(std::make_unique<Tree>()) {
  tree_->parser = ts_parser_new();
  if (!tree_->parser || !ts_parser_set_language(tree_->parser, tree_sitter_go())) return;
  if (text.size() > UINT32_MAX) return;
  tree_->tree = ts_parser_parse_string(tree_->parser, nullptr, text.data(),
                                       static_cast<uint32_t>(text.size()));
}

GoSource::~GoSource() = default;

bool GoSource::Valid() const {
  return tree_->tree && !ts_node_has_error(ts_tree_root_node(tree_->tree));
}

int GoSource::FirstErrorLine() const {
  if (!tree_->tree) return 1;
  int line = 0;
  FirstError(ts_tree_root_node(tree_->tree), line);
  return line;
}

// Returns false when there is no tree, when the first significant node is not a package clause, or
// when a node up to the last import is broken. An empty file also gives false. Each declaration
// keeps its byte span, and its specs are gathered from a single spec or a parenthesized list.
bool GoSource::Imports(std::vector<GoImportDecl>& out) const {
  out.clear();
  if (!tree_->tree) return false;
  TSNode root = ts_tree_root_node(tree_->tree);
  bool seen_package = false;
  uint32_t count = ts_node_child_count(root);
  for (uint32_t i = 0; i < count; ++i) {
    TSNode child = ts_node_child(root, i);
    std::string_view type = Type(child);
    // Comments and the grammar's line-break and semicolon terminators may sit between top-level
    // nodes and say nothing.
    if (type == "comment" || type == "\n" || type == ";") continue;
    // Only the package clause and the imports are read; what follows them may not even parse.
    if (seen_package && type != "import_declaration") break;
    if (Broken(child)) return false;
    if (!seen_package) {
      if (type != "package_clause") return false;
      seen_package = true;
      continue;
    }
    GoImportDecl decl;
    decl.start = ts_node_start_byte(child);
    decl.end = ts_node_end_byte(child);
    std::vector<TSNode> specs;
    uint32_t n = ts_node_named_child_count(child);
    for (uint32_t k = 0; k < n; ++k) {
      TSNode part = ts_node_named_child(child, k);
      if (Type(part) == "import_spec") {
        specs.push_back(part);
      } else if (Type(part) == "import_spec_list") {
        uint32_t m = ts_node_named_child_count(part);
        for (uint32_t s = 0; s < m; ++s) {
          TSNode spec = ts_node_named_child(part, s);
          if (Type(spec) == "import_spec") specs.push_back(spec);
        }
      }
    }
    for (TSNode spec : specs) {
      GoImportSpec item;
      TSNode path = Field(spec, "path");
      // A spec whose path does not unquote is dropped from the declaration; the declaration itself
      // is still kept.
      if (ts_node_is_null(path) || !UnquoteGoString(NodeText(text_, path), item.path)) continue;
      TSNode name = Field(spec, "name");
      if (!ts_node_is_null(name)) item.name = std::string(NodeText(text_, name));
      decl.specs.push_back(std::move(item));
    }
    out.push_back(std::move(decl));
  }
  return seen_package;
}

// Returns 0 for an unparsable source or an unknown symbol. A function reports the line where its
// declaration starts. A type, var or const reports the line of its name, which differs inside a
// parenthesized group.
int GoSource::DeclarationLine(std::string_view symbol) const {
  if (!Valid()) return 0;
  TSNode root = ts_tree_root_node(tree_->tree);
  uint32_t count = ts_node_named_child_count(root);
  for (uint32_t i = 0; i < count; ++i) {
    TSNode decl = ts_node_named_child(root, i);
    std::string_view type = Type(decl);
    if (type == "function_declaration") {
      TSNode name = Field(decl, "name");
      if (!ts_node_is_null(name) && NodeText(text_, name) == symbol) return LineOf(decl);
      continue;
    }
    if (type == "type_declaration") {
      uint32_t n = ts_node_named_child_count(decl);
      for (uint32_t k = 0; k < n; ++k) {
        TSNode spec = ts_node_named_child(decl, k);
        if (Type(spec) != "type_spec" && Type(spec) != "type_alias") continue;
        TSNode name = Field(spec, "name");
        if (!ts_node_is_null(name) && NodeText(text_, name) == symbol) return LineOf(name);
      }
      continue;
    }
    if (type != "var_declaration" && type != "const_declaration") continue;
    std::vector<TSNode> specs;
    uint32_t n = ts_node_named_child_count(decl);
    for (uint32_t k = 0; k < n; ++k) {
      TSNode part = ts_node_named_child(decl, k);
      if (Type(part) == "var_spec" || Type(part) == "const_spec") {
        specs.push_back(part);
      } else if (Type(part) == "var_spec_list") {
        uint32_t m = ts_node_named_child_count(part);
        for (uint32_t s = 0; s < m; ++s) specs.push_back(ts_node_named_child(part, s));
      }
    }
    for (TSNode spec : specs) {
      // Every identifier in the "name" field is a declared name.
      TSTreeCursor cursor = ts_tree_cursor_new(spec);
      int line = 0;
      if (ts_tree_cursor_goto_first_child(&cursor)) {
        do {
          const char* field = ts_tree_cursor_current_field_name(&cursor);
          TSNode name = ts_tree_cursor_current_node(&cursor);
          if (field && std::strcmp(field, "name") == 0 && Type(name) == "identifier" &&
              NodeText(text_, name) == symbol) {
            line = LineOf(name);
            break;
          }
        } while (ts_tree_cursor_goto_next_sibling(&cursor));
      }
      // The cursor is freed before the early return below, on both paths.
      ts_tree_cursor_delete(&cursor);
      if (line != 0) return line;
    }
  }
  return 0;
}

}  // namespace tavix::project
