// git.exe for the tests and page suites under Wine: the Windows program looks Git up on the search path,
// and a Linux program found there by bare name does not start. This one starts the Linux Git
// (TAVIX_FORWARD_GIT, else /usr/bin/git) with the same arguments, input, current folder and
// environment, passes its output and messages on, and ends with Git's exit code. A test tool,
// never shipped; it runs only under Wine.
//
// Wine starts a Linux program without a process to wait for (no handle, no exit code), and can
// hand it a file or a device but not a pipe as its output. So Git runs under /bin/sh with its
// output and messages sent to files in a scratch folder of ours; the shell writes Git's exit
// status to a third file once Git has ended, and until then what the files gain is passed on.
#include <windows.h>

#include <cwctype>
#include <string>

#include "internal/platform/sys_win.h"

namespace {

namespace sys = tavix::platform::sys;

constexpr wchar_t kShell[] = L"Z:\\bin\\sh";
constexpr wchar_t kDefaultGit[] = L"/usr/bin/git";
// $0 is the scratch folder, $1 Git, the rest Git's arguments. The status file appears whole.
constexpr wchar_t kScript[] =
    L"d=$0; git=$1; shift; \"$git\" \"$@\" >\"$d/out\" 2>\"$d/err\"; "
    L"echo $? >\"$d/status.part\" && mv \"$d/status.part\" \"$d/status\"";
constexpr int kNoStatus = 255;
constexpr DWORD kPollMs = 2;

std::wstring EnvOr(const wchar_t* name, const wchar_t* fallback) {
  DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return fallback;
  std::wstring value(size, L'\0');
  value.resize(::GetEnvironmentVariableW(name, value.data(), size));
  return value;
}

// Where Wine keeps a Windows path on this system, from Wine's own export; empty if unknown.
std::wstring LinuxPathOf(const std::wstring& path) {
  using UnixName = char*(CDECL*)(const wchar_t*);
  auto unix_name = reinterpret_cast<UnixName>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name")));
  char* name = unix_name != nullptr ? unix_name(path.c_str()) : nullptr;
  if (name == nullptr) return {};
  std::wstring out = sys::Wide(name);
  ::HeapFree(::GetProcessHeap(), 0, name);
  return out;
}

// The Linux spelling of a whole argument naming a place on a drive (the project folder after
// "-C", a test's temporary folder); any other argument as it is. Only this stand-in needs it: a
// Windows Git reads the Windows spelling itself.
std::wstring LinuxSpelling(const std::wstring& arg) {
  const bool on_drive = arg.size() >= 3 && std::iswalpha(arg[0]) && arg[1] == L':' &&
                        (arg[2] == L'\\' || arg[2] == L'/');
  if (!on_drive) return arg;
  std::wstring linux_path = LinuxPathOf(arg);
  return linux_path.empty() ? arg : linux_path;
}

std::wstring ShellCommandLine(const std::wstring& scratch, int argc, wchar_t** argv) {
  std::wstring line =
      L"sh -c " + sys::QuoteArgument(kScript) + L" " + sys::QuoteArgument(scratch) + L" " +
      sys::QuoteArgument(LinuxSpelling(EnvOr(L"TAVIX_FORWARD_GIT", kDefaultGit)));
  for (int i = 1; i < argc; ++i) line += L" " + sys::QuoteArgument(LinuxSpelling(argv[i]));
  return line;
}

bool WriteAll(HANDLE to, const char* data, DWORD size) {
  while (size > 0) {
    DWORD written = 0;
    if (!::WriteFile(to, data, size, &written, nullptr) || written == 0) return false;
    data += written;
    size -= written;
  }
  return true;
}

// A file the shell writes and we read as it grows; the read handle lets the shell replace it.
class GrowingFile {
 public:
  explicit GrowingFile(std::wstring path) : path_(std::move(path)) {
    handle_ = ::CreateFileW(path_.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  ~GrowingFile() {
    if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
    ::DeleteFileW(path_.c_str());
  }
  GrowingFile(const GrowingFile&) = delete;
  GrowingFile& operator=(const GrowingFile&) = delete;

  bool ok() const { return handle_ != INVALID_HANDLE_VALUE; }

  // Passes on what was added since the last call; false when `to` takes no more.
  bool PassOnTo(HANDLE to) {
    char buffer[64 * 1024];
    DWORD got = 0;
    while (::ReadFile(handle_, buffer, sizeof buffer, &got, nullptr) && got > 0) {
      if (!WriteAll(to, buffer, got)) return false;
    }
    return true;
  }

 private:
  std::wstring path_;
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// A folder of our own under the temporary folder, removed with what is left in it.
class ScratchFolder {
 public:
  ScratchFolder() {
    wchar_t temp[MAX_PATH + 1];
    DWORD size = ::GetTempPathW(MAX_PATH + 1, temp);
    if (size == 0 || size > MAX_PATH) return;
    std::wstring path = std::wstring(temp, size) + L"tavix-git-" +
                        std::to_wstring(::GetCurrentProcessId()) + L"-" +
                        std::to_wstring(::GetTickCount64());
    if (::CreateDirectoryW(path.c_str(), nullptr)) path_ = path;
  }
  ~ScratchFolder() {
    if (path_.empty()) return;
    ::DeleteFileW(File(L"status").c_str());
    ::DeleteFileW(File(L"status.part").c_str());
    ::RemoveDirectoryW(path_.c_str());
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  bool ok() const { return !path_.empty(); }
  const std::wstring& path() const { return path_; }
  std::wstring File(const wchar_t* name) const { return path_ + L"\\" + name; }

 private:
  std::wstring path_;
};

// Git's exit status once the shell wrote it, else -1.
int WrittenStatus(const std::wstring& path) {
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return -1;
  char text[16] = {};
  DWORD got = 0;
  const BOOL read = ::ReadFile(file, text, sizeof text - 1, &got, nullptr);
  ::CloseHandle(file);
  if (!read || got == 0 || text[0] < '0' || text[0] > '9') return kNoStatus;
  return std::atoi(text);
}

int Fail(const char* what) {
  std::string text = std::string("git forwarder: ") + what + " (error " +
                     std::to_string(::GetLastError()) + ")\n";
  WriteAll(::GetStdHandle(STD_ERROR_HANDLE), text.data(), static_cast<DWORD>(text.size()));
  return kNoStatus;
}

bool StartShell(const std::wstring& linux_scratch, int argc, wchar_t** argv) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION started{};
  std::wstring line = ShellCommandLine(linux_scratch, argc, argv);
  // The current folder and the environment are ours.
  if (!::CreateProcessW(kShell, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &started)) {
    return false;
  }
  // Wine returns no handles for a Linux program; close them should a later one return some.
  if (started.hThread != nullptr) ::CloseHandle(started.hThread);
  if (started.hProcess != nullptr) ::CloseHandle(started.hProcess);
  return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  ScratchFolder scratch;
  if (!scratch.ok()) return Fail("no scratch folder");
  const std::wstring linux_scratch = LinuxPathOf(scratch.path());
  if (linux_scratch.empty()) return Fail("no Linux path for the scratch folder (not under Wine?)");
  GrowingFile out(scratch.File(L"out"));
  GrowingFile err(scratch.File(L"err"));
  if (!out.ok() || !err.ok()) return Fail("could not create the output files");
  if (!StartShell(linux_scratch, argc, argv)) return Fail("could not start /bin/sh");

  const HANDLE std_out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  const HANDLE std_err = ::GetStdHandle(STD_ERROR_HANDLE);
  const std::wstring status_file = scratch.File(L"status");
  bool taken = true;
  for (;;) {
    // The status is looked for first: once it is there, Git's output is complete.
    const int status = WrittenStatus(status_file);
    // Should the reader be gone, Git is still waited for, so that its files can go.
    if (taken && !out.PassOnTo(std_out)) taken = false;
    err.PassOnTo(std_err);
    if (status >= 0) return taken ? status : kNoStatus;
    ::Sleep(kPollMs);
  }
}
