#include "internal/base/json.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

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

// The quick string reader must take exactly the strings the parser reads as one string, with the
// same text. Every case is tried with the bytes that matter at each place of the sixteen-byte
// blocks it scans, in a buffer of exactly its size so that a read past either end is caught.
TEST(JsonTest, ReadJsonStringAgreesWithTheParser) {
  const std::string tails[] = {
      "\"",                                   // plain text ends
      "\\n\"",                                // an escape right before the end
      "\\\"\"",                               // an escaped quote, then the end
      "\\\"",                                 // an escaped quote: the string never ends
      "\\",                                   // it ends inside an escape
      "\\u00e",                               // or inside a \u escape
      "\\u00e\"",
      "\\b\\f\\r\\t\\/\\\\\"",
      "\\u0000\\u001f\\u00E9\\u20AC\"",       // upper-case hex
      "\\ud83d\\ude00\"",                     // a surrogate pair
      "\\ud83d\"",                            // a lone high half
      "\\ude00\"",                            // a lone low half
      "\\ude00\\ud83d\"",                     // halves in the wrong order
      "\\ud83d\\u0041\"",                     // a high half before something else
      "\\ud83d\\ude0\"",                      // a pair cut short
      "\\ud83dx\"",                           // a high half before plain text
      "\\x\"",                                // an unknown escape
      "\\U0041\"",
      "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"",  // two-, three- and four-byte characters
      "\\n\xc3\xa9 after an escape \xf0\x9f\x98\x80\"",
      "\xc3\"",                               // a character cut short
      "\xc3",
      "\xff\"",                               // a byte that never starts one
      "\xed\xa0\x80\"",                       // an encoded surrogate
      "\xc0\xaf\"",                           // an over-long form
      "\xf4\x90\x80\x80\"",                   // past the last character
      "\x01\"",                               // control characters
      "\t\"",
      "\\n\x1f\"",
      "\x7f\"",                               // DEL is text
      "\" ",                                  // something after the string
      "\"\"",
      "\",\"b\"",
      "\\n\" ",
      "",                                     // no closing quote
  };
  std::string scratch = "left over from an earlier string";
  for (const std::string& tail : tails) {
    for (size_t pad = 0; pad < 40; ++pad) {
      for (char fill : {'a', '\\'}) {
        // Padding of escaped line feeds puts the tail behind escapes.
        std::string quoted = "\"";
        for (size_t i = 0; i < pad; ++i) quoted += fill == 'a' ? "a" : "\\n";
        quoted += tail;
        auto exact = std::make_unique<char[]>(quoted.size());
        std::memcpy(exact.get(), quoted.data(), quoted.size());
        const std::string_view view(exact.get(), quoted.size());
        std::string_view text;
        const bool quick = ReadJsonString(view, scratch, text);
        auto parsed = ParseJson(quoted);
        const bool one_string = parsed.ok() && parsed->is_string() && quoted.back() == '"';
        ASSERT_EQ(quick, one_string) << quoted;
        if (!quick) continue;
        EXPECT_EQ(text, parsed->get_ref<const std::string&>()) << quoted;
        if (quoted.find('\\') == std::string::npos) {
          EXPECT_EQ(text.data(), view.data() + 1) << "plain text is read in place: " << quoted;
        }
      }
    }
  }
  std::string_view text;
  EXPECT_FALSE(ReadJsonString("", scratch, text));
  EXPECT_FALSE(ReadJsonString("\"", scratch, text));
  EXPECT_FALSE(ReadJsonString(" \"a\"", scratch, text));
  EXPECT_FALSE(ReadJsonString("a\"", scratch, text));
  ASSERT_TRUE(ReadJsonString("\"\"", scratch, text));
  EXPECT_EQ(text, "");
}

}  // namespace
}  // namespace tavix
