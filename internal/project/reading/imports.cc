/*
 * Follows imports from the best-ranked context ranges to the declarations they use, within fixed
 * caps on time, file reads and results. readImports turns a Go, Python or script file into import
 * statements with byte ranges and bindings. importCandidates maps a module specifier to the files
 * to try, in order, and declarationLine finds the symbol's line in one of them. contextImports
 * carries one expansion's deadline, its read count and a cache of snapshots keyed by lower-cased
 * path, which related, follow and goModule all share. expandContextImports seeds from the first
 * two results, follows two levels of imports and then fills any remaining room with the other
 * ranked files.
 */
#include "internal/project/reading/imports.h"

#include <re2/re2.h>

#include <algorithm>
#include <unordered_set>

#include "internal/base/text.h"
#include "internal/project/go_source.h"
#include "internal/project/limits.h"
#include "internal/project/paths.h"
#include "internal/project/snapshot.h"

namespace tavix::project {
namespace {

// The deadline wraps the caller's context, so whichever ends first stops the expansion.
constexpr auto kExpansionTimeout = std::chrono::seconds(2);
// Counts only uncached reads, across the whole expansion and not per seed.
constexpr int kMaxFileReads = 24;
constexpr size_t kMaxSeeds = 2;
constexpr int kMaxLevels = 2;
// Counts follow calls per seed whether they hit or miss.
constexpr int kMaxAttemptsPerSeed = 24;
constexpr size_t kMaxRelatedPerSeed = 4;
constexpr size_t kMaxMatches = 8;
// Applies to Python and script files; Go imports go through GoSource uncapped.
constexpr size_t kMaxImportsPerFile = 128;
// Lines kept on each side of a declaration in a match's range.
constexpr int kDeclarationWindow = 6;

// Order matters: importCandidates tries these suffixes in this order, so an extensionless
// specifier finds a .js file before a .ts one.
const std::string_view kScriptExtensions[] = {".js", ".ts", ".jsx", ".tsx",
                                              ".mjs", ".mts", ".cjs", ".cts"};

bool IsScriptExtension(std::string_view extension) {
  return std::find(std::begin(kScriptExtensions), std::end(kScriptExtensions), extension) !=
         std::end(kScriptExtensions);
}

// Errors are not logged because FirstMatchLine compiles patterns built from symbols and treats a
// failed compile as no match; 64 << 20 allows 64 MiB per pattern.
RE2::Options PatternOptions() {
  RE2::Options options;
  options.set_log_errors(false);
  options.set_max_mem(64 << 20);
  return options;
}

const RE2& GoModuleLine() {
  // Captures the first token after a line-starting module keyword; goModule strips surrounding
  // quotes afterwards.
  static const RE2 re(R"((?m)^module[ \t]+([^ \t\r\n]+))", PatternOptions());
  return re;
}
const RE2& PythonFromImport() {
  // Group 1 is the dotted module with any leading dots, group 2 a parenthesized name list that may
  // span lines, and group 3 a one-line list; only one of 2 and 3 takes part. Plain import
  // statements do not match.
  static const RE2 re(
      R"((?m)^[ \t]*from[ \t]+([.\w]+)[ \t]+import[ \t]+(?:\(([\w, \t\r\n]+)\)|([\w, \t]+)))",
      PatternOptions());
  return re;
}
const RE2& ScriptImport() {
  // Group 1 is the import clause: an optional default name plus a braced list of up to 1000
  // characters, or up to 500 characters on one line. Group 2 is the specifier, which must start
  // with '.', so package imports and imports without from are skipped.
  static const RE2 re(
      R"((?m)^[ \t]*import[ \t]+(?:type[ \t]+)?((?:[\w$]+,[ \t]*)?\{[^};]{1,1000}\}|[^\r\n;]{1,500}?)[ \t\r\n]+from[ \t]+["'](\.[^"'\r\n]+)["'])",
      PatternOptions());
  return re;
}
const RE2& IdentifierPattern() {
  static const RE2 re(R"([A-Za-z_$][A-Za-z0-9_$]*)", PatternOptions());
  return re;
}
const RE2& MemberAccess() {
  // Group 1 is the object and group 2 the member, as in util.format.
  static const RE2 re(R"(([A-Za-z_$][A-Za-z0-9_$]*)[ \t]*\.[ \t]*([A-Za-z_$][A-Za-z0-9_$]*))",
                      PatternOptions());
  return re;
}

// Calls fn with the groups of each leftmost, non-overlapping match, up to max matches.
template <class Fn>
void EachMatch(const RE2& re, std::string_view text, size_t max, Fn&& fn) {
  // Slot 0 holds the whole match and the rest hold the capturing groups.
  const int groups = re.NumberOfCapturingGroups() + 1;
  std::vector<re2::StringPiece> found(groups);
  re2::StringPiece input(text.data(), text.size());
  size_t pos = 0;
  size_t count = 0;
  while (count < max && pos <= text.size() &&
         re.Match(input, pos, text.size(), RE2::UNANCHORED, found.data(), groups)) {
    ++count;
    fn(found);
    size_t end = static_cast<size_t>(found[0].data() - text.data()) + found[0].size();
    // An empty match would be found again at the same place, so the search moves one byte past it.
    pos = found[0].empty() ? end + 1 : end;
  }
}

std::string_view Group(const std::vector<re2::StringPiece>& found, int i) {
  // An optional group that took no part has null data and reads as empty.
  if (!found[i].data()) return {};
  return std::string_view(found[i].data(), found[i].size());
}

size_t Offset(std::string_view text, const re2::StringPiece& piece) {
  return static_cast<size_t>(piece.data() - text.data());
}

int LineOfOffset(std::string_view text, size_t offset) {
  return static_cast<int>(std::count(text.begin(), text.begin() + offset, '\n')) + 1;
}

// The text of the 1-based line, without its line feed.
std::string_view LineAt(std::string_view text, int line) {
  size_t offset = 0;
  for (int n = 1; n < line; ++n) {
    size_t feed = text.find('\n', offset);
    // A line past the end yields an empty view.
    if (feed == std::string_view::npos) return {};
    offset = feed + 1;
  }
  // On the last line find gives npos, and substr clamps the length to the rest of text.
  return text.substr(offset, text.find('\n', offset) - offset);
}

int FirstMatchLine(const std::string& pattern, std::string_view text) {
  // Compiled on each call because the pattern embeds the symbol; an invalid pattern or no match
  // gives 0, which 1-based line numbers leave free.
  RE2 re(pattern, PatternOptions());
  if (!re.ok()) return 0;
  re2::StringPiece found;
  if (!re.Match(re2::StringPiece(text.data(), text.size()), 0, text.size(), RE2::UNANCHORED,
                &found, 1)) {
    return 0;
  }
  return LineOfOffset(text, Offset(text, found));
}

// The state of one expansion: its deadline, the files read so far and what the result holds.
class contextImports {
 public:
  contextImports(const Context& ctx, const platform::Root& root, const ScannedFiles& scanned)
      : ctx_(ctx), root_(root), scanned_(scanned) {}

  const Snapshot& read(std::string_view path);
  std::vector<ContextMatch> related(const ContextMatch& match,
                                    const std::unordered_set<std::string>& result_paths);

 private:
  std::optional<ContextMatch> follow(const std::string& importer, std::string_view extension,
                                     const std::string& module, const std::string& symbol,
                                     const std::unordered_set<std::string>& result_paths);
  std::string goModule();

  const Context& ctx_;
  const platform::Root& root_;
  const ScannedFiles& scanned_;
  // Keyed by lower-cased path. It also holds failed reads as snapshots with only the path set, so
  // a file is read at most once per expansion.
  TextMap<Snapshot> cache_;
  // Counts uncached reads against kMaxFileReads.
  int reads_ = 0;
  // Empty snapshot returned for unlisted files, after the deadline and once the read budget is
  // spent; callers treat empty content as nothing to follow.
  Snapshot none_;
};

// Returns the cached snapshot, or reads a scanned file once; files not in the scan are never read.
const Snapshot& contextImports::read(std::string_view path) {
  std::string lower = ToLower(path);
  auto cached = cache_.find(lower);
  if (cached != cache_.end()) return cached->second;
  auto listed = scanned_.find(lower);
  // These refusals are not cached, so asking again after a refusal gives none_ again.
  if (listed == scanned_.end() || ctx_.Done() || reads_ >= kMaxFileReads) return none_;
  ++reads_;
  Result<Snapshot> snapshot = readSource(root_, listed->second, kMaxCompareBytes);
  Snapshot value;
  if (snapshot.ok()) {
    value = std::move(*snapshot);
  } else {
    value.path = listed->second;
  }
  return cache_.emplace(std::move(lower), std::move(value)).first->second;
}

// Reads go.mod at the root through read, so it costs one read per expansion and is then cached. No
// module line gives an empty string, which makes importCandidates return nothing for Go.
std::string contextImports::goModule() {
  const Snapshot& mod = read("go.mod");
  std::string module;
  re2::StringPiece found[2];
  std::string_view text = mod.content;
  if (!GoModuleLine().Match(re2::StringPiece(text.data(), text.size()), 0, text.size(),
                            RE2::UNANCHORED, found, 2)) {
    return "";
  }
  module.assign(found[1].data(), found[1].size());
  // A module path written in double quotes loses them.
  if (module.size() >= 2 && module.front() == '"' && module.back() == '"') {
    module = module.substr(1, module.size() - 2);
  }
  return module;
}

// Tries the candidate files in order and returns the first that declares symbol, with a range of
// up to six lines on each side of the declaration.
std::optional<ContextMatch> contextImports::follow(
    const std::string& importer, std::string_view extension, const std::string& module,
    const std::string& symbol, const std::unordered_set<std::string>& result_paths) {
  // goModule hits the cache after its first call, so calling it on each follow costs no further
  // read.
  std::string go_module = extension == ".go" ? goModule() : "";
  for (const std::string& candidate :
       importCandidates(importer, extension, module, go_module, scanned_)) {
    if (ctx_.Done()) return std::nullopt;
    std::string lower = ToLower(candidate);
    // Files already in the result and the importer itself are never returned.
    if (result_paths.count(lower) || SamePath(candidate, importer)) continue;
    const Snapshot& file = read(candidate);
    // Empty content covers files that are unscanned, unreadable or refused by the read budget.
    if (file.content.empty()) continue;
    int line = declarationLine(file.content, PathExtension(candidate), symbol);
    if (line == 0) continue;
    int count = lineCount(file.content);
    Result<Snapshot> cut = file.excerpt(std::max(line - kDeclarationWindow, 1),
                                        std::min(line + kDeclarationWindow, count));
    // When the wider excerpt fails, as it does for very long lines, the declaration line alone is
    // tried; if that fails too, the candidate is skipped.
    if (!cut.ok()) cut = file.excerpt(line, line);
    if (!cut.ok()) continue;
    ContextMatch match;
    // read gave non-empty content, so the path is in the scan and this lookup succeeds; the match
    // takes the scan's spelling.
    match.path = scanned_.find(lower)->second;
    match.line = line;
    match.snippet = HeadSnippet(LineAt(file.content, line));
    // Selectable only when the whole file fits within kMaxSourceBytes.
    match.selectable = file.content.size() <= kMaxSourceBytes;
    match.startLine = cut->startLine;
    match.endLine = cut->endLine;
    match.importedBy = importer;
    match.symbol = symbol;
    return match;
  }
  return std::nullopt;
}

// Finds up to four declarations in other files that the seed's line range uses through its file's
// imports, with at most one match per file.
std::vector<ContextMatch> contextImports::related(
    const ContextMatch& match, const std::unordered_set<std::string>& result_paths) {
  std::vector<ContextMatch> found;
  std::string_view extension = PathExtension(match.path);
  // Only Go, Python and script files have imports that this code reads.
  if (extension != ".go" && extension != ".py" && !IsScriptExtension(extension)) return found;
  const Snapshot& file = read(match.path);
  // The seed's own line range; its start and end are byte offsets into the file content.
  Result<Snapshot> range = file.excerpt(match.startLine, match.endLine);
  if (!range.ok()) return found;
  // Imports are read from the whole file, so a range below the import block still sees them.
  std::vector<codeImport> imports = readImports(file.content, extension);
  if (imports.empty()) return found;

  // Import statements inside the range do not count as uses of what they import.
  std::string blanked = range->content;
  // Only the overlap between each import and the range is blanked, with offsets shifted by
  // range->start.
  for (const codeImport& imp : imports) {
    size_t from = std::max(imp.start, range->start);
    size_t to = std::min(imp.end, range->end);
    for (size_t k = from; k < to; ++k) blanked[k - range->start] = ' ';
  }
  std::unordered_set<std::string> identifiers;
  // Every identifier and every object.member pair left in the range counts as a use.
  EachMatch(IdentifierPattern(), blanked, SIZE_MAX,
            [&](const auto& g) { identifiers.emplace(Group(g, 0)); });
  std::vector<std::pair<std::string, std::string>> accesses;
  EachMatch(MemberAccess(), blanked, SIZE_MAX, [&](const auto& g) {
    accesses.emplace_back(std::string(Group(g, 1)), std::string(Group(g, 2)));
  });

  int attempts = 0;
  for (const codeImport& imp : imports) {
    for (const importBinding& binding : imp.bindings) {
      std::vector<std::string> symbols;
      // A named binding is followed when its local name is used. A whole-module binding, which
      // every Go import is, is followed once for each member accessed on its local name.
      if (!binding.symbol.empty()) {
        if (identifiers.count(binding.local)) symbols.push_back(binding.symbol);
      } else {
        for (const auto& [object, member] : accesses) {
          if (object == binding.local) symbols.push_back(member);
        }
      }
      for (const std::string& symbol : symbols) {
        // With this cap a seed never makes more than 24 follow calls, hit or miss.
        if (attempts >= kMaxAttemptsPerSeed || ctx_.Done()) return found;
        std::optional<ContextMatch> hit =
            follow(match.path, extension, binding.module, symbol, result_paths);
        ++attempts;
        if (!hit) continue;
        // A second symbol declared in a file already found is dropped.
        bool seen = std::any_of(found.begin(), found.end(),
                                [&](const ContextMatch& m) { return SamePath(m.path, hit->path); });
        if (seen) continue;
        found.push_back(std::move(*hit));
        if (found.size() >= kMaxRelatedPerSeed) return found;
      }
    }
  }
  return found;
}

}  // namespace

// Only the last element is looked at: a.b/c has no extension and x.tar.gz gives .gz.
std::string_view PathExtension(std::string_view path) {
  std::string_view base = BaseName(path);
  size_t dot = base.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : base.substr(dot);
}

// Splits names at commas and each part at whitespace. A leading type is dropped when more follows,
// one field binds a name to itself, x as y binds local y to symbol x, and anything else, such as
// an empty part, is skipped.
std::vector<importBinding> namedBindings(std::string_view module, std::string_view names) {
  std::vector<importBinding> out;
  while (true) {
    size_t comma = names.find(',');
    std::vector<std::string_view> fields = Fields(names.substr(0, comma));
    if (fields.size() > 1 && fields.front() == "type") fields.erase(fields.begin());
    if (fields.size() == 1) {
      out.push_back({std::string(module), std::string(fields[0]), std::string(fields[0])});
    } else if (fields.size() == 3 && fields[1] == "as") {
      out.push_back({std::string(module), std::string(fields[2]), std::string(fields[0])});
    }
    if (comma == std::string_view::npos) break;
    names.remove_prefix(comma + 1);
  }
  return out;
}

// GoSource parses the import section; when that fails, nothing is returned.
std::vector<codeImport> readGoImports(std::string_view text) {
  std::vector<codeImport> out;
  GoSource source(text);
  std::vector<GoImportDecl> decls;
  if (!source.Imports(decls)) return out;
  for (const GoImportDecl& decl : decls) {
    codeImport imp{decl.start, decl.end, {}};
    for (const GoImportSpec& spec : decl.specs) {
      // Without an alias the local name is the path's last element, so shop/api binds api. Dot and
      // blank imports give no qualifier to look for and are skipped.
      std::string local = spec.name.empty() ? std::string(BaseName(spec.path)) : spec.name;
      if (local == "." || local == "_") continue;
      // The symbol stays empty, so related follows member accesses on the local name.
      imp.bindings.push_back({spec.path, local, ""});
    }
    out.push_back(std::move(imp));
  }
  return out;
}

std::vector<codeImport> readImports(std::string_view text, std::string_view extension) {
  if (extension == ".go") return readGoImports(text);
  std::vector<codeImport> out;
  if (extension == ".py") {
    // Only one of groups 2 and 3 takes part, so appending both yields the name list.
    EachMatch(PythonFromImport(), text, kMaxImportsPerFile, [&](const auto& g) {
      std::string names(Group(g, 2));
      names += Group(g, 3);
      size_t start = Offset(text, g[0]);
      out.push_back({start, start + g[0].size(), namedBindings(Group(g, 1), names)});
    });
    return out;
  }
  // Bindings inside braces come first, then a default or namespace binding taken from the text
  // before the brace.
  EachMatch(ScriptImport(), text, kMaxImportsPerFile, [&](const auto& g) {
    std::string_view module = Group(g, 2);
    std::string_view clause = TrimSpace(Group(g, 1));
    std::vector<importBinding> bindings;
    std::string_view before = clause;
    size_t brace = clause.find('{');
    if (brace != std::string_view::npos) {
      std::string_view inside = clause.substr(brace + 1);
      if (!inside.empty() && inside.back() == '}') inside.remove_suffix(1);
      bindings = namedBindings(module, inside);
      before = clause.substr(0, brace);
    }
    before = TrimSpace(before);
    // In Def, { a } the text before the brace is Def followed by a comma, which is dropped.
    if (!before.empty() && before.back() == ',') before.remove_suffix(1);
    std::vector<std::string_view> fields = Fields(before);
    // * as util binds the whole module to util; a single name is a default import.
    if (fields.size() == 3 && fields[0] == "*" && fields[1] == "as") {
      bindings.push_back({std::string(module), std::string(fields[2]), ""});
    } else if (fields.size() == 1) {
      bindings.push_back({std::string(module), std::string(fields[0]), "default"});
    }
    size_t start = Offset(text, g[0]);
    out.push_back({start, start + g[0].size(), std::move(bindings)});
  });
  return out;
}

int goDeclarationLine(std::string_view text, std::string_view symbol) {
  return GoSource(text).DeclarationLine(symbol);
}

int declarationLine(std::string_view text, std::string_view extension, std::string_view symbol) {
  if (extension == ".go") return goDeclarationLine(text, symbol);
  // QuoteMeta makes the symbol literal, so a name containing $ matches as written.
  const std::string quoted = RE2::QuoteMeta(re2::StringPiece(symbol.data(), symbol.size()));
  // Python: a def, async def or class at column 0, or a top-level assignment with an optional
  // annotation; nested declarations are indented and never match.
  if (extension == ".py") {
    return FirstMatchLine("(?m)^(?:(?:async[ \\t]+)?def[ \\t]+|class[ \\t]+)" + quoted + "\\b|^" +
                              quoted + "[ \\t]*(?::[^\\r\\n=]+)?=",
                          text);
  }
  if (IsScriptExtension(extension)) {
    // A default import looks for the export default line.
    if (symbol == "default") return FirstMatchLine("(?m)^[ \\t]*export[ \\t]+default\\b", text);
    // The name must be followed by a non-identifier character or the line end, so fetch does not
    // match fetchOrders.
    return FirstMatchLine(
        "(?m)^[ \\t]*(?:export[ \\t]+)?(?:async[ \\t]+)?"
        "(?:function|class|const|let|var|type|interface|enum)[ \\t]+" +
            quoted + "(?:[^\\w$]|$)",
        text);
  }
  return 0;
}

std::vector<std::string> importCandidates(std::string_view importer, std::string_view extension,
                                          std::string_view module, std::string_view go_module,
                                          const ScannedFiles& scanned) {
  std::vector<std::string> out;
  const std::string_view dir = DirName(importer);
  if (extension == ".go") {
    // Without a module line, no import path can be mapped to a directory.
    if (go_module.empty()) return out;
    std::string package_dir;
    // The module itself is the root directory, and a path below it at a '/' is a subdirectory;
    // shopping/x is not under shop.
    if (module == go_module) {
      package_dir = ".";
    } else if (HasPrefix(module, go_module) && module.size() > go_module.size() &&
               module[go_module.size()] == '/') {
      package_dir = std::string(module.substr(go_module.size() + 1));
    } else {
      return out;
    }
    const std::string wanted = ToLower(package_dir);
    // Takes every non-test Go file directly in that directory, matched case-insensitively and
    // sorted by spelling.
    for (const auto& [lower, path] : scanned) {
      if (ToLower(DirName(path)) != wanted) continue;
      if (!HasSuffix(path, ".go") || HasSuffix(path, "_test.go")) continue;
      out.push_back(path);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  if (extension == ".py") {
    size_t dots = 0;
    while (dots < module.size() && module[dots] == '.') ++dots;
    std::string rest(module.substr(dots));
    std::replace(rest.begin(), rest.end(), '.', '/');
    std::string base;
    // With no dots the path starts at the root, so shop.models gives shop/models. One dot means
    // the importer's directory and each further dot adds ../, so ..core.db from pkg/sub gives
    // pkg/core/db.
    if (dots == 0) {
      base = CleanPath(rest);
    } else {
      std::string up;
      for (size_t k = 1; k < dots; ++k) up += "../";
      base = JoinPath(dir, up + rest);
    }
    // The module file is tried before the package's __init__.py.
    out.push_back(base + ".py");
    out.push_back(JoinPath(base, "__init__.py"));
    return out;
  }
  // Script specifiers are relative to the importer's directory, and the path as written is tried
  // first.
  const std::string p = JoinPath(dir, module);
  out.push_back(p);
  std::string_view ext = PathExtension(p);
  // With no extension, each script extension is tried as a file and as an index file, in table
  // order.
  if (ext.empty()) {
    for (std::string_view e : kScriptExtensions) {
      out.push_back(p + std::string(e));
      out.push_back(JoinPath(p, "index" + std::string(e)));
    }
  } else if (ext == ".js" || ext == ".cjs" || ext == ".jsx" || ext == ".mjs") {
    std::string stem = p.substr(0, p.size() - ext.size());
    for (std::string_view e : {".ts", ".tsx", ".mts", ".cts"}) out.push_back(stem + std::string(e));
  }
  return out;
}

std::vector<ContextMatch> expandContextImports(const Context& ctx, const platform::Root& root,
                                               const std::vector<rankedContext>& ranked,
                                               const ScannedFiles& scanned) {
  // All reads and follows run under this derived deadline, and cancel releases it at the end.
  auto [expansion_ctx, cancel] = WithTimeout(ctx, kExpansionTimeout);
  contextImports imports(expansion_ctx, root, scanned);
  std::vector<ContextMatch> result;
  std::unordered_set<std::string> paths;
  // Adds a match unless the result is full or its lower-cased path is already there, and returns
  // whether it was added.
  auto add = [&](const ContextMatch& match) {
    if (result.size() >= kMaxMatches || !paths.insert(ToLower(match.path)).second) return false;
    result.push_back(match);
    return true;
  };

  // The first two ranked entries and every explicit path go in first, in ranked order.
  for (size_t i = 0; i < ranked.size(); ++i) {
    if (i < 2 || ranked[i].explicitPath) add(ranked[i].match);
  }
  // The first two results are the seeds.
  std::vector<ContextMatch> seeds(result.begin(),
                                  result.begin() + std::min(kMaxSeeds, result.size()));
  // Each level follows the matches the previous level added. It stops after two levels, when
  // nothing new was added, or when the result is full.
  for (int level = 0; level < kMaxLevels && !seeds.empty() && result.size() < kMaxMatches;
       ++level) {
    std::vector<ContextMatch> added;
    for (const ContextMatch& seed : seeds) {
      // paths holds every result so far, so follow skips files already in it.
      for (const ContextMatch& match : imports.related(seed, paths)) {
        if (add(match)) added.push_back(match);
      }
    }
    seeds = std::move(added);
  }
  // The remaining ranked entries fill any room left, in ranked order; add drops duplicates and
  // overflow.
  for (const rankedContext& r : ranked) add(r.match);
  cancel();
  return result;
}

}  // namespace tavix::project
