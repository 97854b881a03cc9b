#include "json/text.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace quelt {
namespace {

using namespace std::string_literals;

struct TrimCase {
  std::string input;
  std::string trimmed;
};

// UTF-8 of every White_Space character.
const std::string kWhiteSpace[] = {
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80",
};

TEST(TrimWhiteSpace, RemovesEveryWhiteSpaceCharacterAtBothEnds) {
  for (const std::string& ws : kWhiteSpace) {
    EXPECT_EQ(trim_white_space(ws + "x" + ws), "x") << ws;
    EXPECT_EQ(trim_white_space(ws + ws + "{\"a\":1}" + ws + ws), "{\"a\":1}") << ws;
    EXPECT_EQ(trim_white_space(ws), "") << ws;
    // Inside the text it stays.
    EXPECT_EQ(trim_white_space("a" + ws + "b"), "a" + ws + "b") << ws;
  }
}

TEST(TrimWhiteSpace, KeepsEverythingElse) {
  const TrimCase kCases[] = {
      {"", ""},
      {"abc", "abc"},
      {"\xEF\xBB\xBF{}", "\xEF\xBB\xBF{}"},  // U+FEFF is not white space
      {"{}\xEF\xBB\xBF", "{}\xEF\xBB\xBF"},
      {"\xE2\x80\x8B x \xE2\x80\x8B", "\xE2\x80\x8B x \xE2\x80\x8B"},  // U+200B neither
      {"\xC2\x84x\xC2\xA1", "\xC2\x84x\xC2\xA1"},  // neighbours of U+0085 and U+00A0
      {"\xE2\x80\x8Cx", "\xE2\x80\x8Cx"},          // U+200C, just past U+200A
      {"\x1F x \x7F", "\x1F x \x7F"},
      {"\0 x \0"s, "\0 x \0"s},
      {"\xE2\x81\x9E x", "\xE2\x81\x9E x"},  // U+205E
      {"\xF0\x9F\x98\x80 \xF0\x9F\x98\x80", "\xF0\x9F\x98\x80 \xF0\x9F\x98\x80"},
      {" \xC3\xA9 ", "\xC3\xA9"},
      {"\r\n{\"ok\":true}\r\n", "{\"ok\":true}"},
  };
  for (const TrimCase& c : kCases) EXPECT_EQ(trim_white_space(c.input), c.trimmed) << c.input;
}

TEST(TrimWhiteSpace, InvalidInputStopsTrimmingSafely) {
  // Callers pass valid UTF-8; these only must not read out of bounds or loop.
  const TrimCase kCases[] = {
      {"\xE2\x80", "\xE2\x80"},
      {" \xE2\x80", "\xE2\x80"},
      {"\x80\x80\x80\x80 ", "\x80\x80\x80\x80"},
      {" \xFF ", "\xFF"},
  };
  for (const TrimCase& c : kCases) EXPECT_EQ(trim_white_space(c.input), c.trimmed) << c.input;
}

TEST(IsValidUtf8, AcceptsWellFormedText) {
  const std::string kValid[] = {
      "",
      "plain ascii, long enough to take the sixteen-byte path more than once",
      "\0"s,
      "\x7F",
      "\xC2\x80",
      "\xDF\xBF",
      "\xE0\xA0\x80",
      "\xED\x9F\xBF",  // last before the surrogates
      "\xEE\x80\x80",  // first after them
      "\xEF\xBF\xBF",
      "\xF0\x90\x80\x80",
      "\xF4\x8F\xBF\xBF",  // U+10FFFF
      "0123456789abcdef\xC3\xA9 0123456789abcdef\xE2\x82\xAC",
      "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",
  };
  for (const std::string& s : kValid) EXPECT_TRUE(is_valid_utf8(s)) << s;
}

TEST(IsValidUtf8, RejectsMalformedText) {
  const std::string kInvalid[] = {
      "\x80",
      "\xBF",
      "\xC0\x80",
      "\xC1\xBF",
      "\xC2",
      "\xC2\x41",
      "\xE0\x80\x80",
      "\xE0\x9F\xBF",
      "\xED\xA0\x80",
      "\xED\xBF\xBF",
      "\xE1\x80",
      "\xE1\x80\x41",
      "\xF0\x80\x80\x80",
      "\xF0\x8F\xBF\xBF",
      "\xF4\x90\x80\x80",
      "\xF5\x80\x80\x80",
      "\xF8\x88\x80\x80\x80",
      "\xFC\x84\x80\x80\x80\x80",
      "\xFE",
      "\xFF",
      "\xF0\x9F\x98",
      "\xF0\x9F\x98\x41",
      "0123456789abcdefghijklmnopqrstuv\xFF",
      "0123456789abcdefghijklmnopqrstuv\xE2\x82",
      "\xC3\xA9\xA9",
  };
  for (const std::string& s : kInvalid) EXPECT_FALSE(is_valid_utf8(s)) << s;
}

TEST(IsValidUtf8, ChecksEveryPositionOfALongRun) {
  // A bad byte anywhere in a long ASCII run is found, whatever its alignment.
  for (size_t pos = 0; pos < 40; ++pos) {
    std::string s(40, 'a');
    s[pos] = '\x80';
    EXPECT_FALSE(is_valid_utf8(s)) << pos;
    s[pos] = '\x7F';
    EXPECT_TRUE(is_valid_utf8(s)) << pos;
  }
}

}  // namespace
}  // namespace quelt
