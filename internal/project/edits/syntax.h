// Syntax checks of proposed file texts: Go in process, Python and JavaScript/TypeScript through
// the interpreters found on the search path. Missing or failing tools never block an edit.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/result.h"

namespace tavix::project {

struct EditPlan;
struct Change;

// A proposed text that no longer parses. Recognised through wrapping with As<SyntaxError>().
struct SyntaxError : ErrorDetail {
  std::string path;
  int line = 0;  // 1-based; 0 when the checker gives none
  std::string text;

  // "%q at line %d", or the quoted path alone without a line.
  std::string Location() const;
  // "the proposed edit introduces a syntax error in %s: %s"
  std::string Message() const;
  Error ToError() const;
};

// Checks each text change of the plan in order; the first issue becomes a SyntaxError. Moves and
// removals are not examined. A cancelled context ends the check with its error.
Status CheckSyntax(const Context& ctx, const EditPlan& plan);

// One file: the checker chosen by its extension. Returns the issue (with Path set), if any.
Result<std::optional<SyntaxError>> checkFileSyntax(const Context& ctx, const std::string& path,
                                                   const std::string& before,
                                                   const std::string& after, bool create);

// Parses a complete Go source file; the first syntax error, without a path.
std::optional<SyntaxError> goSyntax(std::string_view text);

// The absolute path of the first of names found on the search path, or empty.
std::string findSyntaxTool(const std::vector<std::string>& names);

// Runs a checker program with the change as JSON on its standard input, for at most four
// seconds, in the temporary folder with a minimal environment. Any failure means no issue.
std::optional<SyntaxError> externalSyntax(const Context& ctx, const std::string& tool,
                                          const std::vector<std::string>& arguments,
                                          const std::string& path, const std::string& before,
                                          const std::string& after, bool create);

// Runs a checker program once for several changes: their list as JSON on standard input, one
// line per change in return, [its index in the list, null or an issue]. Each file has four seconds from the previous
// answer (the first from the start), as if it ran alone; a file whose check fails, runs out of time
// or answers unreadably passes, and the files after it go to a fresh run. One verdict per change,
// in order, without paths.
std::vector<std::optional<SyntaxError>> externalSyntaxAll(const Context& ctx,
                                                          const std::string& tool,
                                                          const std::vector<std::string>& arguments,
                                                          const std::vector<const Change*>& changes);

// The embedded checker programs. Each takes one change (answering with one verdict) or a list of
// them (answering with one line per change, flushed as each is decided).
extern const char* const kPythonSyntaxChecker;
extern const char* const kJavaScriptSyntaxChecker;

}  // namespace tavix::project
