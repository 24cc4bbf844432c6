#include "internal/base/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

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

TEST(TextTest, RunesLoweringToAsciiAreAllKnown) {
  std::vector<char32_t> found;
  for (char32_t rune = 0x80; rune <= 0x10FFFF; ++rune) {
    if (ToLowerRune(rune) < 0x80) found.push_back(rune);
  }
  EXPECT_EQ(found, std::vector<char32_t>(std::begin(kRunesLoweringToAscii),
                                         std::end(kRunesLoweringToAscii)));
}

// The finder against a lower-cased copy searched byte by byte, on random texts whose letters
// are in either case and that hold bytes which differ from a letter in the case bit only ('@',
// '[', '`', '{'), bytes from 0x80 up and line ends; needles are cut from the texts, so hits fall
// at every offset of the 16-byte blocks, at the start and at the very end.
TEST(TextTest, AsciiFoldFinderMatchesLowerCasedSearch) {
  std::mt19937 rng(11);
  const std::string alphabet = "aAbBkK@[`{ .\n\r\xc3\xa9\x80";
  auto lower = [](std::string text) {
    for (char& c : text) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
    return text;
  };
  for (int round = 0; round < 400; ++round) {
    std::string text;
    const size_t length = rng() % 90;
    for (size_t i = 0; i < length; ++i) text += alphabet[rng() % alphabet.size()];
    std::string needle;
    if (!text.empty() && rng() % 4 != 0) {
      const size_t at = rng() % text.size();
      needle = text.substr(at, 1 + rng() % std::min<size_t>(20, text.size() - at));
    } else {
      needle = std::string(1 + rng() % 3, "aB@`"[rng() % 4]);
    }
    // The finder takes ASCII needles only.
    needle.erase(std::remove_if(needle.begin(), needle.end(),
                                [](char c) { return static_cast<unsigned char>(c) >= 0x80; }),
                 needle.end());
    if (needle.empty()) continue;
    const AsciiFoldFinder finder(needle);
    const std::string folded = lower(text);
    const std::string folded_needle = lower(needle);
    for (size_t from = 0; from <= text.size() + 1; ++from) {
      bool high = false;
      const size_t got = finder.Find(text, from, &high);
      const size_t want = from > text.size() ? std::string::npos : folded.find(folded_needle, from);
      ASSERT_EQ(got, want) << "text " << text << " needle " << needle << " from " << from;
      const size_t end = want == std::string::npos ? text.size() : want;
      const bool high_before =
          from < end && std::any_of(text.begin() + static_cast<long>(from), text.begin() + static_cast<long>(end),
                                    [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
      if (want == std::string::npos) {
        EXPECT_EQ(high, high_before) << text;
      } else if (high_before) {
        EXPECT_TRUE(high) << text;
      }
    }
    EXPECT_EQ(CountByte(text, '\n'), static_cast<size_t>(std::count(text.begin(), text.end(), '\n')));
  }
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
