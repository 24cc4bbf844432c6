// The default browser and the folder picker on Windows.
#include <windows.h>
#include <shellapi.h>
#include <shobjidl.h>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/platform/sys_win.h"
#include "internal/platform/window/desktop_win.h"
#include "internal/platform/window/shell_services.h"

namespace tavix::platform {
namespace {

// Only web addresses reach the shell: anything else (a file, a program, a custom scheme) could
// start an arbitrary handler.
bool IsWebUrl(const std::string& url) {
  std::string lower = ToLower(url);
  bool web = HasPrefix(lower, "http://") || HasPrefix(lower, "https://");
  if (!web) return false;
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f || c == '"') return false;
  }
  return true;
}

// Releases a COM interface when it goes out of scope.
template <class T>
struct Com {
  T* p = nullptr;
  ~Com() {
    if (p != nullptr) p->Release();
  }
};

}  // namespace

Status OpenUrl(const std::string& url) {
  if (!IsWebUrl(url)) {
    return Errorf("cannot open %q in the browser: only http and https addresses are opened", url);
  }
  std::wstring wide = sys::Wide(url);
  auto result = reinterpret_cast<INT_PTR>(
      ::ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (result <= 32) return Errorf("cannot open %q in the browser: %s", url, sys::ErrorText(::GetLastError()));
  return OkStatus();
}

Status OpenAppWindow(const std::string& url) {
  if (!IsWebUrl(url)) {
    return Errorf("cannot open %q in the browser: only http and https addresses are opened", url);
  }
  // Edge is registered with the shell by name on every supported system; its app window has no
  // address bar or tabs. The address is one argument, quoted: it holds no quote or space.
  std::wstring parameters = L"--app=\"" + sys::Wide(url) + L"\"";
  auto edge = reinterpret_cast<INT_PTR>(::ShellExecuteW(nullptr, L"open", L"msedge.exe",
                                                        parameters.c_str(), nullptr, SW_SHOWNORMAL));
  if (edge > 32) return OkStatus();
  return OpenUrl(url);
}

Result<std::string> ChooseFolderDialog(const std::string& start_folder, const std::string& title) {
  // Where no one could answer the dialog, the caller asks for the path another way.
  if (!VisibleDesktop()) return Error("no display is available for the folder picker");
  HRESULT init = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  if (FAILED(init) && init != RPC_E_CHANGED_MODE) return Error("the folder picker is not available");
  struct Uninit {
    bool active;
    ~Uninit() {
      if (active) ::CoUninitialize();
    }
  } uninit{SUCCEEDED(init)};
  Com<IFileOpenDialog> dialog;
  if (FAILED(::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                IID_PPV_ARGS(&dialog.p)))) {
    return Error("the folder picker is not available");
  }
  FILEOPENDIALOGOPTIONS options = 0;
  dialog.p->GetOptions(&options);
  dialog.p->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
  std::wstring wide_title = sys::Wide(title);
  dialog.p->SetTitle(wide_title.c_str());
  if (!start_folder.empty()) {
    Com<IShellItem> start;
    std::wstring wide_start = sys::SystemPath(start_folder);
    if (SUCCEEDED(::SHCreateItemFromParsingName(wide_start.c_str(), nullptr, IID_PPV_ARGS(&start.p)))) {
      dialog.p->SetFolder(start.p);
    }
  }
  HRESULT shown = dialog.p->Show(nullptr);
  if (shown == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return std::string();
  if (FAILED(shown)) return Error("the folder picker could not be shown");
  Com<IShellItem> chosen;
  if (FAILED(dialog.p->GetResult(&chosen.p))) return std::string();
  wchar_t* path = nullptr;
  if (FAILED(chosen.p->GetDisplayName(SIGDN_FILESYSPATH, &path))) {
    return Error("the chosen folder has no path");
  }
  std::string out = sys::SlashPath(path);
  ::CoTaskMemFree(path);
  return out;
}

}  // namespace tavix::platform
