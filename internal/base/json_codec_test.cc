/*
 * Tests the record codec. Record descriptions built from JsonField and JsonEmbed drive both
 * writing and reading. The tests cover the member order and omission rules of the writer, what the
 * strict and lenient readers accept or refuse and the exact error texts, that null and absent
 * members leave members alone, that streaming ReadText agrees with reading a parsed document, and
 * that ParseFirstJson stops after the first value.
 */
#include "internal/base/json_codec.h"

#include <gtest/gtest.h>

namespace tavix {
namespace {

// kItem marks "on" omit-empty, so a false flag is not written: {"x", false} encodes as
// {"name":"x"} in the round-trip test.
struct Item {
  std::string name;
  bool on = false;
  bool operator==(const Item&) const = default;
};

struct Base {
  std::string id;
  int64_t stamp = 0;
  bool operator==(const Base&) const = default;
};

// kSample embeds kBase, so id and stamp are read and written as Sample's own top-level keys, ahead
// of Sample's declared members.
struct Sample : Base {
  std::string title;
  int count = 0;
  uint32_t mode = 0;
  bool flag = false;
  std::vector<std::string> tags;
  std::vector<Item> items;
  std::optional<std::string> note;
  std::optional<Item> extra;
  bool operator==(const Sample&) const = default;
};

// A JsonField without kOmitEmpty is always written. For a default Sample that keeps id, stamp,
// mode and items (an empty list as []), and drops title, count, flag, tags, note and extra.
constexpr auto kItem = JsonRecord<Item>("Item", JsonField("name", &Item::name),
                                        JsonField("on", &Item::on, kOmitEmpty));
constexpr auto kBase =
    JsonRecord<Base>("Base", JsonField("id", &Base::id), JsonField("stamp", &Base::stamp));
constexpr auto kSample = JsonRecord<Sample>(
    "Sample", JsonEmbed(kBase), JsonField("title", &Sample::title, kOmitEmpty),
    JsonField("count", &Sample::count, kOmitEmpty), JsonField("mode", &Sample::mode),
    JsonField("flag", &Sample::flag, kOmitEmpty), JsonField("tags", &Sample::tags, kOmitEmpty),
    JsonField("items", &Sample::items), JsonField("note", &Sample::note, kOmitEmpty),
    JsonField("extra", &Sample::extra, kOmitEmpty));

// These route FromJson and ToJson to the record descriptions. The null-and-absent test calls
// FromJson directly on a parsed document.
Json ToJson(const Item& item) { return kItem.Write(item); }
Status FromJson(const Json& value, Item& out, JsonRead read) {
  return kItem.Read(value, out, read);
}
Json ToJson(const Sample& sample) { return kSample.Write(sample); }
Status FromJson(const Json& value, Sample& out, JsonRead read) {
  return kSample.Read(value, out, read);
}

// Scalar members only, for reading straight from the parser.
struct Flat {
  std::string text;
  bool done = false;
  int64_t number = 0;
  std::optional<std::string> maybe;
  bool operator==(const Flat&) const = default;
};

// Every member is omit-empty and scalar, so kFlat can read text directly through ReadText as well
// as through Read.
constexpr auto kFlat = JsonRecord<Flat>(
    "Flat", JsonField("text", &Flat::text, kOmitEmpty), JsonField("done", &Flat::done, kOmitEmpty),
    JsonField("number", &Flat::number, kOmitEmpty), JsonField("maybe", &Flat::maybe, kOmitEmpty));

// A success gives the empty text, so tables can use "" to mean that the reader accepts the input.
template <class T>
std::string Message(const Result<T>& result) {
  return result.ok() ? "" : result.error().Message();
}

// Each case must encode to exactly the wanted text and then decode back to an equal Sample under
// both read modes. The writer therefore emits no key that the strict reader refuses.
TEST(JsonCodecTest, WritesDeclaredOrderEmbeddedFirstAndOmitsEmptyMembers) {
  struct Case {
    Sample sample;
    std::string want;
  } cases[] = {
      // Always-written members stay, with an empty list as []; every omittable one goes.
      {Sample{}, R"({"id":"","stamp":0,"mode":0,"items":[]})"},
      // A present optional is written even when it holds the empty text.
      {[] {
         Sample s;
         s.note = "";
         return s;
       }(),
       R"({"id":"","stamp":0,"mode":0,"items":[],"note":""})"},
      {[] {
         Sample s;
         s.id = "s1";
         s.stamp = -3;
         s.title = "<b> & co";
         s.count = 2;
         // 0644 is octal, 420 in decimal, which is why the wanted text shows "mode":420.
         s.mode = 0644;
         s.flag = true;
         s.tags = {"a", ""};
         s.items = {{"x", false}, {"y", true}};
         s.note = "n";
         s.extra = Item{"z", true};
         return s;
       }(),
       R"({"id":"s1","stamp":-3,"title":"<b> & co","count":2,"mode":420,"flag":true,"tags":["a",""],)"
       R"("items":[{"name":"x"},{"name":"y","on":true}],"note":"n","extra":{"name":"z","on":true}})"},
  };
  for (const Case& c : cases) {
    // escape_html is off so that "<b> & co" appears literally in the wanted text.
    std::string encoded = EncodeJsonValue(c.sample, {.escape_html = false});
    EXPECT_EQ(encoded, c.want);
    for (JsonRead read : {JsonRead::kLenient, JsonRead::kStrict}) {
      auto back = DecodeJsonValue<Sample>(encoded, read);
      ASSERT_TRUE(back.ok()) << Message(back);
      EXPECT_EQ(*back, c.sample) << encoded;
    }
  }
}

// Each text goes through both modes. The strict_only cases are unknown keys at any depth, which
// only the lenient reader ignores. The number cases sit just past the limits: 2147483648 is one
// above the largest int32 and 9223372036854775808 one above the largest int64.
TEST(JsonCodecTest, ReadRules) {
  struct Case {
    const char* text;
    const char* error;         // empty when the reader accepts the text
    bool strict_only = false;  // the lenient reader accepts the text
  } cases[] = {
      {R"({"id":"a","other":{"deep":[1]}})", R"(json: unknown field "other")", true},
      {R"({"items":[{"name":"x","colour":"red"}]})", R"(json: unknown field "colour")", true},
      {R"({"extra":{"nope":1}})", R"(json: unknown field "nope")", true},
      // The embedded record's keys belong to the embedding record.
      {R"({"id":"a","stamp":7,"title":"t"})", ""},
      {R"({"id":null,"items":null,"tags":[null,"b"],"items":[null],"note":null,"extra":null})", ""},
      {"null", ""},
      {R"({"id":5})", "json: cannot unmarshal into field id of type string"},
      {R"({"count":2147483648})", "json: cannot unmarshal into field count of type int"},
      {R"({"stamp":9223372036854775808})", "json: cannot unmarshal into field stamp of type int"},
      {R"({"stamp":1.5})", "json: cannot unmarshal into field stamp of type int"},
      {R"({"mode":-1})", "json: cannot unmarshal into field mode of type uint32"},
      {R"({"flag":"yes"})", "json: cannot unmarshal into field flag of type bool"},
      {R"({"tags":["a",1]})", "json: cannot unmarshal into field tags of type list of string"},
      {R"({"items":{}})", "json: cannot unmarshal into field items of type list"},
      {R"({"items":[7]})", "json: cannot unmarshal number into Item"},
      {R"([{"id":"a"}])", "json: cannot unmarshal array into Sample"},
      // Errors follow the declared member order, not the order in the text.
      {R"({"flag":1,"id":2})", "json: cannot unmarshal into field id of type string"},
      // Only one JSON value, and only valid UTF-8 in it.
      {R"({"id":"a"} {"id":"b"})", "invalid JSON"},
      {"{\"id\":\"\xff\"}", "invalid JSON"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Message(DecodeJsonValue<Sample>(c.text, JsonRead::kStrict)), c.error) << c.text;
    EXPECT_EQ(Message(DecodeJsonValue<Sample>(c.text, JsonRead::kLenient)),
              c.strict_only ? "" : c.error)
        << c.text;
  }
}

// A null member, like an absent one, keeps the value already in the record rather than clearing
// it, so the record still equals its copy.
TEST(JsonCodecTest, NullAndAbsentMembersKeepWhatWasThere) {
  Sample sample;
  sample.id = "kept";
  sample.note = "kept";
  sample.items = {{"kept", true}};
  Sample before = sample;
  ASSERT_TRUE(
      FromJson(*ParseJson(R"({"id":null,"note":null,"items":null})"), sample, JsonRead::kStrict)
          .ok());
  EXPECT_EQ(sample, before);

  auto read = DecodeJsonValue<Sample>(
      R"({"tags":[null],"items":[null],"note":"","last":1,"id":"a","id":"b"})", JsonRead::kLenient);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read->tags, std::vector<std::string>{""});
  EXPECT_EQ(read->items, std::vector<Item>{Item{}});
  EXPECT_EQ(read->note, std::optional<std::string>(""));
  EXPECT_EQ(read->id, "b");  // the last of repeated members wins
}

// Reading the text directly must match parsing with ParseJson and then calling Read, in success,
// result and error message alike. Any text the parser rejects must also fail in ReadText.
TEST(JsonCodecTest, ReadTextAgreesWithReadingTheDocument) {
  const char* texts[] = {
      R"({"text":"a","done":true,"number":-4,"maybe":""})",
      R"({"text":5,"text":"last wins"})",
      R"({"text":"first","text":null})",
      R"({"text":{"nested":{"text":"not me"}},"done":false})",
      R"({"other":[{"text":"deep"}],"number":18446744073709551615})",
      R"({"number":"1","text":false})",
      R"({"maybe":null,"done":null})",
      R"({"maybe":["x"]})",
      R"({"unknown":1,"text":"t"})",
      "null",
      "[]",
      R"("text")",
      "1.5",
      "true",
      R"({"text":"a"} trailing)",
      R"({"text":"a")",
      "",
      "{\"text\":\"\xc3\"}",
  };
  for (const char* text : texts) {
    for (JsonRead read : {JsonRead::kLenient, JsonRead::kStrict}) {
      auto streamed = kFlat.ReadText(text, read);
      auto parsed = ParseJson(text);
      if (!parsed.ok()) {
        EXPECT_FALSE(streamed.ok()) << text;
        continue;
      }
      Flat flat;
      Status status = kFlat.Read(*parsed, flat, read);
      ASSERT_EQ(streamed.ok(), status.ok()) << text << " " << Message(status);
      if (status.ok()) {
        EXPECT_EQ(*streamed, flat) << text;
      } else {
        EXPECT_EQ(Message(streamed), Message(status)) << text;
      }
    }
  }
  // The later null replaces "first" as the member's last value, and a null reads as nothing, so
  // text keeps its default "".
  auto last = kFlat.ReadText(R"({"text":"first","text":null,"maybe":"m"})", JsonRead::kLenient);
  ASSERT_TRUE(last.ok());
  EXPECT_EQ(*last, (Flat{"", false, 0, "m"}));
}

// Text after a complete value is ignored, but the value itself must be complete and valid UTF-8,
// so an invalid byte inside it still fails.
TEST(JsonCodecTest, ParseFirstJsonIgnoresWhatFollowsTheValue) {
  auto value = ParseFirstJson(R"({"a":1} trailing {)");
  ASSERT_TRUE(value.ok());
  EXPECT_EQ((*value)["a"], 1);
  EXPECT_FALSE(ParseFirstJson(R"({"a":)").ok());
  EXPECT_FALSE(ParseFirstJson("").ok());
  EXPECT_FALSE(ParseFirstJson("{\"a\":\"\xff\"} x").ok());
}

}  // namespace
}  // namespace tavix
