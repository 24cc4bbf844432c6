// The real window under a virtual display: process start to the first painted page, and the
// proportional memory (PSS) of the whole process tree (the program and the web engine's
// processes) once it is idle.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_set>

#include "internal/platform/child_linux.h"
#include "internal/platform/process.h"
// Last: Xlib defines macros (Status, None) that would clash with the names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tavix::platform::ChildProcess;
using Clock = std::chrono::steady_clock;

// The parent of every process, from /proc.
std::map<int, int> Parents() {
  std::map<int, int> parents;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    int parent = 0;
    rest >> state >> parent;
    parents[std::stoi(name)] = parent;
  }
  return parents;
}

// The proportional set size of pid and all its descendants, in bytes.
double TreePss(int pid) {
  std::map<int, int> parents = Parents();
  std::set<int> tree{pid};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [child, parent] : parents) {
      if (tree.count(parent) && tree.insert(child).second) grew = true;
    }
  }
  double total = 0;
  for (int member : tree) {
    std::ifstream rollup("/proc/" + std::to_string(member) + "/smaps_rollup");
    std::string line;
    while (std::getline(rollup, line)) {
      if (line.rfind("Pss:", 0) == 0) total += std::stod(line.substr(4)) * 1024;
    }
  }
  return total;
}

// True once the screen shows a drawn page: many colours, as text and controls bring.
bool Painted(Display* display) {
  Window root = DefaultRootWindow(display);
  XWindowAttributes attributes;
  XGetWindowAttributes(display, root, &attributes);
  XImage* image = XGetImage(display, root, 0, 0, attributes.width, attributes.height, AllPlanes,
                            ZPixmap);
  if (image == nullptr) return false;
  std::unordered_set<unsigned long> colours;
  for (int y = 0; y < attributes.height && colours.size() <= 20; y += 3) {
    for (int x = 0; x < attributes.width && colours.size() <= 20; x += 3) {
      colours.insert(XGetPixel(image, x, y));
    }
  }
  XDestroyImage(image);
  return colours.size() > 20;
}

// The program under test: this build's, or another build's named by TAVIX_BENCH_STUDIO (to
// compare two builds in one run).
std::string StudioBinary() {
  const char* other = std::getenv("TAVIX_BENCH_STUDIO");
  return other != nullptr && *other != '\0' ? other : TAVIX_STUDIO_BINARY;
}

bool HaveProgram(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

void BM_WindowFirstPaintAndMemory(benchmark::State& state) {
  if (!HaveProgram("Xvfb")) {
    state.SkipWithError("Xvfb is not installed");
    return;
  }
  const int number = 200 + static_cast<int>(std::random_device{}() % 300);
  const std::string display_name = ":" + std::to_string(number);
  auto server = ChildProcess::Start("Xvfb", {display_name, "-screen", "0", "1400x900x24",
                                             "-nolisten", "tcp"});
  if (!server.ok()) {
    state.SkipWithError(server.error().Message().c_str());
    return;
  }
  Display* display = nullptr;
  for (int i = 0; i < 100 && display == nullptr; ++i) {
    display = XOpenDisplay(display_name.c_str());
    if (display == nullptr) std::this_thread::sleep_for(50ms);
  }
  fs::path project = fs::temp_directory_path() / ("tavix-window-bench-" + std::to_string(number));
  fs::create_directories(project / "src");
  std::ofstream(project / "README.md") << "hello\n";
  std::vector<std::string> env = tavix::platform::CurrentEnvironment();
  std::erase_if(env, [](const std::string& v) { return v.rfind("DISPLAY=", 0) == 0; });
  env.push_back("DISPLAY=" + display_name);

  double paint_total = 0, pss = 0;
  bool failed = display == nullptr;
  if (failed) state.SkipWithError("the virtual display did not start");
  for (auto _ : state) {
    if (failed) break;
    // A clear screen between runs.
    XSetWindowBackground(display, DefaultRootWindow(display), 0);
    XClearWindow(display, DefaultRootWindow(display));
    XSync(display, False);
    const auto start = Clock::now();
    auto app = ChildProcess::Start(StudioBinary(), {"-project", project.string()}, env);
    if (!app.ok()) {
      state.SkipWithError(app.error().Message().c_str());
      failed = true;
      break;
    }
    bool painted = false;
    while (Clock::now() - start < 30s) {
      if ((painted = Painted(display))) break;
      std::this_thread::sleep_for(5ms);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.PauseTiming();
    if (!painted) {
      state.SkipWithError("the page was never drawn");
      failed = true;
    } else {
      paint_total += seconds;
      // Idle: the page has settled and the web engine has done its start-up work.
      std::this_thread::sleep_for(3s);
      pss = TreePss((*app)->SystemState().pid);
    }
    (void)(*app)->Send(ChildProcess::Signal::kTerminate);
    if (!(*app)->Wait(10s).ok()) {
      (void)(*app)->Send(ChildProcess::Signal::kKill);
      (void)(*app)->Wait(10s);
    }
    state.ResumeTiming();
  }
  if (display != nullptr) XCloseDisplay(display);
  (void)(*server)->Send(ChildProcess::Signal::kTerminate);
  (void)(*server)->Wait(10s);
  std::error_code ec;
  fs::remove_all(project, ec);
  if (failed) return;
  state.counters["first_paint_ms"] = 1000 * paint_total / static_cast<double>(state.iterations());
  state.counters["idle_tree_pss_MB"] = pss / (1024.0 * 1024.0);
}
BENCHMARK(BM_WindowFirstPaintAndMemory)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
