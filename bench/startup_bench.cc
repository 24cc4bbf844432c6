// Start-up of the browser shell: process start to the first answered State, and the resident
// memory of the idle back end.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <fstream>
#include <regex>
#include <string>

#include "internal/platform/child_linux.h"

namespace {

using namespace std::chrono_literals;

// Resident set of a process in bytes, from the kernel's status file.
long ResidentBytes(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // The line looks like "VmRSS:   20480 kB": stol skips the spaces after the six-character label
    // and stops at " kB", and the kilobytes are multiplied by 1024, giving 20971520 here. When no
    // such line is found, the result is -1.
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6)) * 1024;
  }
  return -1;
}

void BM_StartToFirstState(benchmark::State& state) {
  long resident = 0;
  for (auto _ : state) {
    // The timed span runs from starting the back end to its first answered State call; the
    // binary's path comes from the build.
    auto child = tavix::platform::ChildProcess::Start(TAVIX_STUDIO_BINARY, {"--serve"});
    if (!child.ok()) {
      state.SkipWithError(child.error().Message().c_str());
      return;
    }
    auto line = (*child)->ReadLine(30s);
    std::smatch m;
    std::string address = line.ok() ? *line : "";
    // The first printed line must be a loopback address; the regex captures the port and the token
    // for the call.
    if (!std::regex_match(address, m, std::regex(R"(^http://127\.0\.0\.1:(\d+)/#token=(.+)$)"))) {
      state.SkipWithError("no address");
      return;
    }
    httplib::Client client("127.0.0.1", std::stoi(m[1]));
    auto res = client.Post("/bridge/call", {{"X-Tavix-Token", m[2]}},
                           R"({"method":"State","args":[]})", "application/json");
    if (!res || res->status != 200) {
      state.SkipWithError("State failed");
      return;
    }
    state.PauseTiming();
    // Memory is read while the child is still running, after it has answered, and then the child
    // is stopped; both happen outside the timing.
    resident = ResidentBytes((*child)->SystemState().pid);
    (void)(*child)->Send(tavix::platform::ChildProcess::Signal::kTerminate);
    (void)(*child)->Wait(10s);
    state.ResumeTiming();
  }
  // The counter shows the last iteration's resident size in MiB.
  state.counters["idle_rss_MB"] = static_cast<double>(resident) / (1024.0 * 1024.0);
}
BENCHMARK(BM_StartToFirstState)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

}  // namespace
