#include "internal/project/verify/profiles.h"

#include <map>

namespace tavix::project {
namespace {

// Discovers unittest tests in "tests" when that folder exists, else in the project's top.
constexpr std::string_view kPythonTestScript =
    "import os,sys,unittest\n"
    "start='tests' if os.path.isdir('tests') else '.'\n"
    "suite=unittest.defaultTestLoader.discover(start)\n"
    "if suite.countTestCases()==0:\n"
    " print('No Python unittest tests discovered.',file=sys.stderr)\n"
    " sys.exit(2)\n"
    "result=unittest.TextTestRunner(verbosity=2).run(suite)\n"
    "sys.exit(0 if result.wasSuccessful() else 1)\n";

// The run's summary event (the one naming no file) decides the exit code. Runtimes without that
// event decide from the pass and fail events when the report ends. Older runtimes also take the
// command line's paths as the files to test, which would be this script itself: without them
// every runtime discovers the test files in the working folder.
constexpr std::string_view kNodeTestScript =
    "process.argv.length=1;\n"
    "const{run}=require('node:test'),{tap}=require('node:test/reporters');\n"
    "process.exitCode=2;let passed=0,failed=0,decided=false;\n"
    "const decide=(ok,count)=>{decided=true;if(!ok)process.exitCode=1;"
    "else if(count>0)process.exitCode=0;"
    "else console.error('No Node tests passed. Add a runnable test before approving an edit.')};\n"
    "const stream=run({concurrency:1});\n"
    "stream.on('test:pass',e=>{if(!e.details||e.details.type!=='suite')passed++});\n"
    "stream.on('test:fail',()=>failed++);\n"
    "stream.on('test:summary',e=>{if(e.file===undefined)decide(e.success,e.counts.passed)});\n"
    "stream.on('end',()=>{if(!decided)decide(failed===0,passed)});\n"
    "stream.compose(tap).pipe(process.stdout);";

// Writes the node script given as $1 into /tmp and runs it.
constexpr std::string_view kNodeWrapper =
    "printf '%s\\n' \"$1\" >/tmp/tavix-node-test.cjs && "
    "exec /usr/local/bin/node /tmp/tavix-node-test.cjs";

// Runs the project's test script only when the mounted dependencies were prepared for the key
// given as $1.
constexpr std::string_view kNPMTestScript =
    "ready=$(cat /workspace/node_modules/.tavix-npm-ready 2>/dev/null)\n"
    "if [ \"$ready\" != \"$1\" ]; then\n"
    "  echo 'Run tavix prepare npm for the current package lock and Docker image.' >&2\n"
    "  exit 2\n"
    "fi\n"
    "exec /usr/local/bin/npm --offline --ignore-scripts test\n";

const std::map<std::string, verificationProfile, std::less<>>& profileTable() {
  static const auto* table = new std::map<std::string, verificationProfile, std::less<>>{
      {"python",
       {.image = "python:3.13-slim",
        .command = {"/usr/local/bin/python", "-B", "-c", std::string(kPythonTestScript)}}},
      {"go",
       {.image = "golang:1.26.5-bookworm",
        .env = {"GOPATH=/tmp/go", "GOCACHE=/tmp/go-cache", "GOPROXY=off", "GOSUMDB=off",
                "GOTOOLCHAIN=local", "GOMAXPROCS=1"},
        .command = {"/usr/local/go/bin/go", "test", "./..."},
        .executableTmp = true}},
      {"node",
       {.image = "node:24-bookworm-slim",
        .command = {"/bin/sh", "-c", std::string(kNodeWrapper), "tavix-node-test",
                    std::string(kNodeTestScript)}}},
      {"npm",
       {.image = "node:24-bookworm-slim",
        .env = {"CI=true", "NO_COLOR=1", "npm_config_cache=/tmp/npm-cache"}}},
  };
  return *table;
}

}  // namespace

std::optional<verificationProfile> lookupProfile(std::string_view name) {
  const auto& table = profileTable();
  auto found = table.find(name);
  if (found == table.end()) return std::nullopt;
  return found->second;
}

std::string_view npmTestScript() { return kNPMTestScript; }

}  // namespace tavix::project
