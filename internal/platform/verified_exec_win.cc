// Running a checked program on Windows. The program file is held open shared for reading only
// (InstallFolder::OpenFile), so while its handle is open nobody can write, replace, rename or
// remove it, nor rename a folder above it: the bytes checked through the handle are the bytes the
// system loads when the program starts from that file's name.
#include "internal/platform/sys_win.h"
#include "internal/platform/verified_exec.h"

namespace tavix::platform {

namespace {
HANDLE H(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// An inheritable copy of one of our standard handles; nullptr when we have none.
HANDLE InheritableStd(DWORD which) {
  HANDLE ours = ::GetStdHandle(which);
  HANDLE copy = nullptr;
  if (ours == nullptr || ours == INVALID_HANDLE_VALUE ||
      !::DuplicateHandle(::GetCurrentProcess(), ours, ::GetCurrentProcess(), &copy, 0, TRUE,
                         DUPLICATE_SAME_ACCESS)) {
    return nullptr;
  }
  return copy;
}
// Whether the file the started process was loaded from is the open file: same volume, same index.
bool StartedFrom(HANDLE process, HANDLE file) {
  std::wstring image(32768, L'\0');
  DWORD size = static_cast<DWORD>(image.size());
  if (!::QueryFullProcessImageNameW(process, 0, image.data(), &size)) return false;
  image.resize(size);
  sys::Handle loaded(::CreateFileW(image.c_str(), FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, 0, nullptr));
  BY_HANDLE_FILE_INFORMATION a, b;
  return loaded.valid() && ::GetFileInformationByHandle(loaded.get(), &a) &&
         ::GetFileInformationByHandle(file, &b) &&
         a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

// Takes Ctrl+C and Ctrl+Break while the application runs, so that they end the application alone
// (the system's own switch, a null handler, covers Ctrl+C only). Closing the console, logging off
// and shutting down go on to the default handling.
BOOL WINAPI IgnoreInterrupts(DWORD event) {
  return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? TRUE : FALSE;
}

}  // namespace

Result<File> SealedCopy(File& file, size_t limit) {
  // The same open file, whose sharing already keeps its bytes from changing; the caller's size
  // check sees the whole file.
  HANDLE copy = INVALID_HANDLE_VALUE;
  if (!::DuplicateHandle(::GetCurrentProcess(), H(file.Handle()), ::GetCurrentProcess(), &copy, 0,
                         FALSE, DUPLICATE_SAME_ACCESS)) {
    return sys::PathErr("open", file.Name(), ::GetLastError());
  }
  File sealed = File::Adopt(reinterpret_cast<intptr_t>(copy), file.Name());
  LARGE_INTEGER start{};
  if (!::SetFilePointerEx(copy, start, nullptr, FILE_BEGIN)) {
    return sys::PathErr("seek", file.Name(), ::GetLastError());
  }
  return sealed;
}

Result<ChildEnd> RunOpenExecutable(const File& file, const std::vector<std::string>& args) {
  std::wstring buffer(32768, L'\0');
  DWORD n = ::GetFinalPathNameByHandleW(H(file.Handle()), buffer.data(),
                                        static_cast<DWORD>(buffer.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (n == 0 || n >= buffer.size()) return sys::PathErr("open", file.Name(), ::GetLastError());
  buffer.resize(n);
  std::vector<std::string> argv{file.Name()};
  argv.insert(argv.end(), args.begin(), args.end());
  if (file.Name().find('"') != std::string::npos) {
    return sys::PathErr("fork/exec", file.Name(), ERROR_INVALID_NAME);
  }
  std::wstring line = sys::CommandLine(argv);

  // Our standard handles, and nothing else, reach the application.
  sys::Handle in(InheritableStd(STD_INPUT_HANDLE));
  sys::Handle out(InheritableStd(STD_OUTPUT_HANDLE));
  sys::Handle err(InheritableStd(STD_ERROR_HANDLE));
  HANDLE inherited[3];
  DWORD count = 0;
  for (const sys::Handle* h : {&in, &out, &err}) {
    if (h->valid()) inherited[count++] = h->get();
  }
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> storage(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &size)) {
    return sys::PathErr("fork/exec", file.Name(), ::GetLastError());
  }
  struct ListGuard {
    LPPROC_THREAD_ATTRIBUTE_LIST list;
    ~ListGuard() { ::DeleteProcThreadAttributeList(list); }
  } guard{attributes};
  if (count > 0 && !::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                                inherited, count * sizeof(HANDLE), nullptr,
                                                nullptr)) {
    return sys::PathErr("fork/exec", file.Name(), ::GetLastError());
  }
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = in.valid() ? in.get() : nullptr;
  startup.StartupInfo.hStdOutput = out.valid() ? out.get() : nullptr;
  startup.StartupInfo.hStdError = err.valid() ? err.get() : nullptr;
  startup.lpAttributeList = attributes;

  // While the application runs, Ctrl+C and Ctrl+Break reach it through the shared console and
  // leave this process alone; the interception ends with the application.
  ::SetConsoleCtrlHandler(IgnoreInterrupts, TRUE);
  PROCESS_INFORMATION info{};
  // Started held, and let go only once it is known to run from the checked file: a name can lead
  // elsewhere by the time the system opens it (a folder on the way renamed where that is allowed).
  BOOL started = ::CreateProcessW(buffer.c_str(), line.data(), nullptr, nullptr, count > 0,
                                  CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT |
                                      CREATE_SUSPENDED,
                                  nullptr, nullptr, &startup.StartupInfo, &info);
  if (!started) {
    DWORD code = ::GetLastError();
    ::SetConsoleCtrlHandler(IgnoreInterrupts, FALSE);
    return sys::PathErr("fork/exec", file.Name(), code);
  }
  sys::Handle process(info.hProcess);
  sys::Handle thread(info.hThread);
  if (!StartedFrom(process.get(), H(file.Handle()))) {
    ::TerminateProcess(process.get(), sys::kKilledExitCode);
    ::WaitForSingleObject(process.get(), INFINITE);
    ::SetConsoleCtrlHandler(IgnoreInterrupts, FALSE);
    return sys::PathErrText("fork/exec", file.Name(), "the program found is not the one checked");
  }
  ::ResumeThread(thread.get());
  in.Reset();
  out.Reset();
  err.Reset();
  ::WaitForSingleObject(process.get(), INFINITE);
  ::SetConsoleCtrlHandler(IgnoreInterrupts, FALSE);
  DWORD exit_code = 0;
  if (!::GetExitCodeProcess(process.get(), &exit_code)) {
    return sys::PathErr("wait", file.Name(), ::GetLastError());
  }
  ChildEnd end;
  end.exitCode = static_cast<int>(exit_code);
  return end;
}

void StopUntilContinued() {
  // A test continues the launch by setting the event named after this process.
  std::wstring name = L"Local\\tavix-continue-" + std::to_wstring(::GetCurrentProcessId());
  sys::Handle event(::CreateEventW(nullptr, TRUE, FALSE, name.c_str()));
  if (event.valid()) ::WaitForSingleObject(event.get(), INFINITE);
}

}  // namespace tavix::platform
