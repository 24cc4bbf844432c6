// The checker programs run by python3/python and node. Each reads {"path", "before", "after",
// "create"} as JSON on standard input and prints null or {"line", "text"}; given a list of such
// objects it prints one line per entry, [its index in the list, null or {"line", "text"}], each
// flushed as soon as it is decided. In the list form a check that fails answers {"failed": ...}
// for its file (which then passes) and goes on.
#include "internal/project/edits/syntax.h"

namespace tavix::project {

// Compiles the text as a module without inheriting compiler options. An error that the old text
// shares is not held against the change.
const char* const kPythonSyntaxChecker = R"PY(
import json, sys

def check(text):
    try:
        compile(text.encode("utf-8"), "<tavix>", "exec", dont_inherit=True)
    except SyntaxError as err:
        return {"line": err.lineno or 0, "text": str(err.msg)[:240]}
    return None

def verdict(change):
    issue = check(change["after"])
    if issue is not None and not change.get("create") and check(change["before"]) is not None:
        issue = None
    return issue

given = json.loads(sys.stdin.buffer.read().decode("utf-8"))
if isinstance(given, list):
    for index, change in enumerate(given):
        try:
            answer = json.dumps([index, verdict(change)])
        except Exception as err:
            answer = json.dumps([index, {"failed": type(err).__name__}])
        sys.stdout.write(answer + "\n")
        sys.stdout.flush()
else:
    sys.stdout.write(json.dumps(verdict(given)) + "\n")
)PY";

// A check gives no issue (null), an issue ({text}) or undecided (undefined): TypeScript needs the
// runtime's type stripping, modules need the source-text module compiler; what cannot be decided
// passes.
const char* const kJavaScriptSyntaxChecker = R"JS(
const fs = require("fs");
const vm = require("vm");
const nodeModule = require("module");

const clip = (text) => Array.from(String(text)).slice(0, 240).join("");

function check(text, kind) {
  if (kind.endsWith("ts")) {
    if (typeof nodeModule.stripTypeScriptTypes !== "function") return undefined;
    try {
      text = nodeModule.stripTypeScriptTypes(text, { mode: "transform" });
    } catch (err) {
      if (err && err.code === "ERR_INVALID_TYPESCRIPT_SYNTAX") return { text: "invalid TypeScript syntax" };
      return undefined;
    }
  }
  const commonJS = kind === "cjs" || kind === "cts";
  if (!commonJS) {
    if (typeof vm.SourceTextModule !== "function") return undefined;
    try {
      new vm.SourceTextModule(text);
      return null;
    } catch (err) {
      if (kind === "mjs" || kind === "mts") return { text: clip(err && err.message) };
    }
  }
  let body = text;
  if (body.startsWith("\ufeff")) body = body.slice(1);
  if (body.startsWith("#!")) {
    const end = body.indexOf("\n");
    body = end < 0 ? "" : body.slice(end);
  }
  try {
    new vm.Script("(function (exports, require, module, __filename, __dirname) { " + body + "\n});");
    return null;
  } catch (err) {
    return { text: clip(err && err.message) };
  }
}

function verdict(change) {
  const parts = String(change.path).split(".");
  const kind = parts[parts.length - 1].toLowerCase();
  let issue = check(change.after, kind);
  if (issue && !change.create && check(change.before, kind) !== null) issue = null;
  return issue === undefined ? null : issue;
}

const given = JSON.parse(fs.readFileSync(0, "utf8"));
if (Array.isArray(given)) {
  for (const [index, change] of given.entries()) {
    let answer;
    try {
      answer = JSON.stringify([index, verdict(change)]);
    } catch (err) {
      answer = JSON.stringify([index, { failed: String(err && err.name) }]);
    }
    fs.writeSync(1, answer + "\n");
  }
} else {
  process.stdout.write(JSON.stringify(verdict(given)) + "\n");
}
)JS";

}  // namespace tavix::project
