// Following imports from the best-ranked ranges to the declarations they use (Go, Python and the
// JavaScript/TypeScript family), within small fixed limits.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/platform/root.h"
#include "internal/project/reading/context_match.h"
#include "internal/project/reading/context_terms.h"

namespace tavix::project {

// One name an import makes available in the importing file.
struct importBinding {
  std::string module;  // as written: Go import path, dotted Python module, relative specifier
  std::string local;   // the name the importing file uses
  std::string symbol;  // the exported name; empty for a whole module; "default" for a default
  bool operator==(const importBinding&) const = default;
};

// One import statement: its byte range in the file and its bindings.
struct codeImport {
  size_t start = 0;
  size_t end = 0;
  std::vector<importBinding> bindings;
};

// Lower-case path → path as the scan listed it: the files the context scan read.
using ScannedFiles = TextMap<std::string>;

// The ranked files (at most eight, best first) with the declarations that the best two ranges
// use, at most eight matches in all.
std::vector<ContextMatch> expandContextImports(const Context& ctx, const platform::Root& root,
                                               const std::vector<rankedContext>& ranked,
                                               const ScannedFiles& scanned);

std::vector<codeImport> readImports(std::string_view text, std::string_view extension);
std::vector<importBinding> namedBindings(std::string_view module, std::string_view names);
std::vector<codeImport> readGoImports(std::string_view text);

// 1-based line of the declaration of symbol in a file with the given extension; 0 when none.
int declarationLine(std::string_view text, std::string_view extension, std::string_view symbol);
int goDeclarationLine(std::string_view text, std::string_view symbol);

// The part of the last element from its last "." on; empty without a ".".
std::string_view PathExtension(std::string_view path);

// Candidate files for a module imported by importer, in the order they are tried. Go needs the
// module line of go.mod, given as go_module (empty when unknown) and the scanned files.
std::vector<std::string> importCandidates(std::string_view importer, std::string_view extension,
                                          std::string_view module, std::string_view go_module,
                                          const ScannedFiles& scanned);

}  // namespace tavix::project
