// Running the launcher in the tests on Windows: through the platform's process runner, with its
// standard input given and its output and error kept apart.
#include <chrono>

#include "cmd/tavix-launcher/launcher_test_harness.h"
#include "internal/base/context.h"
#include "internal/platform/process.h"

namespace tavix::launcher::testing {

// generic_string gives the form that the tests compare the application's reported path against.
std::string Shown(const fs::path& path) { return path.generic_string(); }

std::map<std::string, std::string> TreeState(const fs::path& root) {
  std::map<std::string, std::string> state;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    std::error_code ec;
    // symlink_status describes a link itself rather than its target. An entry that cannot be
    // examined is skipped.
    fs::file_status status = fs::symlink_status(entry.path(), ec);
    if (ec) continue;
    std::string line = Format("%d %d", static_cast<int64_t>(status.type()),
                              static_cast<int64_t>(status.permissions()));
    // Size and write time are added only for regular files, so the line for a folder or link is
    // its type and permissions alone.
    if (status.type() == fs::file_type::regular) {
      line += Format(" %d %d", static_cast<int64_t>(fs::file_size(entry.path(), ec)),
                     static_cast<int64_t>(
                         fs::last_write_time(entry.path(), ec).time_since_epoch().count()));
    }
    state[entry.path().string()] = line;
  }
  return state;
}

std::vector<std::string> LaunchEnvironment(const std::string& app_mode,
                                           const std::string& fault_point) {
  std::vector<std::string> env;
  for (const std::string& entry : platform::CurrentEnvironment()) {
    if (entry.rfind("DISPLAY=", 0) == 0 || entry.rfind("WAYLAND_DISPLAY=", 0) == 0 ||
        entry.rfind("TAVIX_TEST_APP_MODE=", 0) == 0 || entry.rfind("TAVIX_FAULT_POINT=", 0) == 0) {
      continue;
    }
    env.push_back(entry);
  }
  if (!app_mode.empty()) env.push_back("TAVIX_TEST_APP_MODE=" + app_mode);
  if (!fault_point.empty()) env.push_back("TAVIX_FAULT_POINT=" + fault_point);
  return env;
}

LaunchResult RunProgram(const fs::path& program, const fs::path&, const LaunchOptions& options) {
  LaunchResult result;
  // This runner can neither stop nor signal the launcher, so either option fails the test at once.
  if (options.signal_when_ready != 0 || !options.fault_point.empty()) {
    ADD_FAILURE() << "signals and fault points are for the Linux tests";
    return result;
  }
  platform::ProcessSpec spec;
  spec.program = program.string();
  spec.args = options.args;
  // No fault point is passed, since any requested one was refused above.
  spec.env = LaunchEnvironment(options.app_mode);
  spec.stdinData = options.input;
  spec.stderrMode = platform::ProcessSpec::Stderr::kSeparate;
  // 64 << 20 is 64 MiB of kept output. The launcher gets two minutes before it counts as timed
  // out.
  spec.outputCap = 64 << 20;
  spec.timeout = std::chrono::minutes(2);
  Result<platform::ProcessResult> ran = platform::RunProcess(Context::Background(), spec);
  if (!ran.ok()) {
    ADD_FAILURE() << "could not start " << program << ": " << ran.error().Message();
    return result;
  }
  // A timeout fails the test, but the exit code and output are still reported.
  if (ran->timedOut) ADD_FAILURE() << "the launcher did not finish";
  result.exitCode = ran->exitCode;
  result.out = ran->output;
  result.err = ran->errorOutput;
  return result;
}

}  // namespace tavix::launcher::testing
