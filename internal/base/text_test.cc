#include "internal/base/text.h"

#include <gtest/gtest.h>

#include "internal/base/crypto.h"

namespace tavix {
namespace {

TEST(TextTest, Utf8Validity) {
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain ascii that is longer than eight bytes", true},
      {"caf\xc3\xa9", true},
      {"\xf0\x9f\x98\x80", true},
      {"\xc3", false},                 // truncated
      {"\xc0\xaf", false},             // over-long
      {"\xed\xa0\x80", false},         // surrogate
      {"\xf4\x90\x80\x80", false},     // above U+10FFFF
      {"abcdefgh\xff", false},         // invalid byte after an ASCII block
  };
  for (const auto& c : cases) EXPECT_EQ(ValidUTF8(c.text), c.valid) << c.text;
}

TEST(TextTest, ClassesAndCaseMapping) {
  EXPECT_TRUE(IsControl(0x85));
  EXPECT_FALSE(IsControl(0xA0));
  EXPECT_TRUE(HasControl("tab\tinside"));
  EXPECT_TRUE(HasControl("next \u0085 line"));
  EXPECT_FALSE(HasControl("plain \u00e9t\u00e9 \u00a0"));
  EXPECT_TRUE(IsBidiControl(0x202E));
  EXPECT_TRUE(IsBidiControl(0x061C));
  EXPECT_FALSE(IsBidiControl(0x200D));
  EXPECT_TRUE(IsLetter(U'é'));
  EXPECT_TRUE(IsDigit(0x0663));  // Arabic-Indic three
  EXPECT_FALSE(IsLetter('_'));
  EXPECT_EQ(ToLower("README.Md \xc3\x89T\xc3\x89"), "readme.md \xc3\xa9t\xc3\xa9");
  EXPECT_EQ(ToUpper("stra\xc3\x9f" "e"), "STRA\xc3\x9f" "E");  // simple mapping keeps ß
  EXPECT_EQ(ToLower("\xe2\x84\xaa"), "k");                      // Kelvin sign
  EXPECT_EQ(ToLower("a\xffZ"), "a\xffz");                       // invalid bytes kept
}

TEST(TextTest, TrimSpaceUsesUnicodeWhiteSpace) {
  EXPECT_EQ(TrimSpace("\t\xc2\xa0 text \xe3\x80\x80\n"), "text");
  EXPECT_EQ(TrimSpace("\xe2\x80\x8b" "zero width"), "\xe2\x80\x8b" "zero width");  // not white space
  EXPECT_EQ(TrimSpace("   "), "");
  EXPECT_EQ(TruncateUTF8("ab\xc3\xa9", 3), "ab");
}

TEST(CryptoTest, DigestsAndEncodings) {
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  Sha256 incremental;
  incremental.Update("a");
  incremental.Update("bc");
  EXPECT_EQ(incremental.Finish(), Sha256Of("abc"));
  EXPECT_EQ(Base32Encode("foobar"), "MZXW6YTBOI");
  EXPECT_EQ(Base64UrlEncode("\xfb\xff"), "-_8");
  EXPECT_EQ(*Base64Decode(Base64Encode("any carnal pleas")), "any carnal pleas");
  EXPECT_FALSE(Base64Decode("a=bc").ok());
  auto random = RandomBytes(32);
  ASSERT_TRUE(random.ok());
  EXPECT_EQ(random->size(), 32u);
  EXPECT_NE(*random, *RandomBytes(32));
  EXPECT_EQ(Base64UrlEncode(*random).size(), 43u);
}

}  // namespace
}  // namespace tavix
