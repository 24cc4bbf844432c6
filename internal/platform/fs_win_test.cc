// Private folders on Windows: only the user who made them may enter them or read what they hold.
#include <windows.h>
// After the system's main header, which it needs.
#include <aclapi.h>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "internal/platform/fs.h"
#include "internal/platform/sys_win.h"
#include "internal/platform/test_support.h"

namespace tavix::platform {
namespace {

// The first GetTokenInformation call only reports the size it needs. The SID lives inside the
// buffer, so its bytes are copied out for comparison with the SIDs in the rules.
std::vector<unsigned char> CurrentUserSid() {
  HANDLE token = nullptr;
  EXPECT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token));
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  EXPECT_TRUE(::GetTokenInformation(token, TokenUser, buffer.data(), size, &size));
  ::CloseHandle(token);
  PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
  const auto* bytes = static_cast<const unsigned char*>(sid);
  return std::vector<unsigned char>(bytes, bytes + ::GetLengthSid(sid));
}

// Allowing rules are recorded in three parallel vectors that share an index. Any rule of another
// type is only counted in denying.
struct AccessRules {
  bool protectedFromParent = false;
  std::vector<std::vector<unsigned char>> allowed;  // the user of each allowing rule
  std::vector<BYTE> allowedFlags;                    // and its inheritance flags
  std::vector<ACCESS_MASK> allowedAccess;            // and what it allows
  int denying = 0;
};

AccessRules RulesOfDescriptor(PSECURITY_DESCRIPTOR descriptor) {
  AccessRules rules;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  EXPECT_TRUE(::GetSecurityDescriptorControl(descriptor, &control, &revision));
  // SE_DACL_PROTECTED means inheritable rules from the parent do not flow into the object.
  rules.protectedFromParent = (control & SE_DACL_PROTECTED) != 0;
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  EXPECT_TRUE(::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted));
  // A DACL that is absent or null leaves every list empty.
  for (DWORD i = 0; present && dacl != nullptr && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!::GetAce(dacl, i, &ace)) continue;
    auto* header = static_cast<ACE_HEADER*>(ace);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
      ++rules.denying;
      continue;
    }
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    // The SID is stored in the rule itself, starting at SidStart.
    PSID sid = &allowed->SidStart;
    const auto* bytes = static_cast<const unsigned char*>(sid);
    rules.allowed.emplace_back(bytes, bytes + ::GetLengthSid(sid));
    rules.allowedFlags.push_back(header->AceFlags);
    rules.allowedAccess.push_back(allowed->Mask);
  }
  return rules;
}

AccessRules RulesOfFile(const std::string& path) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  std::wstring wide = std::filesystem::path(path).make_preferred().wstring();
  DWORD read = ::GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                       nullptr, &dacl, nullptr, &descriptor);
  EXPECT_EQ(read, ERROR_SUCCESS) << path;
  if (read != ERROR_SUCCESS) return {};
  AccessRules rules = RulesOfDescriptor(descriptor);
  ::LocalFree(descriptor);
  return rules;
}

// Checks the rules alone, with no folder: protected from the parent, a single rule for the current
// user that files and subfolders inherit, full access, and nothing else.
TEST(MkdirAllPrivateWinTest, TheRulesGiveThisUserAloneEverythingInside) {
  auto security = sys::OwnerOnlySecurity::ForCurrentUser();
  ASSERT_TRUE(security.ok()) << security.error().Message();
  AccessRules rules = RulesOfDescriptor(security->get()->lpSecurityDescriptor);
  EXPECT_TRUE(rules.protectedFromParent);
  EXPECT_EQ(rules.allowed, std::vector<std::vector<unsigned char>>{CurrentUserSid()});
  EXPECT_EQ(rules.allowedFlags, std::vector<BYTE>{OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE});
  EXPECT_EQ(rules.allowedAccess, std::vector<ACCESS_MASK>{FILE_ALL_ACCESS});
  EXPECT_EQ(rules.denying, 0);
}

TEST(MkdirAllPrivateWinTest, FoldersAndWhatTheyHoldAreTheUsersAlone) {
  // Wine answers every question about a file's access rules from its Unix permission bits.
  if (testing::RunningUnderWine()) GTEST_SKIP() << "Wine keeps no access rules for files";
  testing::ScratchDir scratch;
  const std::string folder = scratch / "TavixAI/workbench";
  ASSERT_TRUE(MkdirAllPrivate(folder).ok());
  ASSERT_TRUE(WriteFileAtomic(folder + "/session.json", "{}", 0600).ok());
  const auto user = CurrentUserSid();
  // The file is created by WriteFileAtomic without rules of its own, so matching the user alone
  // shows that it inherited the folder's rules.
  for (const std::string& path : {scratch / "TavixAI", folder, folder + "/session.json"}) {
    AccessRules rules = RulesOfFile(path);
    EXPECT_EQ(rules.allowed, std::vector<std::vector<unsigned char>>{user}) << path;
    EXPECT_EQ(rules.denying, 0) << path;
  }
  EXPECT_TRUE(RulesOfFile(scratch / "TavixAI").protectedFromParent);
  // A folder that exists already is left as it is.
  ASSERT_TRUE(MkdirAllPrivate(scratch.path()).ok());
  // The scratch folder already existed, so it still inherits from its parent.
  EXPECT_FALSE(RulesOfFile(scratch.path()).protectedFromParent);
}

}  // namespace
}  // namespace tavix::platform
