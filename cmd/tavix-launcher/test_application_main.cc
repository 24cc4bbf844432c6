// A stand-in for the desktop application in the launcher's tests. TAVIX_TEST_APP_MODE chooses
// what it does:
//   (unset)      prints "exe=<argv[0]>" and then each argument as "<length>:<bytes>", one a line
//   exit=N       exits with code N
//   handles      copies standard input to standard output and standard error, prefixed
//   wait-signal  prints "ready", waits for SIGINT or SIGTERM, counts the ones arriving in the
//                next 300 ms, prints "got <number> x<count>" and exits with 40 + the number
//   kill-self    ends itself with SIGKILL
//   descriptors  prints "descriptors:" and the open descriptors above the standard three
#include <dirent.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>

namespace {

volatile sig_atomic_t received = 0;
volatile sig_atomic_t count = 0;

void Record(int sig) {
  received = sig;
  count = count + 1;
}

int WaitForSignal() {
  struct sigaction action = {};
  action.sa_handler = Record;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // The signals are let in only while waiting: one arriving between the check and a plain pause
  // would leave the wait hanging.
  sigset_t waited;
  sigset_t before;
  sigemptyset(&waited);
  sigaddset(&waited, SIGINT);
  sigaddset(&waited, SIGTERM);
  sigprocmask(SIG_BLOCK, &waited, &before);
  sigset_t letting_in = before;
  sigdelset(&letting_in, SIGINT);
  sigdelset(&letting_in, SIGTERM);
  std::cout << "ready" << std::endl;
  alarm(30);  // never outlive a broken test
  while (received == 0) sigsuspend(&letting_in);
  sigprocmask(SIG_SETMASK, &letting_in, nullptr);
  // A second delivery of the same interrupt would arrive at once.
  struct timespec rest = {0, 300 * 1000 * 1000};
  while (nanosleep(&rest, &rest) != 0) {
  }
  std::cout << "got " << received << " x" << count << std::endl;
  return 40 + received;
}

}  // namespace

int main(int argc, char** argv) {
  const char* mode_env = std::getenv("TAVIX_TEST_APP_MODE");
  std::string mode = mode_env ? mode_env : "";
  if (mode.rfind("exit=", 0) == 0) return std::atoi(mode.c_str() + 5);
  if (mode == "wait-signal") return WaitForSignal();
  if (mode == "kill-self") {
    raise(SIGKILL);
    return 0;
  }
  if (mode == "descriptors") {
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return 99;
    std::cout << "descriptors:";
    while (struct dirent* entry = readdir(dir)) {
      int fd = std::atoi(entry->d_name);
      if (entry->d_name[0] != '.' && fd > 2 && fd != dirfd(dir)) std::cout << " " << fd;
    }
    closedir(dir);
    std::cout << "\n";
    return 0;
  }
  if (mode == "handles") {
    std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    std::cout << "out:" << input << std::flush;
    std::cerr << "err:" << input << std::flush;
    return 0;
  }
  std::cout << "exe=" << argv[0] << "\n";
  for (int i = 1; i < argc; ++i) std::cout << std::strlen(argv[i]) << ":" << argv[i] << "\n";
  return 0;
}
