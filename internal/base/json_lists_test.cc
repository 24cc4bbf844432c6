#include "internal/base/json_lists.h"

#include <gtest/gtest.h>

namespace tavix {
namespace {

constexpr std::string_view kFields[] = {"id", "content", "size"};
constexpr JsonListBound kLists[] = {{"items", kFields, 3, "too many items"}};

std::string Parsed(std::string_view text) {
  auto value = ParseFirstJsonBounded(text, kLists);
  return value.ok() ? EncodeJson(*value) : "error: " + value.error().Message();
}

TEST(JsonListsTest, DropsEntriesThatCarryNothingAndBoundsTheRest) {
  struct Case {
    std::string_view text, want;
  };
  const Case cases[] = {
      // Empty entries go, whatever their unknown members; kept entries keep every member.
      {R"({"items":[{},null,{"id":""},{"content":null,"size":0,"other":"x"},{"id":"a","other":1}]})",
       R"({"items":[{"id":"a","other":1}]})"},
      {R"({"items":[{"content":"c"},{"size":5},"text",{},{}],"next":"n"})",
       R"({"items":[{"content":"c"},{"size":5},"text"],"next":"n"})"},
      // Three kept entries are allowed however many empty ones surround them; a fourth is not.
      {R"({"items":[{},{"id":"1"},{},{"id":"2"},{},{"id":"3"},{}]})",
       R"({"items":[{"id":"1"},{"id":"2"},{"id":"3"}]})"},
      {R"({"items":[{"id":"1"},{"id":"2"},{"id":"3"},{"id":"4"}]})", "error: too many items"},
      {R"({"items":[1,2,3,4]})", "error: too many items"},
      // Only the named members of the top-level object are bounded.
      {R"({"other":[{},{},{},{},{}],"deep":{"items":[{},{}]}})",
       R"({"other":[{},{},{},{},{}],"deep":{"items":[{},{}]}})"},
      {R"([{"items":[{},{},{},{},{}]}])", R"([{"items":[{},{},{},{},{}]}])"},
      // A list that is not a list is left to the record reader; the first value is read.
      {R"({"items":"none"} trailing)", R"({"items":"none"})"},
      {R"({"items":[{}])", "error: invalid JSON"},
  };
  for (const Case& c : cases) EXPECT_EQ(Parsed(c.text), c.want) << c.text;
}

TEST(JsonListsTest, KeepsTheNestingLimit) {
  auto nested = [](int levels) {
    return R"({"items":[)" + std::string(levels, '[') + std::string(levels, ']') + "]}";
  };
  // The object and the list are two levels of the 128 allowed.
  EXPECT_TRUE(ParseFirstJson(nested(126)).ok());
  EXPECT_EQ(Parsed(nested(126)), EncodeJson(*ParseFirstJson(nested(126))));
  EXPECT_EQ(Parsed(nested(127)), "error: " + JsonTooDeep().Message());
}

TEST(JsonListsTest, ReadsLikeTheWholeParserOtherwise) {
  const std::string text =
      R"({"a":1.5,"b":[true,false,null],"c":{"d":-7,"e":18446744073709551615},"items":[{"id":"x"}]})";
  EXPECT_EQ(Parsed(text), EncodeJson(*ParseFirstJson(text)));
}

}  // namespace
}  // namespace tavix
