// Owner-only access rules for the folders the program keeps under the user's configuration folder.
#include "internal/platform/sys_win.h"
// After the system's main header, which it needs.
#include <sddl.h>

#include "internal/base/format.h"

namespace tavix::platform::sys {
namespace {

// The current user's security identifier in its text form ("S-1-5-21-...").
Result<std::wstring> CurrentUserSid() {
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) {
    return Errorf("could not read this user's identity: %s", ErrorText(::GetLastError()));
  }
  Handle token(raw);
  DWORD size = 0;
  ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  if (size == 0 || size > 64 * 1024) {
    return Errorf("could not read this user's identity: %s", ErrorText(::GetLastError()));
  }
  std::vector<unsigned char> buffer(size);
  if (!::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) {
    return Errorf("could not read this user's identity: %s", ErrorText(::GetLastError()));
  }
  LPWSTR text = nullptr;
  if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
    return Errorf("could not read this user's identity: %s", ErrorText(::GetLastError()));
  }
  std::wstring sid(text);
  ::LocalFree(text);
  return sid;
}

}  // namespace

OwnerOnlySecurity::~OwnerOnlySecurity() {
  if (attributes_.lpSecurityDescriptor != nullptr) ::LocalFree(attributes_.lpSecurityDescriptor);
}

OwnerOnlySecurity::OwnerOnlySecurity(OwnerOnlySecurity&& other) noexcept : attributes_(other.attributes_) {
  other.attributes_.lpSecurityDescriptor = nullptr;
}

Result<OwnerOnlySecurity> OwnerOnlySecurity::ForCurrentUser() {
  std::wstring sid = TAVIX_TRY(CurrentUserSid());
  // A protected rule list (nothing inherited from the parent) with one rule: full access for this
  // user, passed on to every file and folder created inside.
  std::wstring rules = L"D:P(A;OICI;FA;;;" + sid + L")";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(rules.c_str(), SDDL_REVISION_1, &descriptor,
                                                              nullptr)) {
    return Errorf("could not make owner-only access rules: %s", ErrorText(::GetLastError()));
  }
  OwnerOnlySecurity security;
  security.attributes_.nLength = sizeof(SECURITY_ATTRIBUTES);
  security.attributes_.lpSecurityDescriptor = descriptor;
  security.attributes_.bInheritHandle = FALSE;
  return security;
}

}  // namespace tavix::platform::sys
