#include "internal/wire/clipped_reply.h"

#include <gtest/gtest.h>

#include <random>

#include "internal/base/text.h"
#include "internal/wire/text_rules.h"

namespace tavix::wire {
namespace {

// Pieces that exercise every rule the clip and the trim follow: white space of one and of several
// bytes, characters of two to four bytes, controls and bidirectional controls, invalid bytes and
// characters cut short.
const std::vector<std::string> kPieces = {
    "a",    "word ", " ",   "\n",   "\t",           "\r\n",         "\xe3\x80\x80" /* U+3000 */,
    "\xc2\x85" /* U+0085 */,        "\xe2\x80\xa8" /* U+2028 */,    "\xe2\x82\xac" /* € */,
    "\xf0\x9f\x99\x82",             "\x01", "\x7f", "\xe2\x80\xae" /* U+202E */,   "\xff",
    "\xe2\x82" /* cut short */,     "\x80", "\xef\xbf\xbd" /* U+FFFD */,           "zz\x0b"};

std::string RandomText(std::mt19937& random, size_t pieces) {
  std::string text;
  std::uniform_int_distribution<size_t> pick(0, kPieces.size() - 1);
  for (size_t i = 0; i < pieces; ++i) text += kPieces[pick(random)];
  return text;
}

// Feeds text in pieces of the given sizes, over and over.
ClippedReply Streamed(std::string_view text, const std::vector<size_t>& sizes, size_t capacity,
                      ClippedReply::Text form) {
  ClippedReply reply(capacity, form);
  size_t at = 0;
  for (size_t i = 0; at < text.size(); ++i) {
    size_t size = std::min(sizes[i % sizes.size()], text.size() - at);
    reply.Append(text.substr(at, size));
    at += size;
  }
  return reply;
}

void ExpectSameAsWhole(const std::string& text, size_t capacity,
                       const std::vector<size_t>& sizes) {
  SCOPED_TRACE(testing::Message() << "text of " << text.size() << " bytes, capacity " << capacity);
  ClippedReply sent = Streamed(text, sizes, capacity, ClippedReply::Text::kAsSent);
  std::string trimmed(TrimSpace(text));
  // The limits around every boundary: the marker's room, the trimmed length, the capacity.
  std::vector<size_t> limits = {0, 64, 65, 96, 97, 98, capacity - 1, capacity};
  for (size_t near : {trimmed.size() - 1, trimmed.size(), trimmed.size() + 1}) {
    if (near <= capacity) limits.push_back(near);
  }
  for (size_t limit : limits) {
    EXPECT_EQ(sent.Clip(limit), ClipReply(trimmed, limit)) << "limit " << limit;
  }
  if (capacity == 2048) {
    ClippedReply finding = Streamed(text, sizes, capacity, ClippedReply::Text::kReviewText);
    EXPECT_EQ(finding.Clip(2048), ReviewFindingExcerpt(text));
  }
}

TEST(ClippedReplyTest, KeepsWhatClippingTheWholeReplyKeeps) {
  std::mt19937 random(19);
  const std::vector<std::vector<size_t>> splits = {{1}, {2}, {3}, {5, 1, 7}, {64}, {1 << 20}};
  for (size_t pieces : {0, 1, 3, 40, 90, 400, 3000}) {
    for (int round = 0; round < 8; ++round) {
      std::string text = RandomText(random, pieces);
      for (const auto& sizes : splits) {
        ExpectSameAsWhole(text, 160, sizes);
        ExpectSameAsWhole(text, 2048, sizes);
      }
    }
  }
}

TEST(ClippedReplyTest, WhiteSpaceAroundTheReplyIsNotKept) {
  // Long runs of white space before, inside and after the text: the inner run is text, the
  // outer ones are trimmed, and none of them is held beyond the capacity.
  const std::string run(100000, ' ');
  const std::string ideographic = [] {
    std::string s;
    for (int i = 0; i < 30000; ++i) s += "\xe3\x80\x80";
    return s;
  }();
  for (const std::string& text :
       {run + "head" + run + "tail" + run, ideographic + "x" + ideographic,
        "x" + run + "y" + ideographic, run, std::string("short") + run}) {
    ExpectSameAsWhole(text, 160, {4096});
    ExpectSameAsWhole(text, 160, {1, 4093});
  }
}

TEST(ClippedReplyTest, LongReplyInSmallPieces) {
  std::string digits;
  while (digits.size() < 1000000) digits += "0123456789\n";
  ExpectSameAsWhole(digits, 2048, {10});
  ExpectSameAsWhole(digits, 32768, {7});
}

}  // namespace
}  // namespace tavix::wire
