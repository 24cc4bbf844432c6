// Per-user protection on Windows: sealed bytes open again for the same user, altered ones never.
#include <gtest/gtest.h>

#include "internal/platform/user_protect.h"

namespace tavix::platform {
namespace {

TEST(UserProtectWinTest, RoundTripAndRefusals) {
  std::string plain = "https://studio.example\ntoken-\x01\xff";
  auto sealed = ProtectUserData(plain, true);
  ASSERT_TRUE(sealed.ok()) << sealed.error().Message();
  EXPECT_EQ(sealed->find("token-"), std::string::npos);
  auto opened = ProtectUserData(*sealed, false);
  ASSERT_TRUE(opened.ok()) << opened.error().Message();
  EXPECT_EQ(*opened, plain);

  std::string tampered = *sealed;
  tampered.back() ^= 0x40;
  EXPECT_FALSE(ProtectUserData(tampered, false).ok());
  EXPECT_FALSE(ProtectUserData(sealed->substr(0, sealed->size() - 8), false).ok());
  auto empty = ProtectUserData("", true);
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().Message(), "empty token");
}

}  // namespace
}  // namespace tavix::platform
