// Per-user protection on Windows: the system's data protection for the logged-on user.
#include <windows.h>
#include <wincrypt.h>
#include <dpapi.h>

#include "internal/base/crypto.h"
#include "internal/platform/sys_win.h"
#include "internal/platform/user_protect.h"
#include "internal/platform/user_key.h"

namespace tavix::platform {

Result<std::string> ProtectUserData(std::string_view bytes, bool protect) {
  if (bytes.empty()) return Error("empty token");
  DATA_BLOB input{static_cast<DWORD>(bytes.size()),
                  reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
  DATA_BLOB output{};
  // No description, no extra entropy, never a prompt.
  BOOL done = protect ? ::CryptProtectData(&input, nullptr, nullptr, nullptr, nullptr,
                                           CRYPTPROTECT_UI_FORBIDDEN, &output)
                      : ::CryptUnprotectData(&input, nullptr, nullptr, nullptr, nullptr,
                                             CRYPTPROTECT_UI_FORBIDDEN, &output);
  if (!done) return Error(sys::ErrorText(::GetLastError()));
  std::string out(reinterpret_cast<const char*>(output.pbData), output.cbData);
  // The system's copy of the plain bytes is wiped before it is given back.
  if (!protect && output.cbData > 0) ::SecureZeroMemory(output.pbData, output.cbData);
  ::LocalFree(output.pbData);
  return out;
}

}  // namespace tavix::platform

namespace tavix::platform {

const char kCannotProtectConnection[] = "Windows could not protect the connection. Try without saving it";
const char kCannotReadConnection[] = "the remembered connection could not be read on this Windows account";

}  // namespace tavix::platform
