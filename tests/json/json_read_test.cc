/*
 * Feeds JSON texts to two readers, one for raw bytes and one for text taken as valid UTF-8, and
 * compares what they build, or their refusal, with tables and generated inputs. Alongside them
 * runs a check that builds no value and only says whether a text is a JSON object;
 * expect_check_agrees holds it to the text reader's verdict. The groups go from grammar and
 * nesting depth through numbers, strings, key ordering and large containers to a corpus of files
 * on disk. Generated tests build the expected answer next to the input, so the reader is measured
 * against independent bookkeeping. The tests share no state, and the object fixture keeps its last
 * parsed value alive for the pointer it hands out.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/check.h"
#include "json/json.h"
#include "json/text.h"
#include "json_testing.h"

namespace quelt {

namespace {

using namespace std::string_literals;
using json_testing::keys_of;
using json_testing::read_binary;

// A depth of 2 gives "[[]]". A depth of 0 gives the empty string, which is not a JSON text.
std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The check that builds nothing must say of valid UTF-8 text what the reader says.
void expect_check_agrees(std::string_view text) {
  // The text reader does not validate UTF-8, so on malformed bytes its verdict is no yardstick for
  // the check and the comparison is skipped.
  if (!is_valid_utf8(text)) return;
  std::optional<JsonValue> read = parse_json_text(text);
  // A failed read and a root that is not an object both count as false, so the check has to cover
  // syntax as well as the kind of the root.
  EXPECT_EQ(is_json_object(text), read && read->as_object() != nullptr) << text;
}

// ---- Grammar: what is accepted and what fails ----

TEST(JsonReadGrammar, AcceptsValidTexts) {
  // The entry with \x7f shows that DEL may stand raw in a string: only bytes below 0x20 have to be
  // escaped.
  const char* const kAccepted[] = {
      "{\"a\":1}",
      " \t\r\n{\"a\":1}\n ",
      "[]",
      "{}",
      "[ ]",
      "{ }",
      "[1,2,3]",
      "[ 1 , 2 ]",
      "{\"a\" : [true, false, null], \"b\" : {}}",
      "\"\"",
      "0",
      "-1",
      "true",
      "false",
      "null",
      "[\"\x7f\"]",
      "1.5e+3",
      "1E-3",
      "[0,-0,0.0,-0.0]",
  };
  for (const char* text : kAccepted) {
    EXPECT_TRUE(parse_json_bytes(text).has_value()) << text;
    EXPECT_TRUE(parse_json_text(text).has_value()) << text;
    expect_check_agrees(text);
    // Most of these texts are not objects, so on their own the check could answer false without
    // looking far. As the value of a member, the same text has to be scanned as valid for the
    // check to answer true.
    expect_check_agrees("{\"v\":"s + text + "}");
  }
}

TEST(JsonReadGrammar, RejectsInvalidTexts) {
  // Held as std::string rather than const char*, because the last entry ends in a NUL byte. A C
  // string would stop at that byte and leave "a" in quotes, which is valid JSON.
  const std::string kRejected[] = {
      "",
      " ",
      " \n\t\r",
      "{\"a\":1} x",
      "{\"a\":1}{}",
      "\xEF\xBB\xBF{}",  // byte-order mark is not white space
      "\x0C{}",          // nor is form feed
      "\xC2\xA0{}",      // nor a non-breaking space
      "[1,2,]",
      "{\"a\":1,}",
      "[1 2]",
      "{\"a\" 1}",
      "{a:1}",
      "['a']",
      "[01]",
      "[,1]",
      "[1,,2]",
      "[",
      "[1",
      "[1,",
      "{",
      "{\"a\"",
      "{\"a\":",
      "{\"a\":1",
      "{1:1}",
      "{\"a\":1 \"b\":2}",
      "01",
      "-01",
      "-00",
      "+1",
      ".5",
      "1.",
      "1.e5",
      "1e",
      "1e+",
      "1E-",
      "-",
      "NaN",
      "Infinity",
      "-Infinity",
      "True",
      "nul",
      "nulll",
      "tru",
      "fals",
      "0x10",
      "1 2",
      "//c\n1",
      "/*c*/1",
      "'a'",
      "\"abc",
      "]",
      "}",
      ":",
      ",",
      "\"a\"\x00"s,
  };
  for (const std::string& text : kRejected) {
    EXPECT_FALSE(parse_json_bytes(text).has_value()) << text;
    EXPECT_FALSE(parse_json_text(text).has_value()) << text;
    expect_check_agrees(text);
    // Wrapping moves the broken text from the root to a member's value, so the check meets the
    // same error in the middle of an object. Only agreement with the reader is asserted here.
    expect_check_agrees("{\"v\":" + text + "}");
  }
}

TEST(JsonCheck, TellsObjectsFromEverythingElse) {
  // The outer object takes one level of the nesting budget: 126 arrays inside it make 127 open
  // containers and pass, 127 arrays make 128 and fail. Numbers matter to the check too: 1e400
  // overflows and spoils the object, while 18446744073709551616 becomes a double and 1e-400
  // becomes zero, and both are accepted.
  const std::pair<std::string, bool> kCases[] = {
      {"{}", true},
      {" \n{\"a\":[1,{\"b\":null}],\"a\":2}\r\n", true},
      {"{\"a\":" + nested_arrays(126) + "}", true},
      {"{\"a\":" + nested_arrays(127) + "}", false},
      {"[]", false},
      {"\"{}\"", false},
      {"1", false},
      {"null", false},
      {"", false},
      {"{}{}", false},
      {"{} x", false},
      {"{\"a\":1e400}", false},
      {"{\"a\":-0,\"b\":18446744073709551616,\"c\":1e-400}", true},
      {"{\"a\":\"\\ud800\"}", false},
      {"{\"a\":\"\t\"}", false},
  };
  for (const auto& [text, object] : kCases) {
    // The table states the answer outright, so an error shared by the check and the reader would
    // still show. The agreement test on its own could not reveal that.
    EXPECT_EQ(is_json_object(text), object) << text;
    expect_check_agrees(text);
  }
}

// ---- Nesting budget ----

TEST(JsonReadDepth, AcceptsUpTo127OpenContainers) {
  EXPECT_TRUE(parse_json_bytes(nested_arrays(127)).has_value());
  EXPECT_FALSE(parse_json_bytes(nested_arrays(128)).has_value());
  // 128 opening brackets fail whatever follows them.
  EXPECT_FALSE(parse_json_bytes(std::string(128, '[')).has_value());
  EXPECT_FALSE(parse_json_bytes(std::string(128, '[') + "1" + std::string(128, ']')).has_value());
}

// One budget covers both kinds of container. With separate counters, 64 arrays around 64 objects
// would pass, yet together they are 128 open containers and must fail; 64 and 63 make 127 and
// pass.
TEST(JsonReadDepth, ArraysAndObjectsCountAlike) {
  // The objects sit inside the arrays, so the closing braces have to come before the closing
  // brackets. The innermost value is the number 1, which uses no depth.
  auto nest = [](int arrays, int objects) {
    std::string text(arrays, '[');
    for (int i = 0; i < objects; ++i) text += "{\"a\":";
    text += "1";
    text += std::string(objects, '}');
    text += std::string(arrays, ']');
    return text;
  };
  EXPECT_FALSE(parse_json_bytes(nest(64, 64)).has_value());
  EXPECT_TRUE(parse_json_bytes(nest(64, 63)).has_value());
  EXPECT_TRUE(parse_json_bytes(nest(0, 127)).has_value());
  EXPECT_FALSE(parse_json_bytes(nest(0, 128)).has_value());
}

// The text opens 1 + 50 * 126 = 6301 arrays in all. A reader that counted openings without giving
// them back on closing would accept the first sibling and fail inside the second.
TEST(JsonReadDepth, ClosingGivesTheBudgetBack) {
  // Many siblings, each 126 deep inside the outer array: never more than 127 open at once.
  std::string text = "[";
  for (int i = 0; i < 50; ++i) {
    if (i != 0) text += ",";
    text += nested_arrays(126);
  }
  text += "]";
  EXPECT_TRUE(parse_json_bytes(text).has_value());
}

// ---- Numbers ----

struct NumberCase {
  // The spelling decides the kind of number as well as its value: the factory used for the
  // expected value says whether the text reads as an unsigned, a signed or a double.
  const char* text;
  JsonValue expected;
};

// Whole numbers without fraction or exponent stay integers while they fit: up to
// 18446744073709551615 unsigned and down to -9223372036854775808 signed. One step beyond either
// end gives a double. Minus zero is a double too, since an integer cannot carry its sign.
TEST(JsonReadNumbers, RepresentationAndValue) {
  // Digits gather in a 64-bit unsigned accumulator that is then scaled by a power of ten. For
  // 184467440737095516.15 all twenty digits fit, giving 18446744073709551615 / 1e2; ending in .16
  // the last digit would overflow, so it is dropped and the result is 1844674407370955161 / 1e1.
  // For 9007199254740993.0 the digits 90071992547409930 round to the double 90071992547409936, and
  // a tenth of that, 9007199254740993.6, rounds to 9007199254740994.
  const NumberCase kCases[] = {
      {"0", JsonValue::from_unsigned(0)},
      {"-0", JsonValue::from_double(-0.0)},
      {"-0.0", JsonValue::from_double(-0.0)},
      {"0.0", JsonValue::from_double(0.0)},
      {"1.0", JsonValue::from_double(1.0)},
      {"1E2", JsonValue::from_double(100.0)},
      {"1e+2", JsonValue::from_double(100.0)},
      {"1e-2", JsonValue::from_double(1.0 / 100)},
      {"8080", JsonValue::from_unsigned(8080)},
      {"8080.0", JsonValue::from_double(8080.0)},
      {"8.08e3", JsonValue::from_double(8080.0)},
      {"-1", JsonValue::from_signed(-1)},
      {"18446744073709551615", JsonValue::from_unsigned(18446744073709551615ull)},
      {"18446744073709551616", JsonValue::from_double(18446744073709551616.0)},
      {"-9223372036854775808", JsonValue::from_signed(INT64_MIN)},
      {"-9223372036854775809", JsonValue::from_double(-9223372036854775808.0)},
      {"9007199254740993", JsonValue::from_unsigned(9007199254740993ull)},
      // Not correctly rounded: 9007199254740992.0 would be nearer.
      {"9007199254740993.0", JsonValue::from_double(9007199254740994.0)},
      {"1e-400", JsonValue::from_double(0.0)},
      {"-1e-400", JsonValue::from_double(-0.0)},
      {"0e999999999999", JsonValue::from_double(0.0)},
      {"0e400", JsonValue::from_double(0.0)},
      {"-0e400", JsonValue::from_double(-0.0)},
      {"1e-99999999999", JsonValue::from_double(0.0)},
      {"-5e-2147483649", JsonValue::from_double(-0.0)},
      {"1e308", JsonValue::from_double(1e308)},
      {"1.7976931348623157e308", JsonValue::from_double(1.7976931348623157e308)},
      {"5e-324", JsonValue::from_double(5e-324)},
      {"123.456e-789", JsonValue::from_double(0.0)},
      {"100000000000000000000", JsonValue::from_double(1e20)},
      // e below -308: divided by 1e308 first, then by the rest.
      {"1e-320", JsonValue::from_double(1.0 / 1e308 / 1e12)},
      {"25e-330", JsonValue::from_double(25.0 / 1e308 / 1e22)},
      {"0.000001", JsonValue::from_double(1.0 / 1e6)},
      {"-65.613616999999977", JsonValue::from_double(-65613616999999977.0 / 1e15)},
      // The accumulator freezes at 19..20 digits; later integer digits scale by ten.
      {"123456789012345678901234567890",
       JsonValue::from_double(static_cast<double>(12345678901234567890ull) * 1e10)},
      {"-123123123123123123123123123123",
       JsonValue::from_double(-(static_cast<double>(12312312312312312312ull) * 1e10))},
      // ... and later fraction digits are dropped.
      {"1.2345678901234567890123",
       JsonValue::from_double(static_cast<double>(12345678901234567890ull) / 1e19)},
      {"18446744073709551615.9", JsonValue::from_double(18446744073709551615.0)},
      {"184467440737095516.15",
       JsonValue::from_double(static_cast<double>(18446744073709551615ull) / 1e2)},
      {"184467440737095516.16",
       JsonValue::from_double(static_cast<double>(1844674407370955161ull) / 1e1)},
      // Leading fraction zeros count as digits of the accumulator.
      {"0.0000000000000000000001", JsonValue::from_double(1.0 / 1e22)},
  };
  for (const NumberCase& c : kCases) {
    std::optional<JsonValue> v = parse_json_bytes(c.text);
    // Ends the test at the first text that does not read, because the next line dereferences the
    // optional.
    ASSERT_TRUE(v.has_value()) << c.text;
    EXPECT_EQ(*v, c.expected) << c.text << " gave " << write_json(*v);
  }
}

// Overflow is a read failure, never an infinity, while underflow quietly gives zero. The limit is
// tight: 1.7976931348623157e308 reads, and the same number ending in 8 does not. Exponents on both
// sides of 2147483647 are here so that one too large for 32 bits cannot wrap round to a small or
// negative one.
TEST(JsonReadNumbers, OutOfRangeFails) {
  const char* const kRejected[] = {
      "1e400",        "-1e400", "1.7976931348623158e308",          "1e99999999999", "1e2147483648",
      "1e2147483647", "1e309",  "0.4e006699999999999999999999999", "123123e100000", "1.5e+9999",
  };
  for (const char* text : kRejected) {
    EXPECT_FALSE(parse_json_bytes(text).has_value()) << text;
  }
}

// At the root a number is followed only by white space or the end of the input. Here a comma and a
// bracket end it, and the reader must leave that byte for the array to consume.
TEST(JsonReadNumbers, NumberEndsAtFirstByteThatCannotContinueIt) {
  auto v = parse_json_bytes("[1,-2.5e1,3]");
  ASSERT_TRUE(v.has_value());
  const JsonArray* a = v->as_array();
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->size(), 3u);
  EXPECT_EQ((*a)[1], JsonValue::from_double(-25.0));
}

// 8080.0 and 8.08e3 equal 8080, but a fraction or an exponent makes the value a double, and the
// unsigned view does not convert. Callers that want an integer therefore depend on how the number
// was written.
TEST(JsonReadNumbers, UnsignedViewOnlyForUnsigned) {
  EXPECT_EQ(parse_json_bytes("8080")->as_unsigned(), std::optional<uint64_t>(8080));
  EXPECT_EQ(parse_json_bytes("8080.0")->as_unsigned(), std::nullopt);
  EXPECT_EQ(parse_json_bytes("8.08e3")->as_unsigned(), std::nullopt);
  EXPECT_EQ(parse_json_bytes("-1")->as_unsigned(), std::nullopt);
  EXPECT_EQ(parse_json_bytes("\"8080\"")->as_unsigned(), std::nullopt);
  EXPECT_EQ(parse_json_bytes("-1")->as_negative(), std::optional<int64_t>(-1));
}

// ---- Strings ----

struct StringCase {
  // Both sides are std::string because some cases contain NUL bytes, which a C string would cut
  // off.
  std::string text;
  std::string expected;
};

TEST(JsonReadStrings, EscapesAndRawBytes) {
  // Raw literals pass the backslashes through to the reader. A surrogate pair joins into one code
  // point: for d83d and de00 that is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written as the four
  // bytes F0 9F 98 80. The pair dbff and dfff gives the highest code point, U+10FFFF.
  const StringCase kCases[] = {
      {R"("")", ""},
      {R"("abc")", "abc"},
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u0041\u00e9\u00E9\u20AC")", "A\xC3\xA9\xC3\xA9\xE2\x82\xAC"},
      {R"("\u0000")", "\0"s},
      {R"("a\u0000b")", "a\0b"s},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {R"("\uD83D\uDE00")", "\xF0\x9F\x98\x80"},
      {R"("\udbff\udfff")", "\xF4\x8F\xBF\xBF"},
      {"\"\x7f\"", "\x7f"},
      {"\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"\"\xEF\xBB\xBF\"", "\xEF\xBB\xBF"},
      // Long enough to live outside the value, with escapes between raw runs.
      {R"("0123456789abcdef\n0123456789abcdef\u00e9")",
       "0123456789abcdef\n0123456789abcdef\xC3\xA9"},
      {"\"exactly 14 byt\"", "exactly 14 byt"},
      {"\"exactly 15 byte\"", "exactly 15 byte"},
  };
  for (const StringCase& c : kCases) {
    // Both readers have the same signature, so one loop can run them over each case, and they must
    // decode escapes identically.
    for (auto parse : {parse_json_bytes, parse_json_text}) {
      std::optional<JsonValue> v = parse(c.text);
      ASSERT_TRUE(v.has_value()) << c.text;
      EXPECT_EQ(v->as_string(), std::optional<std::string_view>(c.expected)) << c.text;
    }
  }
}

TEST(JsonReadStrings, RejectsBadEscapesAndControlBytes) {
  // A lead surrogate must be followed at once by a complete trail escape: a plain character,
  // another escape, a second lead or a trail with too few hex digits all fail. In the entry ending
  // in an escaped quote, that quote belongs to the content, so the string is never closed.
  const std::string kRejected[] = {
      R"("\ud800")",   R"("\udc00")",       R"("\ud800\u0041")",
      R"("\ud800\n")", R"("\ud800\ud800")", R"("\ud800x")",
      R"("\ud800\u")", R"("\ud800\udc0")",  R"("\udfff\ud800")",
      R"("\x41")",     R"("\u12")",         R"("\u12g4")",
      R"("\U0041")",   R"("\a")",           R"("\')",
      R"("\)",         "\"a\tb\"",          "\"a\nb\"",
      "\"\x1f\"",      "\"\x00\""s,         R"("abc)",
      R"("abc\")",     R"("\u00)",
  };
  for (const std::string& text : kRejected) {
    EXPECT_FALSE(parse_json_bytes(text).has_value()) << text;
    // The text reader skips only UTF-8 validation. Escapes and raw control bytes are still its
    // business, so it must refuse the same strings.
    EXPECT_FALSE(parse_json_text(text).has_value()) << text;
  }
}

TEST(JsonReadStrings, ByteInputMustBeValidUtf8) {
  // The sequences break off at different places: before the closing quote, before an ASCII byte,
  // before an escape, or after sixteen plain bytes. An escape never completes a sequence begun by
  // raw bytes, and a raw continuation byte cannot extend a character that an escape has finished.
  const std::string kInvalid[] = {
      "\xFF",
      "\xC0\x80",          // overlong U+0000
      "\xC1\xBF",          // overlong
      "\xE0\x80\x80",      // overlong
      "\xE0\x9F\xBF",      // overlong
      "\xED\xA0\x80",      // encoded surrogate
      "\xED\xBF\xBF",      // encoded surrogate
      "\xF0\x80\x80\x80",  // overlong
      "\xF0\x8F\xBF\xBF",  // overlong
      "\xF4\x90\x80\x80",  // above U+10FFFF
      "\xF5\x80\x80\x80",
      "\xF8\x88\x80\x80\x80",
      "\x80",  // stray continuation
      "a\xBF",
      "\xC3",  // cut short
      "\xE2\x82",
      "\xF0\x9F\x98",
      "\xC3\x28",
      "\xE2\x28\xA1",
      "\xE9",  // ISO Latin-1
      "0123456789abcdef\xC3",
      "\xC3\\n",      // cut short by an escape
      "\\u00e9\xA9",  // a continuation byte after an escaped character
  };
  for (const std::string& content : kInvalid) {
    std::string text = "\"" + content + "\"";
    EXPECT_FALSE(parse_json_bytes(text).has_value()) << text;
    // Keys need the same validation as values, so the same bytes are tried in both places.
    EXPECT_FALSE(parse_json_bytes("{\"" + content + "\":1}").has_value()) << text;
    // Text callers have validated already; the text reader does not look again.
    EXPECT_TRUE(parse_json_text(text).has_value()) << text;
  }
  // These are the edges of what is allowed: the first and last code points of the two-, three- and
  // four-byte forms, and U+D7FF and U+E000 on either side of the surrogate gap. Together with the
  // list above they pin each limit from both sides.
  const std::string kValid[] = {"\xC2\x80",         "\xDF\xBF",        "\xE0\xA0\x80",
                                "\xED\x9F\xBF",     "\xEE\x80\x80",    "\xEF\xBF\xBF",
                                "\xF0\x90\x80\x80", "\xF4\x8F\xBF\xBF"};
  for (const std::string& content : kValid) {
    EXPECT_TRUE(parse_json_bytes("\"" + content + "\"").has_value()) << content;
  }
}

// ---- Objects ----

TEST(JsonReadStrings, EveryLeadWithBorderContinuations) {
  // Each lead byte with second and third bytes at the borders of the ranges that decide
  // validity, in runs long enough for the word-at-a-time checks and at the very end of the
  // input; the byte reader agrees with the UTF-8 check of text.h.
  const unsigned char kFollowers[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90,
                                      0x9F, 0xA0, 0xBF, 0xC0, 0xFF};
  // The loops try all 128 lead bytes with each pair of followers, 128 * 11 * 11 = 15488 triples
  // before the skip below.
  for (unsigned lead = 0x80; lead <= 0xFF; ++lead) {
    for (unsigned char second : kFollowers) {
      for (unsigned char third : kFollowers) {
        std::string c = {static_cast<char>(lead), static_cast<char>(second),
                         static_cast<char>(third)};
        // A NUL is valid UTF-8 but is refused in a string as a raw control byte. A triple such as
        // C3 80 00 would therefore make the two answers differ for a reason unrelated to encoding.
        if (c.find('\0') != std::string::npos || c.find('"') != std::string::npos) continue;
        // The triple stands alone, between three-byte characters, after two ASCII bytes in a
        // longer run, and doubled, so it falls at different offsets and has different neighbours.
        for (const std::string& content : {c, "\xE4\xB8\x80" + c + "\xE4\xB8\x80",
                                           "ab" + c +
                                               "\xE4\xB8\x80"
                                               "cdefghijkl",
                                           c + c}) {
          const std::string text = "[\"" + content + "\"]";
          // The quotes and brackets around the content are ASCII, so the whole text is valid UTF-8
          // exactly when the content is.
          EXPECT_EQ(parse_json_bytes(text).has_value(), is_valid_utf8(content))
              << std::hex << lead << " " << int{second} << " " << int{third};
        }
        // There is no closing quote, so this must fail whatever the bytes are. The input ends
        // right after the second byte, where a reader that expects a third must not run past the
        // end.
        const std::string cut = "\"" + c.substr(0, 2);
        EXPECT_FALSE(parse_json_bytes(cut).has_value()) << std::hex << lead;
      }
    }
  }
}

TEST(JsonReadGrammar, WhiteSpaceRunsOfEveryMixAndLength) {
  // Runs of the four white space bytes around every token, of lengths across a word, and a
  // byte that is not white space (a vertical tab, a form feed, a no-break space) inside one.
  const std::string kUnits[] = {" ", "\n", "\r", "\t", "\n  ", "        ", "\r\n\t "};
  for (size_t length = 0; length <= 20; ++length) {
    for (const std::string& unit : kUnits) {
      // Whole units are appended until the length is reached, so a run may be longer than asked
      // for: length 20 with the eight-space unit gives 24 bytes. Length 0 gives an empty run.
      std::string ws;
      while (ws.size() < length) ws += unit;
      const std::string text = ws + "{" + ws + "\"a\"" + ws + ":" + ws + "[" + ws + "1" + ws + "," +
                               ws + "true" + ws + "]" + ws + "}" + ws;
      EXPECT_TRUE(parse_json_bytes(text).has_value()) << length << " " << unit.size();
      // The no-break space is well-formed UTF-8, so the byte reader cannot refuse it as bad
      // encoding and has to refuse it as a token.
      for (const char* bad : {"\x0b", "\x0c", "\xC2\xA0"}) {
        // The end position is included, so the bad byte is tried first, last and everywhere
        // between. With an empty run it is tried once, alone.
        for (size_t at = 0; at <= ws.size(); ++at) {
          std::string spoiled = ws;
          spoiled.insert(at, bad);
          // The two readers get the bad byte in different places: before an array element here,
          // and inside an otherwise empty object on the next line.
          EXPECT_FALSE(parse_json_bytes("[1," + spoiled + "2]").has_value()) << length << " " << at;
          EXPECT_FALSE(parse_json_text("{" + spoiled + "}").has_value()) << length << " " << at;
        }
      }
    }
  }
}

class JsonReadObjects : public ::testing::Test {
 protected:
  // The object `text` reads as, kept until the next read; nullptr when it does not read as one.
  const JsonObject* read_object(std::string_view text) {
    // The value is stored before its object is handed out, because the returned pointer leads into
    // it. Another call replaces the stored value, so a pointer from an earlier call must not be
    // used afterwards.
    value_ = parse_json_bytes(text);
    return value_ ? value_->as_object() : nullptr;
  }

 private:
  // Empty until the first read and again after a text that fails to read.
  std::optional<JsonValue> value_;
};

TEST_F(JsonReadObjects, LastOfRepeatedKeysWins) {
  const JsonObject* o = read_object(R"({"a":1,"a":2})");
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->size(), 1u);
  EXPECT_EQ(*o->get("a"), JsonValue::from_unsigned(2));

  // The repeats are neither adjacent nor in sorted order. Of b=1, a=2, b=3, a=4, c=5, a=6 the
  // later values must survive, leaving a=6, b=3 and c=5.
  o = read_object(R"({"b":1,"a":2,"b":3,"a":4,"c":5,"a":6})");
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(keys_of(*o), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(*o->get("a"), JsonValue::from_unsigned(6));
  EXPECT_EQ(*o->get("b"), JsonValue::from_unsigned(3));
}

TEST_F(JsonReadObjects, MembersOrderedByUnsignedBytes) {
  // The key with the byte C3 belongs after "az", since C3 is 195 and z is 122; comparing signed
  // chars would put it before "a". A key that is a prefix of another comes first, which places "a"
  // before "a" with a NUL, and that before "ab". The two long keys share their first 24 bytes, so
  // their order is decided only after those.
  const JsonObject* o = read_object(
      "{\"b\":1,\"ab\":2,\"a\":3,\"B\":4,\"a\xC3\xA9\":5,\"az\":6,\"\":7,\"a\\u0000\":8,"
      "\"long key beyond fourteen bytes\":9,\"long key beyond fourteen\":10}");
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(keys_of(*o), (std::vector<std::string>{"", "B", "a", "a\0"s, "ab", "az", "a\xC3\xA9",
                                                   "b", "long key beyond fourteen",
                                                   "long key beyond fourteen bytes"}));
}

TEST_F(JsonReadObjects, LargeObjectsSortAndDropRepeats) {
  // Enough members to span the reader's scratch chunks, in reverse order, every key twice.
  std::map<std::string, uint64_t> expected;
  std::string text = "{";
  for (int round = 0; round < 2; ++round) {
    for (int i = 3000; i > 0; --i) {
      std::string key = "key number ";
      // 3001 is prime and does not divide 7919, so i from 1 to 3000 yields each number from 1 to
      // 3000 once, in scattered order. For i = 1 the key ends in 1917.
      key += std::to_string(i * 7919 % 3001);
      // The second round repeats each key with a value 10000 higher, so keeping the wrong copy is
      // visible: i = 1 gives 1 in the first round and 10001 in the second.
      uint64_t value = static_cast<uint64_t>(round * 10000 + i);
      if (text.size() > 1) text += ",";
      text += "\"" + key + "\":" + std::to_string(value);
      // Assignment overwrites, so the map also keeps the last value for each key, as the reader
      // must.
      expected[key] = value;
    }
  }
  text += "}";
  const JsonObject* o = read_object(text);
  ASSERT_NE(o, nullptr);
  ASSERT_EQ(o->size(), expected.size());
  // The map iterates in std::string order, which compares bytes as unsigned just as the object
  // does, so both can be walked in step. The numbers sort as text: "key number 10" comes before
  // "key number 2".
  auto it = expected.begin();
  for (const JsonMember& m : *o) {
    EXPECT_EQ(m.key(), it->first);
    EXPECT_EQ(m.value(), JsonValue::from_unsigned(it->second));
    ++it;
  }
}

// A remembered order is valid only for exactly the same key sequence. Between the exact copies
// stand an object with one extra member, one with a different last key and one with the same keys
// rearranged; applying the old order to any of them would misplace members.
TEST_F(JsonReadObjects, RepeatedKeyOrdersSortAlike) {
  // Objects that repeat one unsorted key sequence reuse its order; near misses must not.
  const std::string kRecord =
      R"("zeta":1,"profile_background_color":2,"alpha":3,"profile_background_image":4,)"
      R"("m":5,"followers_count_for_this_user":6,"b":7,"following":8,"a":9,"c":10)";
  const std::vector<std::string> kSorted = {"a",
                                            "alpha",
                                            "b",
                                            "c",
                                            "followers_count_for_this_user",
                                            "following",
                                            "m",
                                            "profile_background_color",
                                            "profile_background_image",
                                            "zeta"};
  const std::vector<std::string> kSortedWithD = {"a",
                                                 "alpha",
                                                 "b",
                                                 "d",
                                                 "followers_count_for_this_user",
                                                 "following",
                                                 "m",
                                                 "profile_background_color",
                                                 "profile_background_image",
                                                 "zeta"};
  const std::string kCopy = "{" + kRecord + "}";
  std::string text = "[";
  text += kCopy + ",";
  text += kCopy + ",";
  // The added key repeats "alpha", so this object has eleven members in the text but ten once
  // read, and its value for "alpha" must be the later one.
  text += kCopy.substr(0, kCopy.size() - 1) + R"(,"alpha":"last"},)";  // one more member
  // The seven characters removed are the last member and the closing brace, "c":10}. The count has
  // to follow any change to the end of kRecord.
  text += kCopy.substr(0, kCopy.size() - 7) + R"("d":10},)";           // last key differs
  text += R"({"zeta":1,"profile_background_color":2,"alpha":3,"profile_background_image":4,)"
          R"("m":5,"followers_count_for_this_user":6,"b":7,"following":8,"a":9,"c":10},)";
  text += kCopy + ",";
  // The same keys in another order.
  text += R"({"m":5,"zeta":1,"a":9,"profile_background_image":4,"alpha":3,"c":10,)"
          R"("followers_count_for_this_user":6,"b":7,"profile_background_color":2,"following":8}])";
  std::optional<JsonValue> v = parse_json_bytes(text);
  ASSERT_TRUE(v.has_value());
  const JsonArray& records = *v->as_array();
  ASSERT_EQ(records.size(), 7u);
  // Index 3 is left out because its last key is "d"; it has its own expected list below.
  for (size_t i : {0, 1, 2, 4, 5, 6}) EXPECT_EQ(keys_of(*records[i].as_object()), kSorted) << i;
  EXPECT_EQ(*records[2].as_object()->get("alpha"), JsonValue::string("last"));
  EXPECT_EQ(*records[1].as_object()->get("followers_count_for_this_user"),
            JsonValue::from_unsigned(6));
  EXPECT_EQ(keys_of(*records[3].as_object()), kSortedWithD);
  for (size_t i = 0; i < records.size(); ++i) {
    for (const JsonMember& m : *records[i].as_object()) {
      // Addresses are compared, not values, so a lookup must land on the very member that the
      // iteration is visiting.
      EXPECT_EQ(records[i].as_object()->get(m.key()), &m.value()) << m.key();
    }
  }
}

TEST_F(JsonReadObjects, InterleavedKeySequencesSortAlike) {
  // Record kinds of a feed, each an unsorted sequence of short and long keys, interleaved over
  // several rounds; and, of one kind, near misses in which one long key differs by its last
  // byte, so only a comparison of the whole key tells the sequences apart.
  auto record = [](int kind, int variant) {
    std::vector<std::string> keys;
    for (int i = 11; i >= 0; --i) {
      std::string key = (i % 3 == 0 ? "a long key of record kind " : "k") + std::to_string(kind) +
                        "_" + std::to_string(i * 7 % 12);
      // Variants 6 and 9 are multiples of three, so they hit long keys, and there the suffix has a
      // single digit. The change keeps the key's length and all its bytes but the last. Variant 0
      // changes nothing.
      if (variant != 0 && i == variant) key.back() = '!';
      keys.push_back(key);
    }
    return keys;
  };
  std::string text = "[";
  std::vector<std::vector<std::string>> sequences;
  for (int round = 0; round < 4; ++round) {
    for (int kind = 0; kind < 20; ++kind) {
      // Most kinds appear three times in a row unchanged. Kind 3 appears once as it is and then as
      // two near misses, in each round, which makes 4 * 20 * 3 = 240 objects.
      for (int variant : {0, kind == 3 ? 6 : 0, kind == 3 ? 9 : 0}) {
        std::vector<std::string> keys = record(kind, variant);
        text += sequences.empty() ? "{" : ",{";
        for (size_t i = 0; i < keys.size(); ++i) {
          text += (i == 0 ? "\"" : ",\"") + keys[i] + "\":" + std::to_string(i);
        }
        text += "}";
        // Kept in text order, because each member's value is its position in this list.
        sequences.push_back(keys);
      }
    }
  }
  text += "]";
  std::optional<JsonValue> v = parse_json_bytes(text);
  ASSERT_TRUE(v.has_value());
  const JsonArray& objects = *v->as_array();
  ASSERT_EQ(objects.size(), sequences.size());
  for (size_t r = 0; r < objects.size(); ++r) {
    std::vector<std::string> sorted = sequences[r];
    std::sort(sorted.begin(), sorted.end());
    const JsonObject& o = *objects[r].as_object();
    EXPECT_EQ(keys_of(o), sorted) << r;
    for (size_t i = 0; i < sequences[r].size(); ++i) {
      // Sorted keys alone would not prove that values moved with them. The value must still be the
      // key's position in the text, so an order borrowed from another sequence would show here.
      EXPECT_EQ(*o.get(sequences[r][i]), JsonValue::from_unsigned(i)) << r << " " << i;
    }
  }
}

// A large array and a large object sit side by side inside one small array, so elements gathered
// for the inner containers must not mix with those of the outer one.
TEST(JsonReadArrays, LargeArraysKeepEveryElementInOrder) {
  std::string text = "[[";
  for (int i = 0; i < 5000; ++i) {
    if (i != 0) text += ",";
    text += std::to_string(i);
  }
  text += "],{";
  for (int i = 0; i < 2500; ++i) {
    text += i != 0 ? ",\"" : "\"";
    // Starting at 100000 gives every key six digits, so the keys are distinct and already ascend
    // as text.
    text += std::to_string(100000 + i);
    text += "\":[]";
  }
  text += "},\"end\"]";
  auto v = parse_json_bytes(text);
  ASSERT_TRUE(v.has_value());
  const JsonArray& outer = *v->as_array();
  ASSERT_EQ(outer.size(), 3u);
  const JsonArray& numbers = *outer[0].as_array();
  ASSERT_EQ(numbers.size(), 5000u);
  for (size_t i = 0; i < numbers.size(); ++i) {
    // An assertion rather than an expectation, so one shift in the order does not report thousands
    // of failures.
    ASSERT_EQ(numbers[i], JsonValue::from_unsigned(i));
  }
  EXPECT_EQ(outer[1].as_object()->size(), 2500u);
  // The last outer element comes after both large containers, so it shows that the outer array
  // resumed correctly once they were closed.
  EXPECT_EQ(outer[2].as_string(), std::optional<std::string_view>("end"));
}

// ---- The JSONTestSuite corpus ----

// The files the corpus leaves to the implementation, decided by our reading rules.
struct ImplementationCase {
  const char* file;
  // The two verdicts differ only for files with malformed raw bytes inside a string, which the
  // byte reader refuses and the text reader lets through. No file is accepted as bytes and refused
  // as text.
  bool accepted_as_bytes;
  bool accepted_as_text;
};

// Every corpus file whose name starts with i needs a row here, and every row needs its file: the
// suite test fails on an unlisted file and on a row that matched none.
constexpr ImplementationCase kImplementationCases[] = {
    {"i_number_double_huge_neg_exp.json", true, true},       // underflows to 0.0
    {"i_number_huge_exp.json", false, false},                // exponent past 32 bits, S != 0
    {"i_number_neg_int_huge_exp.json", false, false},        // -1e+9999: out of range
    {"i_number_pos_double_huge_exp.json", false, false},     // out of range
    {"i_number_real_neg_overflow.json", false, false},       // out of range
    {"i_number_real_pos_overflow.json", false, false},       // out of range
    {"i_number_real_underflow.json", true, true},            // 0.0
    {"i_number_too_big_neg_int.json", true, true},           // a double
    {"i_number_too_big_pos_int.json", true, true},           // a double
    {"i_number_very_big_negative_int.json", true, true},     // a double
    {"i_object_key_lone_2nd_surrogate.json", false, false},  // lone trail surrogate escape
    {"i_string_1st_surrogate_but_2nd_missing.json", false, false},
    {"i_string_1st_valid_surrogate_2nd_invalid.json", false, false},
    {"i_string_UTF-16LE_with_BOM.json", false, false},      // not UTF-8 JSON at all
    {"i_string_UTF-8_invalid_sequence.json", false, true},  // text input is not re-checked
    {"i_string_UTF8_surrogate_U+D800.json", false, true},
    {"i_string_incomplete_surrogate_and_escape_valid.json", false, false},
    {"i_string_incomplete_surrogate_pair.json", false, false},
    {"i_string_incomplete_surrogates_escape_valid.json", false, false},
    {"i_string_invalid_lonely_surrogate.json", false, false},
    {"i_string_invalid_surrogate.json", false, false},
    {"i_string_invalid_utf-8.json", false, true},
    {"i_string_inverted_surrogates_U+1D11E.json", false, false},
    {"i_string_iso_latin_1.json", false, true},
    {"i_string_lone_second_surrogate.json", false, false},
    {"i_string_lone_utf8_continuation_byte.json", false, true},
    {"i_string_not_in_unicode_range.json", false, true},
    {"i_string_overlong_sequence_2_bytes.json", false, true},
    {"i_string_overlong_sequence_6_bytes.json", false, true},
    {"i_string_overlong_sequence_6_bytes_null.json", false, true},
    {"i_string_truncated-utf-8.json", false, true},
    {"i_string_utf16BE_no_BOM.json", false, false},
    {"i_string_utf16LE_no_BOM.json", false, false},
    {"i_structure_500_nested_arrays.json", false, false},  // deeper than 127
    {"i_structure_UTF-8_BOM_empty_object.json", false, false},
};

TEST(JsonReadSuite, CorpusFiles) {
  const std::filesystem::path dir =
      std::filesystem::path(QUELT_SHARED_DIR) / "testdata" / "jsontestsuite" / "test_parsing";
  // Stops with the path in the message when the corpus is absent, since the directory iterator
  // would otherwise throw.
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
  // Keyed by std::string so that names are compared by content. The pointers lead into the
  // constant table and stay valid throughout.
  std::map<std::string, const ImplementationCase*> decided;
  for (const ImplementationCase& c : kImplementationCases) decided[c.file] = &c;
  int seen = 0;
  int implementation_seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    const std::string text = read_binary(entry.path());
    const bool as_bytes = parse_json_bytes(text).has_value();
    expect_check_agrees(text);
    // Wrapping puts each file's content one level down. For files that are not valid UTF-8 the
    // helper returns without comparing.
    expect_check_agrees("{\"v\":" + text + "}");
    ++seen;
    // The first letter of the name is the corpus's verdict: y must be accepted, n must be refused
    // and i is left to the implementation. Files with another first letter are only counted.
    switch (name[0]) {
      case 'y':
        EXPECT_TRUE(as_bytes) << name;
        EXPECT_TRUE(parse_json_text(text).has_value()) << name;
        break;
      case 'n':
        // Only the byte reader is held to this. The text reader does not examine encoding, so it
        // may accept a file whose sole defect is malformed UTF-8.
        EXPECT_FALSE(as_bytes) << name;
        break;
      case 'i': {
        auto it = decided.find(name);
        // A file without a row ends the test here, before the iterator is dereferenced, so a new
        // corpus file calls for a deliberate decision.
        ASSERT_NE(it, decided.end()) << "no decision recorded for " << name;
        EXPECT_EQ(as_bytes, it->second->accepted_as_bytes) << name;
        EXPECT_EQ(parse_json_text(text).has_value(), it->second->accepted_as_text) << name;
        ++implementation_seen;
        break;
      }
      default:
        break;
    }
  }
  // Without a lower bound, an empty or partly copied directory would pass with nothing checked.
  EXPECT_GT(seen, 300);
  // File names are unique and unlisted ones have already stopped the test, so equal counts mean
  // that every row was matched by a file.
  EXPECT_EQ(implementation_seen, static_cast<int>(std::size(kImplementationCases)));
}

}  // namespace
}  // namespace quelt
