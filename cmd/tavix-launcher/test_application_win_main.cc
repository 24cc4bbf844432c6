// The Windows twin of the launcher tests' stand-in application (test_application_main.cc).
// TAVIX_TEST_APP_MODE chooses what it does:
//   (unset)      prints "exe=<its name as started>" and then each argument as "<length>:<bytes>",
//                one a line, all in UTF-8
//   exit=N       exits with code N
//   handles      copies standard input to standard output and standard error, prefixed
//   wait-signal  prints "ready", waits for Ctrl+C or Ctrl+Break, prints "got <event> x<count>"
//                with the events counted until the first one is handled, and exits with 40 + the
//                event number
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

HANDLE arrived = nullptr;
volatile LONG received = -1;
volatile LONG count = 0;

BOOL WINAPI Record(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
  ::InterlockedCompareExchange(&received, static_cast<LONG>(type), -1);
  ::InterlockedIncrement(&count);
  ::SetEvent(arrived);
  return TRUE;
}

int WaitForConsoleEvent() {
  arrived = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (arrived == nullptr || !::SetConsoleCtrlHandler(Record, TRUE)) return 99;
  std::cout << "ready" << std::endl;
  // Never outlive a broken test.
  if (::WaitForSingleObject(arrived, 30 * 1000) != WAIT_OBJECT_0) return 98;
  std::cout << "got " << received << " x" << count << std::endl;
  return 40 + static_cast<int>(received);
}

std::string Utf8(const wchar_t* text) {
  int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(size > 0 ? static_cast<size_t>(size) : 1, '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  out.pop_back();
  return out;
}

// The arguments as the system's command line gives them, its name first.
std::vector<std::string> Arguments() {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  std::vector<std::string> args;
  for (int i = 0; argv != nullptr && i < argc; ++i) args.push_back(Utf8(argv[i]));
  ::LocalFree(argv);
  return args;
}

}  // namespace

int main() {
  // Bytes pass through unchanged: no line feed becomes a carriage return and a line feed.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  const char* mode_env = std::getenv("TAVIX_TEST_APP_MODE");
  std::string mode = mode_env ? mode_env : "";
  if (mode.rfind("exit=", 0) == 0) return std::atoi(mode.c_str() + 5);
  if (mode == "wait-signal") return WaitForConsoleEvent();
  if (mode == "handles") {
    std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    std::cout << "out:" << input << std::flush;
    std::cerr << "err:" << input << std::flush;
    return 0;
  }
  std::vector<std::string> args = Arguments();
  std::cout << "exe=" << (args.empty() ? "" : args[0]) << "\n";
  for (size_t i = 1; i < args.size(); ++i) std::cout << args[i].size() << ":" << args[i] << "\n";
  return 0;
}
