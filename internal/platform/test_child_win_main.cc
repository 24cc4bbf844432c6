// A small program the Windows platform tests start: it echoes its arguments and input, writes
// output, waits, and starts a copy of itself, as each test asks.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

int Wait() {
  ::Sleep(INFINITE);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // Bytes as they are, without line-end translation.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  std::wstring mode = argc > 1 ? argv[1] : L"";
  if (mode == L"args") {
    // One argument per line, as the C runtime split them, in UTF-8.
    for (int i = 2; i < argc; ++i) {
      char text[4096];
      int n = ::WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, text, sizeof text, nullptr, nullptr);
      std::fwrite(text, 1, n > 0 ? n - 1 : 0, stdout);
      std::fputc('\n', stdout);
    }
    return 0;
  }
  if (mode == L"cat") {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) std::fwrite(buffer, 1, n, stdout);
    return 0;
  }
  if (mode == L"exit") return _wtoi(argv[2]);
  if (mode == L"flood") {
    std::string block(65536, 'x');
    for (int i = 0; i < 64; ++i) std::fwrite(block.data(), 1, block.size(), stdout);
    return 0;
  }
  if (mode == L"wait") return Wait();
  if (mode == L"tree") {
    // Starts a waiting copy of itself, says its process id, then waits too.
    wchar_t self[MAX_PATH];
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring line = L"\"" + std::wstring(self) + L"\" wait";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                          nullptr, &startup, &info)) {
      return 2;
    }
    std::printf("%lu\n", info.dwProcessId);
    std::fflush(stdout);
    return Wait();
  }
  if (mode == L"env") {
    char value[256] = {};
    ::GetEnvironmentVariableA("TAVIX_TEST_VALUE", value, sizeof value);
    std::printf("%s\n", value);
    return 0;
  }
  return 64;
}
