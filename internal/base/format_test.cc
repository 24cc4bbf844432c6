/*
 * Tests the base text and error helpers by their exact outputs. It covers Quote's escaping of
 * bytes and runes, and Format's verbs, flags and missing arguments. It checks that Errorf, Wrap
 * and Join build the expected messages while Is and As still reach the errors and details inside.
 * It also checks that TAVIX_TRY passes a Result's value on or returns its error early.
 */
#include "internal/base/format.h"
#include "internal/base/result.h"

#include <gtest/gtest.h>

namespace tavix {
namespace {

TEST(QuoteTest, MatchesDoubleQuotedLiteralRules) {
  // Each input is paired with its exact quoted text: printable multi-byte runes stay as raw bytes,
  // while invalid UTF-8 comes out byte by byte as \x escapes.
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", R"("")"},
      {"src/app.go", R"("src/app.go")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"tab\there\nnl\r", R"("tab\there\nnl\r")"},
      {std::string("nul\0x", 5), R"("nul\x00x")"},
      {"\a\b\f\v\x7f", R"("\a\b\f\v\x7f")"},
      {"caf\xc3\xa9 \xe2\x82\xac", "\"caf\xc3\xa9 \xe2\x82\xac\""},
      {"bad\xff" "byte", R"("bad\xffbyte")"},
      {"\xe2\x80\xae" "rtl", R"("\u202ertl")"},       // bidi control is not printable
      {"\xc2\xa0nbsp", R"("\u00a0nbsp")"},            // only the ASCII space prints as itself
      {"\xc2\x85", R"("\u0085")"},
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},   // emoji is a symbol, printable
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},        // tag character is a format control
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},          // encoded surrogate is invalid UTF-8
  };
  // Streaming c.in into the failure names the input that went wrong.
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
}

TEST(FormatTest, Verbs) {
  EXPECT_EQ(Format("%q must be at most %d bytes", "a.go", 24576), R"("a.go" must be at most 24576 bytes)");
  EXPECT_EQ(Format("%x:%x", 255u, int64_t{4096}), "ff:1000");
  EXPECT_EQ(Format("%s|%v|%%|%d", "t", true, -7), "t|true|%|-7");
  EXPECT_EQ(Format("%05d|%-4s|", 42, "ab"), "00042|ab  |");
  // A verb with no argument left is written as %!d(MISSING) rather than dropped.
  EXPECT_EQ(Format("%d %d", 1), "1 %!d(MISSING)");
}

TEST(ErrorTest, WrapJoinAndDetailsThroughWrapping) {
  struct Coded : ErrorDetail {
    int code;
    explicit Coded(int c) : code(c) {}
  };
  Error base("studio returned 502", std::make_shared<Coded>(502));
  Error sentinel("request too large");
  // %w puts base's message into the text and keeps base reachable, so As finds its Coded detail
  // through the wrapper.
  Error wrapped = Errorf("could not restore %q: %w", "a.txt", base);
  EXPECT_EQ(wrapped.Message(), R"(could not restore "a.txt": studio returned 502)");
  ASSERT_NE(As<Coded>(wrapped), nullptr);
  EXPECT_EQ(As<Coded>(wrapped)->code, 502);

  Error joined = Join({Wrap(sentinel, "send"), Error("second")});
  EXPECT_EQ(joined.Message(), "send: request too large\nsecond");
  EXPECT_TRUE(Is(joined, sentinel));
  EXPECT_FALSE(Is(joined, Error("request too large")));  // same text, different error
  EXPECT_EQ(As<Coded>(joined), nullptr);
}

TEST(ResultTest, HoldsValueOrError) {
  auto half = [](int n) -> Result<int> {
    if (n % 2) return Error("odd");
    return n / 2;
  };
  // Example: 8 halves to 4 and doubles to 8; for 3 the macro returns half's "odd" error from the
  // lambda before the multiplication runs.
  auto twice_half = [&](int n) -> Result<int> { return TAVIX_TRY(half(n)) * 2; };
  EXPECT_EQ(*twice_half(8), 8);
  ASSERT_FALSE(twice_half(3).ok());
  EXPECT_EQ(twice_half(3).error().Message(), "odd");
}

}  // namespace
}  // namespace tavix
