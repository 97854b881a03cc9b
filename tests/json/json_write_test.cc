/*
 * Pins down the exact text that write_json produces. Structure and number cases mostly pass a text
 * through rewrite, which parses and writes it, while others build values directly to reach
 * contents chosen byte by byte or bit by bit. String output is compared with escaped_reference, a
 * simple second implementation of the same rules. The last tests read documents from under
 * QUELT_SHARED_DIR and check that writing and reading again loses nothing beyond the tolerance
 * stated for doubles.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "json/json.h"
#include "json_testing.h"

namespace quelt {

namespace {

using namespace std::string_literals;
using json_testing::nearly_equal;
using json_testing::read_binary;

// Parses and writes in one step. When parsing fails, the returned marker is not JSON, so the
// caller's comparison fails too instead of dereferencing an empty optional.
std::string rewrite(std::string_view text) {
  std::optional<JsonValue> v = parse_json_bytes(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? write_json(*v) : "<parse failed>";
}

struct TextCase {
  std::string input;
  std::string written;
};

// ---- Structure ----

TEST(JsonWrite, CompactStructureInKeyOrder) {
  // Whitespace is dropped, the last of two equal keys wins, and members come out in byte order,
  // which puts the upper-case `B` before `z`.
  const TextCase kCases[] = {
      {"null", "null"},
      {"true", "true"},
      {"false", "false"},
      {" [ ] ", "[]"},
      {" { } ", "{}"},
      {"[ 1 , [ 2 , [ ] ] , { } ]", "[1,[2,[]],{}]"},
      {R"({"b":1,"a":2})", R"({"a":2,"b":1})"},
      {R"({"a":1,"a":2})", R"({"a":2})"},
      {R"({ "z" : { "y" : 1 , "x" : [ true , null ] } , "B" : "" })",
       R"({"B":"","z":{"x":[true,null],"y":1}})"},
  };
  for (const TextCase& c : kCases) EXPECT_EQ(rewrite(c.input), c.written) << c.input;
}

TEST(JsonWrite, DeepestReadableNestingWritesBack) {
  std::string text = std::string(127, '[') + std::string(127, ']');
  EXPECT_EQ(rewrite(text), text);
}

TEST(JsonWrite, AppendsToExistingText) {
  std::string out = "prefix:";
  // This overload adds to the end of `out` and must leave the text already there in place.
  write_json(*parse_json_bytes(R"({"a":[1,2]})"), out);
  out += "\n";
  EXPECT_EQ(out, "prefix:{\"a\":[1,2]}\n");
}

TEST(JsonWrite, BuiltValues) {
  JsonObject inner;
  inner.insert("token", JsonValue::string("abc"));
  inner.insert("port", JsonValue::from_unsigned(8080));
  JsonArray list;
  list.push_back(JsonValue::from_signed(-1));
  list.push_back(JsonValue::from_double(0.5));
  list.push_back(JsonValue::object(std::move(inner)));
  JsonObject outer;
  outer.insert("ok", JsonValue::boolean(true));
  outer.insert("list", JsonValue::array(std::move(list)));
  EXPECT_EQ(write_json(JsonValue::object(std::move(outer))),
            R"({"list":[-1,0.5,{"port":8080,"token":"abc"}],"ok":true})");
}

// ---- Strings ----

TEST(JsonWriteStrings, EscapesOnlyWhatMustBeEscaped) {
  const TextCase kCases[] = {
      {R"("\u00e9")", "\"\xC3\xA9\""},
      {R"("\u001f")", R"("\u001f")"},
      {R"("\u007f")", "\"\x7f\""},
      {R"("\/")", R"("/")"},
      {R"("\ud83d\ude00")", "\"\xF0\x9F\x98\x80\""},
      {R"("\"\\")", R"("\"\\")"},
      {R"("\b\t\n\f\r")", R"("\b\t\n\f\r")"},
      {R"("\u0000\u0001\u000b\u000E\u001F")", R"("\u0000\u0001\u000b\u000e\u001f")"},
      {R"("a long run of plain text with one \" quote in the middle and \n more")",
       R"("a long run of plain text with one \" quote in the middle and \n more")"},
      {R"("\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"")",
       R"("\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"")"},
  };
  for (const TextCase& c : kCases) EXPECT_EQ(rewrite(c.input), c.written) << c.input;
}

TEST(JsonWriteStrings, EveryByteBelowSpace) {
  const char* const kExpected[32] = {
      R"(\u0000)", R"(\u0001)", R"(\u0002)", R"(\u0003)", R"(\u0004)", R"(\u0005)", R"(\u0006)",
      R"(\u0007)", R"(\b)",     R"(\t)",     R"(\n)",     R"(\u000b)", R"(\f)",     R"(\r)",
      R"(\u000e)", R"(\u000f)", R"(\u0010)", R"(\u0011)", R"(\u0012)", R"(\u0013)", R"(\u0014)",
      R"(\u0015)", R"(\u0016)", R"(\u0017)", R"(\u0018)", R"(\u0019)", R"(\u001a)", R"(\u001b)",
      R"(\u001c)", R"(\u001d)", R"(\u001e)", R"(\u001f)"};
  for (int c = 0; c < 32; ++c) {
    // Alone, and inside a run long enough for the word-at-a-time scan.
    std::string alone(1, static_cast<char>(c));
    std::string expected = "\"";
    expected += kExpected[c];
    expected += "\"";
    EXPECT_EQ(write_json(JsonValue::string(alone)), expected) << c;
    // The byte sits at index 10 of 21, with plain text on both sides, so the copying has to resume
    // correctly after the escape.
    std::string inside = "0123456789" + alone + "abcdefghij";
    expected = "\"0123456789";
    expected += kExpected[c];
    expected += "abcdefghij\"";
    EXPECT_EQ(write_json(JsonValue::string(inside)), expected) << c;
  }
}

TEST(JsonWriteStrings, KeysAreEscapedLikeValues) {
  EXPECT_EQ(rewrite(R"({"a\"b\u0001":"\u00e9"})"), "{\"a\\\"b\\u0001\":\"\xC3\xA9\"}");
}

// The escaping rules applied byte by byte: the reference for the word-at-a-time writer.
std::string escaped_reference(std::string_view s) {
  std::string out = "\"";
  // The bytes are taken as unsigned because a signed char would make UTF-8 bytes from 0x80 up
  // negative, and the test against 0x20 below would then escape them.
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// Long strings, plain or dense with escapes, of lengths around the sizes the writer handles in
// one piece and around its buffer's size, alone and after other text.
TEST(JsonWriteStrings, LongStringsAcrossPiecesAndBuffers) {
  const size_t kLengths[] = {15, 511, 512, 513, 1000, 4094, 4095, 4096, 4097, 8193, 70000};
  struct Pattern {
    const char* name;
    size_t every;  // an escaped byte at every `every`th position (0: none)
  };
  const Pattern kPatterns[] = {{"plain", 0}, {"sparse", 97}, {"dense", 3}, {"all", 1}};
  for (size_t n : kLengths) {
    for (const Pattern& p : kPatterns) {
      std::string s;
      for (size_t i = 0; i < n; ++i) {
        if (p.every != 0 && i % p.every == 0) {
          // Picks among five bytes that need escaping: quote, backslash, newline, 0x01 and 0x1f.
          // The steps 97, 3 and 1 share no factor with 5, so a long enough string meets all five;
          // with step 3 the indexes run 0, 3, 1, 4, 2.
          s += "\"\\\n\x01\x1f"[i % 5];
        } else {
          s += static_cast<char>('a' + i % 26);
        }
      }
      const std::string expected = escaped_reference(s);
      EXPECT_EQ(write_json(JsonValue::string(s)), expected) << n << " " << p.name;
      // The first element shifts where the second starts. Bracket, quotes and comma add four
      // bytes, so with 4000 the opening quote of `s` is at offset 4004, and a string of 511 bytes
      // then runs across offset 4096.
      for (size_t offset : {size_t{1}, size_t{4000}}) {
        JsonArray a;
        a.push_back(JsonValue::string(std::string(offset, 'x')));
        a.push_back(JsonValue::string(s));
        EXPECT_EQ(write_json(JsonValue::array(std::move(a))),
                  "[" + escaped_reference(std::string(offset, 'x')) + "," + expected + "]")
            << n << " " << p.name << " after " << offset;
      }
    }
  }
}

// Every length up to 40, plain and with one byte to escape at every position: the strings held
// in the value, the word-at-a-time copy and the tail written as the last eight bytes.
TEST(JsonWriteStrings, EscapeAtEveryPositionOfShortStrings) {
  const char kEscaped[] = {'"', '\\', '\0', '\x1f', '\n'};
  for (size_t n = 0; n <= 40; ++n) {
    std::string plain;
    // Letters alternate with `~`, so five bytes give `a~c~e`. Neighbouring bytes differ, and one
    // that is lost, doubled or swapped changes the text.
    for (size_t i = 0; i < n; ++i) plain += static_cast<char>(i % 2 == 0 ? 'a' + i % 26 : '~');
    EXPECT_EQ(write_json(JsonValue::string(plain)), escaped_reference(plain)) << n;
    for (size_t at = 0; at < n; ++at) {
      for (char c : kEscaped) {
        std::string s = plain;
        // The byte is replaced, not inserted, so the length stays n. The same string is then used
        // as a key, because keys need the same escaping as values.
        s[at] = c;
        EXPECT_EQ(write_json(JsonValue::string(s)), escaped_reference(s)) << n << " " << at;
        JsonObject o;
        o.insert(s, JsonValue::null());
        EXPECT_EQ(write_json(JsonValue::object(std::move(o))),
                  "{" + escaped_reference(s) + ":null}")
            << n << " " << at;
      }
    }
  }
}

// A text many times the writer's buffer: each element written alone, joined, is the whole.
TEST(JsonWrite, LongTextIsTheSumOfItsParts) {
  JsonArray a;
  std::string expected = "[";
  for (int i = 0; i < 20000; ++i) {
    JsonValue v;
    switch (i % 5) {
      case 0:
        v = JsonValue::from_double(i * 1.000001e-3);
        break;
      case 1:
        // Control bytes make the output much longer than the input. At i = 696 the string is 696
        // bytes of 0x18, each written as six characters, which gives 4176 between the quotes.
        v = JsonValue::string(std::string(static_cast<size_t>(i % 700), static_cast<char>(i % 32)));
        break;
      case 2:
        // The LL suffix makes the product 64 bits wide: at i = 19997 it is -19997059991, beyond
        // the range of a 32-bit int.
        v = JsonValue::from_signed(-i * 1000003LL);
        break;
      case 3:
        v = JsonValue::string(std::string(static_cast<size_t>(i % 37), 'q'));
        break;
      default:
        v = JsonValue::boolean(i % 2 == 0);
        break;
    }
    if (i != 0) expected += ",";
    // The element has to be written before the push_back below, which moves its contents into the
    // array.
    expected += write_json(v);
    a.push_back(std::move(v));
  }
  expected += "]";
  const std::string written = write_json(JsonValue::array(std::move(a)));
  EXPECT_GT(written.size(), size_t{1} << 20);
  EXPECT_EQ(written, expected);
}

// ---- Numbers ----

TEST(JsonWriteNumbers, ReadThenWritten) {
  // Integers stay exact from -9223372036854775808 to 18446744073709551615, and one step outside
  // either end they turn into doubles. `-0` turns into a double as well, since an integer has no
  // negative zero. A fraction or exponent also makes a double: 9007199254740993 is kept, but with
  // `.0` it lands where doubles are two apart and comes back as an even number. 1e-400 underflows
  // to zero and keeps its sign.
  const TextCase kCases[] = {
      {"0", "0"},
      {"-0", "-0.0"},
      {"0.0", "0.0"},
      {"1.0", "1.0"},
      {"1E2", "100.0"},
      {"1e+2", "100.0"},
      {"18446744073709551615", "18446744073709551615"},
      {"18446744073709551616", "1.8446744073709552e+19"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"-9223372036854775809", "-9.223372036854776e+18"},
      {"9007199254740993", "9007199254740993"},
      {"9007199254740993.0", "9007199254740994.0"},
      {"0.1", "0.1"},
      {"1e16", "1e+16"},
      {"0.00001", "0.00001"},
      {"0.000001", "1e-6"},
      {"1e-400", "0.0"},
      {"-1e-400", "-0.0"},
      {"8080.0", "8080.0"},
      {"-12", "-12"},
  };
  for (const TextCase& c : kCases) EXPECT_EQ(rewrite(c.input), c.written) << c.input;
}

struct DoubleCase {
  double value;
  const char* written;
};

TEST(JsonWriteNumbers, DoubleLayout) {
  // Magnitudes from 0.00001 up to just below 1e16 are written without an exponent, and whole
  // numbers get `.0` so that they read back as doubles. Outside that range the form is digits and
  // a signed exponent, with no `.0` added: 1e+16, 1e-6. 9999999999999998.0 is the last double
  // before the switch. The digits are the shortest that identify the double, so 0.1 + 0.2 needs
  // seventeen.
  const DoubleCase kCases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {100.0, "100.0"},
      {1e15, "1000000000000000.0"},
      {123.456, "123.456"},
      {-123.456, "-123.456"},
      {1234567890123456.8, "1234567890123456.8"},
      {0.001234, "0.001234"},
      {0.00001, "0.00001"},
      {0.000015, "0.000015"},
      {1e-6, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {1e16, "1e+16"},
      {1.5e16, "1.5e+16"},
      {1e21, "1e+21"},
      {1.2345678901234568e17, "1.2345678901234568e+17"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {-std::numeric_limits<double>::max(), "-1.7976931348623157e+308"},
      {2.2250738585072014e-308, "2.2250738585072014e-308"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1.0 / 3, "0.3333333333333333"},
      {2.5, "2.5"},
      {999999999999999.9, "999999999999999.9"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e100, "1e+100"},
      {123e-20, "1.23e-18"},
  };
  for (const DoubleCase& c : kCases) {
    EXPECT_EQ(write_json(JsonValue::from_double(c.value)), c.written) << c.written;
  }
}

TEST(JsonWriteNumbers, IntegerRepresentations) {
  EXPECT_EQ(write_json(JsonValue::from_unsigned(0)), "0");
  EXPECT_EQ(write_json(JsonValue::from_unsigned(7)), "7");
  EXPECT_EQ(write_json(JsonValue::from_unsigned(10)), "10");
  EXPECT_EQ(write_json(JsonValue::from_unsigned(100)), "100");
  EXPECT_EQ(write_json(JsonValue::from_unsigned(UINT64_MAX)), "18446744073709551615");
  EXPECT_EQ(write_json(JsonValue::from_signed(-1)), "-1");
  // The magnitude of INT64_MIN is one more than INT64_MAX, so its digits cannot come from simply
  // negating the signed value.
  EXPECT_EQ(write_json(JsonValue::from_signed(INT64_MIN)), "-9223372036854775808");
  EXPECT_EQ(write_json(JsonValue::from_signed(INT64_MAX)), "9223372036854775807");
}

// Writing then reading gives back the same double, bit for bit, across magnitudes.
TEST(JsonWriteNumbers, DoublesSurviveTheRoundTrip) {
  // Includes subnormals (1e-310 and 2.5e-320), the largest double, and 1e22 and 1e23, the last
  // power of ten that a double holds exactly and the first that it does not.
  const double kValues[] = {1.0,
                            0.1,
                            1.0 / 3,
                            2.0 / 3,
                            1e-5,
                            1e-7,
                            3e15,
                            4.5e15,
                            1e17,
                            6.02e23,
                            1e-300,
                            1e300,
                            1e-310,
                            2.5e-320,
                            123456.789,
                            1e22,
                            1e23,
                            0.5,
                            65.613616999999977,
                            9007199254740992.0,
                            1.7976931348623157e308};
  for (double d : kValues) {
    for (double x : {d, -d}) {
      std::string text = write_json(JsonValue::from_double(x));
      std::optional<JsonValue> back = parse_json_bytes(text);
      ASSERT_TRUE(back.has_value()) << text;
      // The reader is not correctly rounded for every input, so compare with what the shortest
      // digits mean under its own conversion: here they are all exact or within its reach.
      EXPECT_EQ(back->as_double(), std::optional<double>(x)) << text;
    }
  }
}

// ---- Round-trip documents ----

TEST(JsonWrite, RoundTripDocuments) {
  // Files whose text differs from ours only in the layout of a double.
  const std::vector<TextCase> kRewritten = {
      {"roundtrip27.json", "[1.7976931348623157e+308]"},
  };
  const std::filesystem::path dir =
      std::filesystem::path(QUELT_SHARED_DIR) / "bench-data" / "roundtrip";
  // Asserted before the loop because directory_iterator throws when the directory cannot be
  // opened.
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    const std::string text = read_binary(entry.path());
    std::string expected = text;
    for (const TextCase& c : kRewritten) {
      if (c.input == name) expected = c.written;
    }
    EXPECT_EQ(rewrite(text), expected) << name;
    ++files;
  }
  // Without this count, an empty directory or a missing document would let the loop pass
  // unnoticed.
  EXPECT_EQ(files, 27);
}

TEST(JsonWrite, BenchmarkDocumentsSurviveRewriting) {
  // The reader's conversion is not correctly rounded beyond 2^53 or 10^22, so a shortest
  // digit string may read back one unit in the last place away (canada.json has thousands).
  // Documents without such doubles come back exactly and their text is a fixed point.
  struct Document {
    const char* name;
    bool exact;
  };
  for (Document doc : {Document{"twitter.json", true}, Document{"citm_catalog.json", true},
                       Document{"canada.json", false}}) {
    const std::string text =
        read_binary(std::filesystem::path(QUELT_SHARED_DIR) / "bench-data" / doc.name);
    std::optional<JsonValue> v = parse_json_bytes(text);
    ASSERT_TRUE(v.has_value()) << doc.name;
    // The first output is not compared with the file, whose spacing and key order may differ. For
    // the exact documents it becomes the reference instead: the second value must equal the first,
    // and writing it must give `once` again.
    std::string once = write_json(*v);
    std::optional<JsonValue> again = parse_json_bytes(once);
    ASSERT_TRUE(again.has_value()) << doc.name;
    EXPECT_TRUE(nearly_equal(*again, *v, 1)) << doc.name;
    if (doc.exact) {
      EXPECT_TRUE(*again == *v) << doc.name;
      EXPECT_EQ(write_json(*again), once) << doc.name;
    }
  }
}

}  // namespace
}  // namespace quelt
