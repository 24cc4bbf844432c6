#include "internal/base/json.h"

#include <gtest/gtest.h>

namespace tavix {
namespace {

TEST(JsonTest, EncodesWithOrderedKeysAndServerEscaping) {
  Json value = Json::object();
  value["zeta"] = "<a & b>";
  value["alpha"] = Json::array({1, true, nullptr});
  value["line"] = std::string("tab\there \x01 \xe2\x80\xa8 bad\xff");
  EXPECT_EQ(EncodeJson(value),
            R"({"zeta":"\u003ca \u0026 b\u003e","alpha":[1,true,null],"line":"tab\there \u0001 \u2028 bad\ufffd"})");
  EXPECT_EQ(EncodeJson(value, {.escape_html = false}),
            R"({"zeta":"<a & b>","alpha":[1,true,null],"line":"tab\there \u0001 \u2028 bad\ufffd"})");
}

// Plain text goes out in pieces of several bytes: a character that needs escaping must be found
// at every position of a longer text, with and without HTML escaping.
TEST(JsonTest, EscapesAtEveryPositionOfLongText) {
  struct Case {
    std::string raw;
    std::string html;   // written with HTML escaping
    std::string plain;  // written without
  };
  const Case cases[] = {
      {"\"", "\\\"", "\\\""},        {"\\", "\\\\", "\\\\"},
      {"\n", "\\n", "\\n"},            {"\x01", "\\u0001", "\\u0001"},
      {"\x1f", "\\u001f", "\\u001f"},  {"<", "\\u003c", "<"},
      {">", "\\u003e", ">"},            {"&", "\\u0026", "&"},
      {"\x7f", "\x7f", "\x7f"},          {"\xc3\xa9", "\xc3\xa9", "\xc3\xa9"},
      {"\xe2\x80\xa8", "\\u2028", "\\u2028"}, {"\xff", "\\ufffd", "\\ufffd"},
  };
  const std::string text = "abcdefghijklmnopqrstuvw";
  for (const Case& c : cases) {
    for (size_t at = 0; at <= text.size(); ++at) {
      const std::string raw = text.substr(0, at) + c.raw + text.substr(at);
      EXPECT_EQ(EncodeJson(Json(raw)), "\"" + text.substr(0, at) + c.html + text.substr(at) + "\"")
          << at;
      EXPECT_EQ(EncodeJson(Json(raw), {.escape_html = false}),
                "\"" + text.substr(0, at) + c.plain + text.substr(at) + "\"")
          << at;
    }
  }
}

TEST(JsonTest, ParseRefusesTrailingDataAndKeepsIntegers) {
  EXPECT_FALSE(ParseJson(R"({"a":1} {"b":2})").ok());
  EXPECT_FALSE(ParseJson(R"({"a":1}x)").ok());
  EXPECT_FALSE(ParseJson("").ok());
  auto parsed = ParseJson(" {\"n\": 9007199254740993} \n");
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ((*parsed)["n"].get<int64_t>(), 9007199254740993);
}

// Nested n levels deep: arrays, or objects under the key "a", around a 1.
std::string Nested(size_t n, bool objects) {
  std::string text;
  for (size_t i = 0; i < n; ++i) text += objects ? "{\"a\":" : "[";
  text += "1";
  for (size_t i = 0; i < n; ++i) text += objects ? "}" : "]";
  return text;
}

TEST(JsonTest, RefusesNestingDeeperThanTheLimit) {
  for (bool objects : {false, true}) {
    for (auto parse : {&ParseJson, &ParseFirstJson}) {
      auto deepest = parse(Nested(kMaxJsonDepth, objects));
      ASSERT_TRUE(deepest.ok()) << deepest.error().Message();
      EXPECT_EQ(EncodeJson(*deepest), Nested(kMaxJsonDepth, objects));
      // One level more, and far more (a crafted body of a few hundred kilobytes), are refused
      // with the same clear error and without recursing through the text.
      for (size_t depth : {kMaxJsonDepth + 1, size_t{200000}}) {
        auto deep = parse(Nested(depth, objects));
        ASSERT_FALSE(deep.ok()) << depth;
        EXPECT_EQ(deep.error().Message(), "json: nesting deeper than 128 levels");
      }
    }
  }
  // Only the first value counts for ParseFirstJson; what follows is not read.
  auto first = ParseFirstJson("[1] " + Nested(200000, false));
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(EncodeJson(*first), "[1]");
}

TEST(JsonTest, StrictMemberChecksAndTypedReads) {
  auto object = *ParseJson(R"({"path":"a.go","startLine":3,"extra":true})");
  Status known = CheckKnownMembers(object, {"path", "startLine"});
  ASSERT_FALSE(known.ok());
  EXPECT_EQ(known.error().Message(), "json: unknown field \"extra\"");
  EXPECT_TRUE(CheckKnownMembers(object, {"path", "startLine", "extra"}).ok());

  std::string path;
  int line = 0;
  bool flag = false;
  EXPECT_TRUE(ReadString(object, "path", path).ok());
  EXPECT_TRUE(ReadInt(object, "startLine", line).ok());
  EXPECT_TRUE(ReadBool(object, "absent", flag).ok());
  EXPECT_EQ(path, "a.go");
  EXPECT_EQ(line, 3);
  EXPECT_FALSE(ReadString(object, "startLine", path).ok());
  EXPECT_FALSE(ReadInt(object, "path", line).ok());
}

}  // namespace
}  // namespace tavix
