#include "json/compact.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "json/text.h"
#include "json_testing.h"

namespace quelt {
namespace {

using namespace std::string_literals;
using json_testing::compact_both_ways;
using json_testing::CompactedBothWays;
using json_testing::read_binary;

constexpr std::string_view kKey = "token";
constexpr std::string_view kValue = R"("T")";
constexpr std::string_view kLookUp = "type";

// The compactor must give exactly what reading, setting the member and writing give.
void expect_same_both_ways(std::string_view bytes) {
  CompactedBothWays both = compact_both_ways(bytes, kKey, kValue, kLookUp);
  ASSERT_EQ(both.compacted, both.tree);
  ASSERT_EQ(both.compacted_looked_up, both.tree_looked_up);
}

std::string compacted(std::string_view bytes) {
  return compact_both_ways(bytes, kKey, kValue, kLookUp).compacted;
}

TEST(CompactObject, GivesTheWritersTextWithTheMemberInItsPlace) {
  struct Case {
    std::string bytes;
    std::string text;  // with "token":"T"; empty when refused
    std::string looked_up;
  };
  const std::vector<Case> cases = {
      {R"({"type":"ping"})", R"({"token":"T","type":"ping"})", R"("ping")"},
      {" {}\r\n", R"({"token":"T"})", ""},
      {R"({"a":1})", R"({"a":1,"token":"T"})", ""},
      {R"({"z":1})", R"({"token":"T","z":1})", ""},
      {R"({"z":1,"a":2})", R"({"a":2,"token":"T","z":1})", ""},
      // A member under the key is replaced, whatever it holds and however often it stands.
      {R"({"token":{"x":[1]},"a":1})", R"({"a":1,"token":"T"})", ""},
      {R"({"token":1,"token":2})", R"({"token":"T"})", ""},
      {R"({"z":0,"token":1,"a":0,"token":2})", R"({"a":0,"token":"T","z":0})", ""},
      // Repeated keys: the last one stands, in key order.
      {R"({"b":1,"a":2,"b":3})", R"({"a":2,"b":3,"token":"T"})", ""},
      {R"({"type":1,"type":"ping"})", R"({"token":"T","type":"ping"})", R"("ping")"},
      {R"({"type":"ping","type":"x"})", R"({"token":"T","type":"x"})", R"("x")"},
      // Keys sort by their bytes, not by the escapes that spell them.
      {R"({"a#":1,"a\"":2})", R"({"a\"":2,"a#":1,"token":"T"})", ""},
      {R"({"\u0001":1,"\u0000":0,"\\":2,"[":3})",
       R"({"\u0000":0,"\u0001":1,"[":3,"\\":2,"token":"T"})", ""},
      {R"({"typ\u0065":"ws-token"})", R"({"token":"T","type":"ws-token"})", R"("ws-token")"},
      {"{\"\xC3\xA9\":1,\"z\":2}", "{\"token\":\"T\",\"z\":2,\"\xC3\xA9\":1}", ""},
      // Nested objects are sorted too; the member under the key is kept below the top.
      {R"({"o":{"token":1,"b":[{"y":1,"x":2}],"a":0}})",
       R"({"o":{"a":0,"b":[{"x":2,"y":1}],"token":1},"token":"T"})", ""},
      // Strings and numbers in the writer's spelling.
      {R"({"s":"\/\u00e9\u001F\ud83d\ude00\b"})",
       "{\"s\":\"/\xC3\xA9\\u001f\xF0\x9F\x98\x80\\b\",\"token\":\"T\"}", ""},
      {R"({"n":[0,-0,1E2,1e+2,-9223372036854775808,18446744073709551616,1e-400,0.1]})",
       R"({"n":[0,-0.0,100.0,100.0,-9223372036854775808,1.8446744073709552e+19,0.0,0.1],"token":"T"})",
       ""},
      {R"({"type":[1.0 , {"b":2 ,"a":1}]})", R"({"token":"T","type":[1.0,{"a":1,"b":2}]})",
       R"([1.0,{"a":1,"b":2}])"},
      // Refused: not an object, not JSON, not UTF-8, too deep, out of range.
      {"[]", "", ""},
      {"\"s\"", "", ""},
      {R"({"a":1} x)", "", ""},
      {R"({"a":1}{})", "", ""},
      {R"({"a":1,})", "", ""},
      {"{\"a\":\"\xFF\"}", "", ""},
      {"{\"a\xC0\x80\":1}", "", ""},
      {R"({"a":"\ud800"})", "", ""},
      {R"({"a":1e400})", "", ""},
      {"{\"a\":\"\t\"}", "", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    CompactedBothWays both = compact_both_ways(c.bytes, kKey, kValue, kLookUp);
    EXPECT_EQ(both.compacted, c.text);
    EXPECT_EQ(both.tree, c.text);
    EXPECT_EQ(both.compacted_looked_up, c.looked_up);
  }
}

// The text is written over the message's own bytes and stays behind the bytes still to be read;
// where a double's text outgrows its input the text moves to a block of its own and goes on there.
TEST(CompactObject, WritesOverItsInputUntilADoubleOutgrowsIt) {
  std::string growing = R"({"n":[)";
  for (int i = 0; i < 2000; ++i) growing += i == 0 ? "1e5" : ",1E5";
  growing += "]";
  const std::vector<std::string> documents = {
      // White space, escapes and keys out of order: copies that overlap what they copy.
      R"( {  "b\u0062" :  1 ,   "a\t\u0041x"  : "s\u00e9 t\\"  , "a" : [ 1 , 2.50 , -0 ] } )",
      R"( {"ab\u0041":1,"b":2})",
      R"({"k":)" + std::string(300, ' ') + '"' + std::string(5000, 'v') + R"(\n",)" +
          std::string(70, '\n') + R"("a\u00e9":{ "z" : 1 , "y" :"\u0041" }})",
      // Outgrown at once, late, and with escaped keys still to sort after the move.
      growing + "}",
      R"({"s":")" + std::string(100000, 'x') + R"(","z":[1e5,1e5,1e5],"b\u0041":{"y":1,"x":2}})",
      R"({"z":1e5,"y":1,"x\u0041":[1e300,2e-5]})",
  };
  for (const std::string& bytes : documents) {
    SCOPED_TRACE(bytes.substr(0, 80));
    expect_same_both_ways(bytes);
  }

  // Compact input already in order is its own text: no byte moves and no other block is used.
  const std::string compact = R"({"a":[1,2.5,"\u0001"],"b":{"c":null},"type":"x"})";
  platform::ByteBlock block = platform::allocate_bytes(compact.size());
  std::memcpy(block.data, compact.data(), compact.size());
  const char* const bytes = block.data;
  std::optional<CompactObject> result =
      compact_object(std::move(block), compact.size(), kKey, kLookUp);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->block.data, bytes);
  EXPECT_EQ(result->text(), compact);
  EXPECT_EQ(result->looked_up(), R"("x")");
}

// Objects that repeat a sequence of keys are put in order the way the first of them was: the
// order is reused only for exactly the same keys, repeats and escapes included.
TEST(CompactObject, ReusesTheOrderOfARepeatedSequenceOfKeysOnlyForTheSameKeys) {
  std::vector<std::string> records = {
      R"({"k":1,"j":2,"i":3,"h":4,"g":5,"f":6,"e":7,"d":8,"c":9,"b":10})",
      // The same keys but one spelled with an escape, one repeated, one more, one fewer.
      R"({"k":1,"j":2,"i":3,"h":4,"g":5,"f":6,"e":7,"d":8,"c":9,"\u0062":10})",
      R"({"k":1,"j":2,"i":3,"h":4,"g":5,"f":6,"e":7,"d":8,"c":9,"k":10})",
      R"({"k":1,"j":2,"i":3,"h":4,"g":5,"f":6,"e":7,"d":8,"c":9,"b":10,"a":11})",
      R"({"k":1,"j":2,"i":3,"h":4,"g":5,"f":6,"e":7,"d":8,"c":9})",
      // The same but for a key's length.
      R"({"k":1,"j":2,"i":3,"h":4,"g":5,"f":6,"e":7,"d":8,"ab":9,"aa":10})",
      R"({"k":1,"j":2,"i":3,"h":4,"g":5,"f":6,"e":7,"d":8,"a":9,"aa":10})",
  };
  // Two long keys whose order turns on one byte of the first: a byte inside a word, the last
  // byte of a key of the longest length remembered, the last of a key one byte longer.
  const struct {
    size_t length;
    size_t deciding;
  } kLongKeys[] = {{34, 20}, {47, 46}, {48, 47}};
  for (const auto& keys : kLongKeys) {
    for (const char* const pair : {"mn", "on"}) {
      std::string first(keys.length, 'p');
      std::string second(keys.length, 'p');
      first[keys.deciding] = pair[0];
      second[keys.deciding] = pair[1];
      records.push_back(R"({"k":1,"j":2,"i":3,"h":4,"g":5,"f":6,"e":7,"d":8,")" + first +
                        R"(":0,")" + second + R"(":1})");
    }
  }
  std::string doc = R"({"records":[)";
  for (int round = 0; round < 40; ++round) {
    for (size_t i = 0; i < records.size(); ++i) {
      doc += records[(i * 7 + static_cast<size_t>(round)) % records.size()];
      doc += ',';
    }
  }
  doc.back() = ']';
  doc += '}';
  expect_same_both_ways(doc);
}

TEST(CompactObject, KeepsTheDepthBudgetOfTheReader) {
  auto nested = [](int arrays) {
    return "{\"a\":" + std::string(arrays, '[') + std::string(arrays, ']') + "}";
  };
  EXPECT_EQ(compacted(nested(126)),
            "{\"a\":" + std::string(126, '[') + std::string(126, ']') + ",\"token\":\"T\"}");
  EXPECT_EQ(compacted(nested(127)), "");
  expect_same_both_ways(nested(126));
  expect_same_both_ways(nested(127));
}

// The largest member moves within the output and the others through a side buffer: every
// position of the large one among small ones, with repeats and the replaced key around it.
TEST(CompactObject, MovesMembersOfEverySizeIntoOrder) {
  std::string large = "[";
  for (int i = 0; i < 2500; ++i) large += "1,";
  large += "\"" + std::string(3000, 'x') + "\"]";
  const std::vector<std::string> keys = {"m", "a", "z", "token", "m", "b"};
  for (size_t at = 0; at <= keys.size(); ++at) {
    std::string bytes = "{";
    for (size_t i = 0; i <= keys.size(); ++i) {
      if (i != 0) bytes += ',';
      if (i == at) {
        bytes += "\"large\":" + large;
      } else {
        const size_t k = i < at ? i : i - 1;
        bytes += "\"" + keys[k] + "\":" + std::to_string(k);
      }
    }
    bytes += '}';
    SCOPED_TRACE(at);
    expect_same_both_ways(bytes);
    EXPECT_EQ(compacted(bytes).size(), compacted(R"({"a":1,"b":5,"m":4,"z":2})").size() +
                                           large.size() + std::string(R"(,"large":)").size());
  }
}

// The documents of the JSON test suite, by name.
std::vector<std::pair<std::string, std::string>> suite_documents() {
  const std::filesystem::path dir =
      std::filesystem::path(QUELT_SHARED_DIR) / "testdata/jsontestsuite/test_parsing";
  std::vector<std::pair<std::string, std::string>> documents;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    documents.emplace_back(entry.path().filename().string(), read_binary(entry.path()));
  }
  std::sort(documents.begin(), documents.end());
  return documents;
}

// A suite document as it is and as a member value beside the replaced key.
std::vector<std::string> wrapped(const std::string& text) {
  return {text, "{\"v\":" + text + "}", "{\"z\":" + text + ",\"token\":0,\"a\":[" + text + "]}"};
}

constexpr const char* kLargeDocuments[] = {"twitter.json", "citm_catalog.json", "canada.json"};

std::string large_document(const char* name) {
  return read_binary(std::filesystem::path(QUELT_SHARED_DIR) / "bench-data" / name);
}

TEST(CompactObject, AgreesWithTheTreeOnTheTestSuite) {
  const auto documents = suite_documents();
  for (const auto& [name, text] : documents) {
    SCOPED_TRACE(name);
    for (const std::string& bytes : wrapped(text)) expect_same_both_ways(bytes);
  }
  EXPECT_GT(documents.size(), 300u);
}

TEST(CompactObject, AgreesWithTheTreeOnLargeDocuments) {
  for (const char* name : kLargeDocuments) {
    SCOPED_TRACE(name);
    const std::string text = large_document(name);
    ASSERT_FALSE(text.empty());
    expect_same_both_ways(text);
    ASSERT_FALSE(compacted(text).empty());
  }
}

// Random documents built to hit what the compactor does on its own: keys out of order, repeated,
// escaped, the replaced and the looked-up key at any level, numbers in every spelling.
std::string random_value(std::mt19937& rng, int depth) {
  static const char* const kKeys[] = {"a",     "b",       "type",    "token", "typ\\u0065",
                                      "a\\\"", "a#",      "\\u0000", "\\n",   "\xC3\xA9",
                                      "",      "zz\\/zz", "B",       "ab"};
  static const char* const kScalars[] = {"0",
                                         "-0",
                                         "1",
                                         "-1",
                                         "1.5",
                                         "1E2",
                                         "1e-7",
                                         "123456789012345678901",
                                         "true",
                                         "false",
                                         "null",
                                         "\"\"",
                                         "\"x\"",
                                         "\"\\u00e9\\t\"",
                                         "-9223372036854775809",
                                         "1e16",
                                         "0.00001",
                                         "\"ping\"",
                                         "\"ws-token\"",
                                         "18446744073709551615"};
  const int kind = depth >= 6 ? 0 : static_cast<int>(rng() % 4);
  if (kind <= 1) return kScalars[rng() % std::size(kScalars)];
  const std::string space = rng() % 4 == 0 ? " \n" : "";
  const size_t n = rng() % 6;
  std::string out(kind == 2 ? "[" : "{");
  for (size_t i = 0; i < n; ++i) {
    if (i != 0) out += space + "," + space;
    if (kind == 3) out += "\""s + kKeys[rng() % std::size(kKeys)] + "\"" + space + ":" + space;
    out += random_value(rng, depth + 1);
  }
  out += kind == 2 ? "]" : "}";
  return out;
}

// Where a string that starts with `s` ends (the closing quote), read a byte at a time; nothing
// when it is no valid string.
std::optional<size_t> reference_string_end(std::string_view s) {
  std::string raw;  // the raw bytes, an ASCII space in place of each escape
  size_t i = 0;
  const auto hex4 = [&s](size_t at) -> std::optional<unsigned> {
    if (at + 4 > s.size()) return std::nullopt;
    unsigned u = 0;
    const auto [end, error] = std::from_chars(s.data() + at, s.data() + at + 4, u, 16);
    if (error != std::errc() || end != s.data() + at + 4) return std::nullopt;
    return u;
  };
  for (;;) {
    if (i >= s.size()) return std::nullopt;
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '"') break;
    if (c < 0x20) return std::nullopt;
    if (c != '\\') {
      raw += static_cast<char>(c);
      ++i;
      continue;
    }
    if (i + 1 >= s.size()) return std::nullopt;
    raw += ' ';
    if (std::string_view("\"\\/bfnrt").find(s[i + 1]) != std::string_view::npos) {
      i += 2;
      continue;
    }
    if (s[i + 1] != 'u') return std::nullopt;
    const std::optional<unsigned> unit = hex4(i + 2);
    if (!unit || (*unit >= 0xDC00 && *unit <= 0xDFFF)) return std::nullopt;
    i += 6;
    if (*unit >= 0xD800 && *unit <= 0xDBFF) {
      if (s.substr(i, 2) != "\\u") return std::nullopt;
      const std::optional<unsigned> trail = hex4(i + 2);
      if (!trail || *trail < 0xDC00 || *trail > 0xDFFF) return std::nullopt;
      i += 6;
    }
  }
  if (!is_valid_utf8(raw)) return std::nullopt;
  return i;
}

// Strings of pieces that make and break the rules, shifted across the 16-byte blocks the scanner
// reads, as values (escapes the writer spells alike stay in the run) and as keys (every escape
// decoded): both ways agree, and with the rules read a byte at a time.
TEST(CompactObject, ReadsStringsAcrossBlockEdgesByTheRules) {
  static constexpr std::string_view kPieces[] = {
      "a", "abcdefghijklmnop", "\\\"", "\\\\", "\\/", "\\n", "\\t", "\\b", "\\f", "\\r", "\\u00e9",
      "\\ud83d\\ude00", "\\u0001", "\xC3\xA9", "\xE6\x97\xA5", "\xF0\x9F\x98\x80",
      // Faults alone, or that make something else with the piece after them.
      "\x80", "\xC3", "\xE6\x97", "\xED\xA0\x80", "\x01", "\x1f", "\\x", "\\u12G4", "\\ud83d",
      "\\udc00", "\\", "\\u"};
  std::mt19937 random(1214);
  for (int i = 0; i < 20000; ++i) {
    std::string content(random() % 17, 'x');
    const size_t pieces = random() % 8;
    for (size_t k = 0; k < pieces; ++k) content += kPieces[random() % std::size(kPieces)];
    const bool valid = reference_string_end(content + "\"") == content.size();
    for (const std::string& bytes : {"{\"k\":\"" + content + "\"}", "{\"" + content + "\":1}",
                                     "{\"k\":[\"" + content + "\"]}"}) {
      SCOPED_TRACE(bytes);
      ASSERT_EQ(parse_json_bytes(bytes).has_value(), valid);
      expect_same_both_ways(bytes);
      ASSERT_EQ(compacted(bytes).empty(), !valid);
    }
  }
}

// 3,000 of them, the same every run.
std::vector<std::string> random_documents() {
  std::mt19937 rng(20261213);
  std::vector<std::string> documents;
  for (int i = 0; i < 3000; ++i) {
    std::string bytes = random_value(rng, 0);
    if (bytes.front() != '{') bytes = "{\"token\":" + bytes + ",\"a\":" + bytes + "}";
    documents.push_back(std::move(bytes));
  }
  return documents;
}

TEST(CompactObject, AgreesWithTheTreeOnRandomDocuments) {
  for (const std::string& bytes : random_documents()) {
    SCOPED_TRACE(bytes);
    expect_same_both_ways(bytes);
    ASSERT_FALSE(compacted(bytes).empty());
  }
}

// FNV-1a over the compacted text and the looked-up value of each of `documents`.
std::string digest(const std::vector<std::string>& documents) {
  uint64_t h = 0xcbf29ce484222325ull;
  auto add = [&h](std::string_view bytes) {
    for (char c : bytes) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
    h = (h ^ 0xFF) * 0x100000001b3ull;  // ends the piece: "ab","c" differs from "a","bc"
  };
  for (const std::string& bytes : documents) {
    const CompactedBothWays both = compact_both_ways(bytes, kKey, kValue, kLookUp);
    add(both.compacted);
    add(both.compacted_looked_up);
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
  return hex;
}

// The texts of the corpus and of the random documents, as digests of groups: each suite
// document in its three forms, each large document, and the random ones a hundred at a time.
std::vector<std::pair<std::string, std::string>> corpus_digests() {
  std::vector<std::pair<std::string, std::string>> digests;
  for (const auto& [name, text] : suite_documents())
    digests.emplace_back(name, digest(wrapped(text)));
  for (const char* name : kLargeDocuments) {
    digests.emplace_back(name, digest({large_document(name)}));
  }
  const std::vector<std::string> randoms = random_documents();
  for (size_t i = 0; i < randoms.size(); i += 100) {
    const std::vector<std::string> group(randoms.begin() + static_cast<std::ptrdiff_t>(i),
                                         randoms.begin() + static_cast<std::ptrdiff_t>(i + 100));
    digests.emplace_back("random-" + std::to_string(i), digest(group));
  }
  return digests;
}

// The compactor that came before the one grammar wrote these texts; the one built on the grammar
// must write the same, byte for byte. QUELT_RECORD_COMPACT_DIGESTS=FILE writes the digests of
// this build to FILE in the fixture's form.
TEST(CompactObject, WritesTheTextsOfTheCompactorBeforeIt) {
  const std::vector<std::pair<std::string, std::string>> recorded = {
#include "compact_digests.inc"
  };
  const std::vector<std::pair<std::string, std::string>> digests = corpus_digests();
  if (const char* path = std::getenv("QUELT_RECORD_COMPACT_DIGESTS")) {
    std::ofstream out(path, std::ios::binary);
    for (const auto& [name, hex] : digests) out << "{\"" << name << "\", \"" << hex << "\"},\n";
  }
  EXPECT_EQ(digests, recorded);
}

}  // namespace
}  // namespace quelt
