/*
 * Puts the in-memory JSON value through its paces in two rounds. The fixture cases read or build a
 * value, then edit, copy, move or reassign it and compare the result by `==`, by its key list or
 * by the text write_json gives. The later cases stress storage: long_text and generated_document
 * supply repeatable contents of many sizes, and values are grown, copied and freed while an
 * independent record, such as a std::map or an earlier written text, says what must remain.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "json/json.h"
#include "json_testing.h"

namespace quelt {

namespace {

using namespace std::string_literals;
using json_testing::keys_of;

// ---- Value model ----

// Many cases start from a value read from a literal text.
class JsonValueModel : public ::testing::Test {
 protected:
  // The value `text` reads as; a text that does not read fails the test and gives null.
  static JsonValue read(std::string_view text) {
    std::optional<JsonValue> v = parse_json_bytes(text);
    EXPECT_TRUE(v.has_value()) << text;
    // EXPECT_TRUE does not stop the test, so a failed read goes on as null. Tests that dereference
    // as_object() or as_array() on the result therefore assert first that it is not null.
    return v ? std::move(*v) : JsonValue();
  }
};

TEST_F(JsonValueModel, KindsAndViews) {
  EXPECT_EQ(JsonValue().kind(), JsonKind::null);
  EXPECT_EQ(JsonValue::null(), JsonValue());
  EXPECT_EQ(JsonValue::boolean(true).as_bool(), std::optional<bool>(true));
  EXPECT_EQ(JsonValue::boolean(false).as_bool(), std::optional<bool>(false));
  EXPECT_EQ(JsonValue::from_unsigned(1).as_bool(), std::nullopt);
  // A signed number of zero or more takes the unsigned representation, so 5 compares equal either
  // way and 0 shows in as_unsigned(). A number below zero shows in as_negative() instead.
  EXPECT_EQ(JsonValue::from_signed(5), JsonValue::from_unsigned(5));
  EXPECT_EQ(JsonValue::from_signed(0).as_unsigned(), std::optional<uint64_t>(0));
  EXPECT_EQ(JsonValue::from_signed(-5).as_negative(), std::optional<int64_t>(-5));
  EXPECT_EQ(JsonValue::from_signed(-5).as_unsigned(), std::nullopt);
  EXPECT_EQ(JsonValue::from_double(2.5).as_double(), std::optional<double>(2.5));
  EXPECT_EQ(JsonValue::from_double(2.5).kind(), JsonKind::number);
  EXPECT_EQ(JsonValue::string("x").kind(), JsonKind::string);
  EXPECT_EQ(JsonValue::string("x").as_object(), nullptr);
  EXPECT_EQ(JsonValue::array({}).kind(), JsonKind::array);
  EXPECT_EQ(JsonValue::object({}).kind(), JsonKind::object);
  EXPECT_EQ(JsonValue::object({}).as_array(), nullptr);
}

TEST_F(JsonValueModel, EqualityIsRepresentationSensitive) {
  EXPECT_NE(JsonValue::from_unsigned(8080), JsonValue::from_double(8080.0));
  // C++ itself says 0.0 == -0.0, so this fails if equality compares the stored doubles with the
  // built-in operator.
  EXPECT_NE(JsonValue::from_double(0.0), JsonValue::from_double(-0.0));
  EXPECT_NE(JsonValue::from_signed(-1), JsonValue::from_double(-1.0));
  EXPECT_NE(JsonValue::string("8080"), JsonValue::from_unsigned(8080));
  EXPECT_NE(JsonValue::null(), JsonValue::boolean(false));
  EXPECT_EQ(JsonValue::string(std::string(40, 'x')), JsonValue::string(std::string(40, 'x')));
  EXPECT_NE(JsonValue::string(std::string(40, 'x')), JsonValue::string(std::string(41, 'x')));
  EXPECT_EQ(read(R"([1,{"a":[2.0]}])"), read(R"( [1, {"a": [2.0]}] )"));
  EXPECT_NE(read(R"([1,{"a":[2.0]}])"), read(R"([1,{"a":[2]}])"));
  EXPECT_NE(read(R"({"a":1})"), read(R"({"b":1})"));
}

TEST_F(JsonValueModel, StringsKeepEveryByte) {
  // The `s` suffix keeps the zero byte, where a plain literal would end at it. Lengths 14 and 15
  // lie on both sides of what these tests call long.
  const std::string kStrings[] = {
      "", "a", "\0"s, std::string(14, 'q'), std::string(15, 'q'), std::string(1000, 'z') + "\0"s};
  for (const std::string& s : kStrings) {
    EXPECT_EQ(JsonValue::string(s).as_string(), std::optional<std::string_view>(s));
  }
}

TEST_F(JsonValueModel, ObjectInsertGetAndReplace) {
  JsonObject o;
  EXPECT_EQ(o.get("a"), nullptr);
  EXPECT_EQ(o.insert("b", JsonValue::from_unsigned(1)), std::nullopt);
  EXPECT_EQ(o.insert("a", JsonValue::string("x")), std::nullopt);
  EXPECT_EQ(o.insert("a key longer than fourteen", JsonValue::null()), std::nullopt);
  // Inserting a key that is already present hands back the value it replaces, here 1, and adds no
  // member, so the size stays 3.
  std::optional<JsonValue> old = o.insert("b", JsonValue::from_unsigned(2));
  EXPECT_EQ(old, std::optional<JsonValue>(JsonValue::from_unsigned(1)));
  EXPECT_EQ(o.size(), 3u);
  EXPECT_EQ(*o.get("b"), JsonValue::from_unsigned(2));
  EXPECT_EQ(keys_of(o), (std::vector<std::string>{"a", "a key longer than fourteen", "b"}));
  EXPECT_TRUE(o.erase("a"));
  EXPECT_FALSE(o.erase("a"));
  EXPECT_EQ(keys_of(o), (std::vector<std::string>{"a key longer than fourteen", "b"}));
}

// Four parsed members, forty numbered keys and the bare `token` make 45. In byte order the new
// keys all fall between `b` and `type`, so insertions land in the middle, and reading `zeta`
// afterwards shows that a member behind them kept its nested array.
TEST_F(JsonValueModel, InsertIntoParsedObjectKeepsOrder) {
  JsonValue v = read(R"({"type":"x","b":1,"zeta":[1,2],"a":{}})");
  JsonObject* o = v.as_object();
  ASSERT_NE(o, nullptr);
  for (int i = 0; i < 40; ++i) {
    std::string key = "token";
    key += std::to_string(i);
    o->insert(key, JsonValue::string("secret"));
  }
  o->insert("token", JsonValue::string("t"));
  EXPECT_EQ(o->size(), 45u);
  std::vector<std::string> keys = keys_of(*o);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  EXPECT_EQ(write_json(*o->get("zeta")), "[1,2]");
  EXPECT_EQ(*o->get("token"), JsonValue::string("t"));
}

TEST_F(JsonValueModel, CopiesAreDeepAndMovesLeaveNull) {
  const JsonValue v = read(R"({"list":[1,"a string longer than fourteen",{"k":null}],"n":-3})");
  ASSERT_NE(v.as_object(), nullptr);
  JsonValue copy = v;
  EXPECT_EQ(copy, v);
  // The edits reach two depths, a member of the top object and an element of the nested list. A
  // copy that shared the list would show the added `true` in `v` as well.
  copy.as_object()->insert("n", JsonValue::from_unsigned(3));
  copy.as_object()->get("list")->as_array()->push_back(JsonValue::boolean(true));
  EXPECT_NE(copy, v);
  EXPECT_EQ(write_json(v), R"({"list":[1,"a string longer than fourteen",{"k":null}],"n":-3})");
  EXPECT_EQ(write_json(copy),
            R"({"list":[1,"a string longer than fourteen",{"k":null},true],"n":3})");

  JsonValue moved = std::move(copy);
  EXPECT_TRUE(copy.is_null());  // NOLINT(bugprone-use-after-move): moved-from state is null
  EXPECT_EQ(moved.as_object()->get("list")->as_array()->size(), 4u);

  JsonArray a;
  for (int i = 0; i < 100; ++i) a.push_back(JsonValue::from_signed(-i));
  JsonArray b = a;
  EXPECT_EQ(a, b);
  b[99] = JsonValue::null();
  EXPECT_NE(a, b);
  EXPECT_EQ(a[99], JsonValue::from_signed(-99));
}

TEST_F(JsonValueModel, LongKeysSurviveCopiesGrowthAndTheirSource) {
  std::optional<JsonValue> v =
      read(R"({"a key that is longer than fourteen bytes":1,"another rather long key":[2],)"
           R"("an escaped long key \u00e9\u00e9\u00e9\u00e9":3,"short":4})");
  ASSERT_NE(v->as_object(), nullptr);
  std::optional<JsonValue> copy = *v;
  JsonObject built;
  built.insert("short", JsonValue::from_unsigned(4));
  built.insert("an escaped long key \xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", JsonValue::from_unsigned(3));
  JsonArray two;
  two.push_back(JsonValue::from_unsigned(2));
  built.insert("another rather long key", JsonValue::array(two));
  built.insert("a key that is longer than fourteen bytes", JsonValue::from_unsigned(1));
  EXPECT_EQ(*v, JsonValue::object(built));

  JsonMember first = *v->as_object()->begin();  // a member copied out owns its key
  v.reset();                                    // the copies outlive the parsed value
  EXPECT_EQ(first.key(), "a key that is longer than fourteen bytes");
  JsonObject* o = copy->as_object();
  for (int i = 0; i < 20; ++i) {  // grow the block a few times
    std::string key = "inserted key number ";
    key += std::to_string(i);
    o->insert(key, JsonValue::from_signed(-i));
  }
  EXPECT_EQ(*o->get("a key that is longer than fourteen bytes"), JsonValue::from_unsigned(1));
  EXPECT_EQ(write_json(*o->get("another rather long key")), "[2]");
  EXPECT_TRUE(o->erase("another rather long key"));
  EXPECT_EQ(o->size(), 23u);
  std::vector<std::string> keys = keys_of(*o);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  EXPECT_EQ(write_json(*copy).find("another"), std::string::npos);
}

// In each case the source of the assignment lives inside its destination, so the new value must be
// secured before the old contents are freed. The last two cases assign through a reference to the
// inner array or object, and the enclosing value has to show the change.
TEST_F(JsonValueModel, AssigningAPartOfAValueToItself) {
  const JsonValue v = read(R"([[1,"a string longer than fourteen"],{"o":{}}])");
  ASSERT_NE(v.as_array(), nullptr);
  JsonValue copied = v;
  copied = (*copied.as_array())[0];
  EXPECT_EQ(write_json(copied), R"([1,"a string longer than fourteen"])");
  JsonValue moved = v;
  moved = std::move((*moved.as_array())[1]);
  EXPECT_EQ(write_json(moved), R"({"o":{}})");
  JsonValue inner = v;
  JsonArray& outer = *inner.as_array();
  outer = std::move(*outer[0].as_array());
  EXPECT_EQ(write_json(inner), R"([1,"a string longer than fourteen"])");
  JsonValue object = read(R"({"a":{"b":{"c":1}}})");
  ASSERT_NE(object.as_object(), nullptr);
  JsonObject& top = *object.as_object();
  top = std::move(*top.get("a")->as_object());
  EXPECT_EQ(write_json(object), R"({"b":{"c":1}})");
}

TEST_F(JsonValueModel, InsertTakesKeysThatPointIntoTheObjectItself) {
  JsonValue v = read(R"({"a key that lives in the block":1,"k":"short"})");
  JsonObject* o = v.as_object();
  ASSERT_NE(o, nullptr);
  // Each of these inserts grows the block that holds the bytes of its key.
  o->insert(*o->get("k")->as_string(), JsonValue::from_unsigned(2));
  o->insert("z", JsonValue::from_unsigned(3));
  // begin() is the long key, since `a` sorts before `k`, and its first five bytes are `a key`. A
  // prefix sorts ahead of the longer key, so the new member goes in front of its own source.
  o->insert(o->begin()->key().substr(0, 5), JsonValue::from_unsigned(4));
  EXPECT_EQ(keys_of(*o), (std::vector<std::string>{"a key", "a key that lives in the block", "k",
                                                   "short", "z"}));
}

// ---- Block reuse ----
// Blocks of every size are recycled from value to value. These tests build, grow, copy, read and
// free values in mixed orders and check every content afterwards, so a block handed out twice or
// freed too early shows up as a wrong value (and as a poisoned access under AddressSanitizer).

std::string long_text(int i) {
  // The padding varies the length: 5 gives `string number 5xxxxx`, while 300 gets none. `i` must
  // not be negative, or the remainder would become an enormous size_t count.
  return "string number " + std::to_string(i) + std::string(static_cast<size_t>(i % 300), 'x');
}

// A document of nested arrays and objects of many sizes, with short and long strings and keys,
// repeated keys (which shrink their object's block) and numbers; `seed` picks the shapes.
std::string generated_document(uint32_t seed) {
  uint32_t state = seed * 2654435761u + 1;
  // Gives a number from 0 to bound - 1, so `bound` must not be zero. The shift drops the low bits,
  // which repeat with short periods in a generator working modulo a power of two.
  auto next = [&state](uint32_t bound) {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) % bound;
  };
  std::string out;
  auto value = [&](auto& self, int depth) -> void {
    // From depth 4 on, or past 60000 bytes, only the three scalar kinds can be drawn, which ends
    // the recursion. Otherwise 3 is a short array, 4 a long one and 5 an object. Containers
    // already open still receive their remaining elements.
    uint32_t pick = depth > 3 || out.size() > 60000 ? next(3) : next(6);
    if (pick == 0) {
      out += std::to_string(next(100000));
    } else if (pick == 1) {
      out += "-" + std::to_string(next(1000)) + "." + std::to_string(next(1000));
    } else if (pick == 2) {
      out += "\"" + long_text(static_cast<int>(next(400))) + "\"";
    } else if (pick == 3 || pick == 4) {
      uint32_t n = next(pick == 3 ? 4 : 320);
      out += "[";
      for (uint32_t i = 0; i < n; ++i) {
        if (i != 0) out += ",";
        self(self, pick == 3 ? depth + 1 : 4);  // long arrays hold scalars
      }
      out += "]";
    } else {
      uint32_t n = next(40);
      bool long_keys = next(2) == 0;
      out += "{";
      for (uint32_t i = 0; i < n; ++i) {
        if (i != 0) out += ",";
        // With long_keys set, odd numbers get the long form and even ones stay short, so one
        // object mixes both. For n = 3 the keys are drawn from 0 to 3.
        uint32_t k = next(n + 1);  // repeats some keys
        out += long_keys && k % 2 ? "\"" + long_text(int(k)) + "\":"
                                  : "\"k" + std::to_string(k) + "\":";
        self(self, depth + 1);
      }
      out += "}";
    }
  };
  // The root is an array closed by the last byte, so any shorter cut of the text fails to parse;
  // ValuesOutliveLaterDocuments relies on that.
  out += "[";
  for (int i = 0; i < 8; ++i) {
    if (i != 0) out += ",";
    value(value, 0);
  }
  out += "]";
  return out;
}

TEST(JsonBlocks, ArraysGrowThroughEverySize) {
  JsonArray a;
  std::vector<JsonArray> snapshots;
  for (int i = 0; i < 700; ++i) {
    a.push_back(i % 2 ? JsonValue::string(long_text(i)) : JsonValue::from_signed(-i));
    // Snapshot s is copied right after element 37 * s is pushed, so it holds 37 * s + 1 elements:
    // 1, 38, 75 and so on.
    if (i % 37 == 0) snapshots.push_back(a);
  }
  for (int i = 0; i < 700; ++i) {
    ASSERT_EQ(a[static_cast<size_t>(i)],
              i % 2 ? JsonValue::string(long_text(i)) : JsonValue::from_signed(-i));
  }
  for (size_t s = 0; s < snapshots.size(); ++s) {
    ASSERT_EQ(snapshots[s].size(), s * 37 + 1);
    for (size_t i = 0; i < snapshots[s].size(); ++i) ASSERT_EQ(snapshots[s][i], a[i]);
  }
}

TEST(JsonBlocks, ObjectsGrowAndShrinkThroughEverySize) {
  JsonObject o;
  std::map<std::string, int> model;
  for (int i = 0; i < 400; ++i) {
    // 7919 shares no factor with 400, so k takes each number from 0 to 399 once, in scattered
    // order: 0, 319, 238 and so on.
    int k = i * 7919 % 400;
    std::string key = (k % 3 ? "k" : "a long key of the member ") + std::to_string(k);
    o.insert(key, JsonValue::from_signed(i));
    model[key] = i;
    if (i % 5 == 4) {
      std::string gone = model.begin()->first;
      EXPECT_TRUE(o.erase(gone));
      model.erase(gone);
    }
  }
  JsonObject copy = o;
  for (const JsonObject* object : {&o, &copy}) {
    // The size is asserted first, since a longer object would carry `expected` past the end of the
    // model. The map orders its keys by byte value, as the object must.
    ASSERT_EQ(object->size(), model.size());
    auto expected = model.begin();
    for (const JsonMember& member : *object) {
      ASSERT_EQ(member.key(), expected->first);
      ASSERT_EQ(member.value(), JsonValue::from_signed(expected->second));
      ++expected;
    }
  }
  JsonValue whole = JsonValue::object(std::move(o));
  EXPECT_EQ(parse_json_bytes(write_json(whole)), whole);
}

TEST(JsonBlocks, ValuesOutliveLaterDocuments) {
  const std::string text = generated_document(1);
  std::optional<JsonValue> kept = parse_json_bytes(text);
  ASSERT_TRUE(kept.has_value());
  const std::string written = write_json(*kept);
  for (uint32_t round = 0; round < 20; ++round) {
    std::vector<std::optional<JsonValue>> window;
    std::vector<std::string> texts;
    for (uint32_t i = 0; i < 6; ++i) {
      // Generated texts have repeated and unsorted keys, so each is parsed and written once to get
      // a text that later writes can match exactly. Seeds run from 2 to 121, never the 1 behind
      // `text`.
      texts.push_back(write_json(*parse_json_bytes(generated_document(round * 6 + i + 2))));
      window.push_back(parse_json_bytes(texts.back()));
      ASSERT_TRUE(window.back().has_value());
    }
    // A parse that fails halfway frees what it built so far.
    EXPECT_FALSE(parse_json_bytes(std::string_view(text).substr(0, text.size() / 2)));
    // Frees values 0, 2 and 4 while 1, 3 and 5 are still live, so the copy below is made with
    // freed storage on offer for reuse.
    for (size_t i = 0; i < window.size(); i += 2) window[i].reset();
    JsonValue copy = *window[1];
    window[1].reset();
    EXPECT_EQ(write_json(copy), texts[1]);
    for (size_t i = 3; i < window.size(); i += 2) EXPECT_EQ(write_json(*window[i]), texts[i]);
  }
  EXPECT_EQ(write_json(*kept), written);
  kept.reset();
  std::optional<JsonValue> again = parse_json_bytes(text);  // every block was given back
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(write_json(*again), written);
}

TEST(JsonBlocks, ThreadsReadAndFreeTheirOwnValues) {
  const std::string text = write_json(*parse_json_bytes(generated_document(7)));
  std::optional<JsonValue> main_value = parse_json_bytes(text);
  // The threads only count matches, and the total is judged after both are joined: 2 threads times
  // 20 rounds make 40. Joining also ensures that `text` and `matched` outlive the lambdas
  // referring to them.
  std::atomic<int> matched{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&text, &matched] {
      for (int i = 0; i < 20; ++i) {
        std::optional<JsonValue> v = parse_json_bytes(text);
        if (v && write_json(*v) == text) ++matched;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(matched.load(), 40);
  ASSERT_TRUE(main_value.has_value());
  EXPECT_EQ(write_json(*main_value), text);
}

}  // namespace
}  // namespace quelt
