// The JSON writer and reader, and the UTF-8 decoder they rely on.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/json.h"
#include "platform/json_parse.h"
#include "platform/utf8.h"

namespace parlix {
namespace {

TEST(JsonString, Escapes) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"", R"("")"},
      {"plain text / slash", R"("plain text / slash")"},
      {"q\"b\\", R"("q\"b\\")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string("\0\x01\x0b\x1b\x1f", 5), R"("\u0000\u0001\u000b\u001b\u001f")"},
      {"\x7f", "\"\x7f\""},  // DEL is not a control character for JSON
      {"<a href=x>&amp;", R"("\u003ca href=x\u003e\u0026amp;")"},
      {"\xE2\x80\xA8\xE2\x80\xA9", R"("\u2028\u2029")"},
      {"\xE2\x80\xAA", "\"\xE2\x80\xAA\""},  // the neighbour U+202A stays
      {"\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80", "\"\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80\""},
      {"\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},  // a real U+FFFD stays as it is
      // Each byte that is not part of valid UTF-8 becomes one \ufffd.
      {"a\xFF"
       "b",
       R"("a\ufffdb")"},
      {"\x80\xBF", R"("\ufffd\ufffd")"},
      {"\xC0\xAF", R"("\ufffd\ufffd")"},                      // overlong "/"
      {"\xE0\x80\xAF", R"("\ufffd\ufffd\ufffd")"},            // overlong "/"
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},            // surrogate U+D800
      {"\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // above U+10FFFF
      {"\xE6\x97", R"("\ufffd\ufffd")"},                      // truncated at the end
      {"\xE6\x97<", R"("\ufffd\ufffd\u003c")"},               // truncated before an escaped character
      {"\xF0\x9F\x98"
       "A",
       R"("\ufffd\ufffd\ufffdA")"},
  };
  for (const auto& tc : cases) {
    std::string out;
    json::appendString(out, tc.in);
    // PrintToString shows the input's bytes escaped, so a failure message stays readable when the
    // input is not valid UTF-8.
    EXPECT_EQ(out, tc.out) << testing::PrintToString(tc.in);
  }
}

// Covers every value kind, empty containers and both int64 extremes. INT64_MIN is written as
// -max-1 because 9223372036854775808 does not fit in int64 before negation.
const json::Value kNested = json::Members{
    {"a", json::Array{1, "x", nullptr, true, false, json::Members{}, json::Array{}}},
    {"b", json::Members{{"c", int64_t{-9223372036854775807 - 1}}, {"d", int64_t{9223372036854775807}}}},
};

TEST(JsonEncode, CompactLayout) {
  // The compact layout has no spaces. A default Value encodes as null, and a top-level string is
  // escaped as appendString does.
  EXPECT_EQ(json::encode(kNested),
            R"({"a":[1,"x",null,true,false,{},[]],"b":{"c":-9223372036854775808,"d":9223372036854775807}})");
  EXPECT_EQ(json::encode(json::Value()), "null");
  EXPECT_EQ(json::encode("<"), R"("\u003c")");
}

TEST(JsonEncode, IndentedLayout) {
  // The indented layout uses two spaces per level, ": " after keys and no trailing newline. Empty
  // containers and scalars print the same as in compact form.
  EXPECT_EQ(json::encode(kNested, json::Layout::Indented),
            "{\n"
            "  \"a\": [\n"
            "    1,\n"
            "    \"x\",\n"
            "    null,\n"
            "    true,\n"
            "    false,\n"
            "    {},\n"
            "    []\n"
            "  ],\n"
            "  \"b\": {\n"
            "    \"c\": -9223372036854775808,\n"
            "    \"d\": 9223372036854775807\n"
            "  }\n"
            "}");
  EXPECT_EQ(json::encode(json::Members{}, json::Layout::Indented), "{}");
  EXPECT_EQ(json::encode(7, json::Layout::Indented), "7");
}

TEST(JsonEncode, MapKeysInByteOrderAndMembersInGivenOrder) {
  // The map orders its keys by byte value: "" first, then "<" (0x3c), "B", "a", "aa", "b", 0x7f,
  // and the 0xC3 lead byte last. Members keep the order they were given in.
  const std::map<std::string, json::Value> m{{"b", 1},  {"a", 2}, {"B", 3}, {"\xC3\xA9", 4},
                                             {"aa", 5}, {"", 6},  {"<", 7}, {"\x7f", 8}};
  EXPECT_EQ(json::encode(m), R"({"":6,"\u003c":7,"B":3,"a":2,"aa":5,"b":1,)"
                             "\"\x7f\":8,\"\xC3\xA9\":4}");
  EXPECT_EQ(json::encode(json::Members{{"z", 1}, {"a", 2}}), R"({"z":1,"a":2})");
}

TEST(JsonParse, KeepsOrderDuplicatesAndNumberTexts) {
  const std::string text = R"( {"b":[1,-0.50,2E+3,true,null],"a":{},"b":"x\u00e9\ud83d\ude00","c":[]} )";
  Result<json::Value> v = json::parse(text);
  ASSERT_TRUE(v.ok()) << v.error().message();
  // Parsing keeps members in source order, duplicates included, and numbers in their written text,
  // so encode reproduces -0.50 and 2E+3. The escapes come back as raw UTF-8.
  EXPECT_EQ(json::encode(*v), "{\"b\":[1,-0.50,2E+3,true,null],\"a\":{},\"b\":\"x\xC3\xA9\xF0\x9F\x98\x80\",\"c\":[]}");
  ASSERT_NE(v->find("b"), nullptr);
  EXPECT_EQ(*v->find("b")->asString(), "x\xC3\xA9\xF0\x9F\x98\x80");  // the later of two equal keys
  EXPECT_EQ(v->find("z"), nullptr);
  // find returns null both for a missing key and when the value searched is not an object, here a
  // string.
  EXPECT_EQ(v->find("b")->find("b"), nullptr);  // not an object
  for (const char* scalar : {"0", "\"s\"", "true", "false", "null", " [ ] "}) {
    EXPECT_TRUE(json::parse(scalar).ok()) << scalar;
  }
}

// Offsets are byte positions of the offending character. Input that runs out mid-value gives the
// end-of-input message with no offset, as "nul" does. In "01" the number ends after 0, so '1'
// counts as trailing text. A byte order mark is refused.
TEST(JsonParse, SyntaxErrorsNameTheFaultAndItsOffset) {
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"", "unexpected end of JSON input"},
      {"[1,", "unexpected end of JSON input"},
      {"x", "invalid character 'x' looking for beginning of value at offset 0"},
      {"{1:2}", "invalid character '1' looking for beginning of object key string at offset 1"},
      {R"({"a" 1})", "invalid character '1' after object key at offset 5"},
      {R"({"a":1]})", "invalid character ']' after object key:value pair at offset 6"},
      {"[1}", "invalid character '}' after array element at offset 2"},
      {"{} {}", "invalid character '{' after top-level value at offset 3"},
      {"nul", "unexpected end of JSON input"},
      {"[nulL]", "invalid character 'L' in literal at offset 4"},
      {"\"a\tb\"", "invalid byte 0x09 in string literal at offset 2"},
      {R"("\q")", "invalid character 'q' in string escape code at offset 2"},
      {R"("\u12G4")", "invalid character 'G' in \\u hexadecimal character escape at offset 5"},
      {"01", "invalid character '1' after top-level value at offset 1"},
      {"-x", "invalid character 'x' in numeric literal at offset 1"},
      {"1.e5", "invalid character 'e' in numeric literal at offset 2"},
      {"\xEF\xBB\xBF{}", "invalid byte 0xef looking for beginning of value at offset 0"},
  };
  for (const auto& c : cases) {
    Result<json::Value> v = json::parse(c.text);
    ASSERT_FALSE(v.ok()) << c.text;
    EXPECT_EQ(v.error().message(), c.message) << c.text;
  }
}

// Text that is not Unicode is refused by default, or replaced, U+FFFD for
// each bad byte and each lone surrogate escape.
TEST(JsonParse, BadTextIsRefusedOrReplaced) {
  const struct {
    std::string text;
    std::string replaced;
  } cases[] = {
      {"\"a\xFF\xFE"
       "b\"",
       "a\xEF\xBF\xBD\xEF\xBF\xBD"
       "b"},
      {"\"\xED\xA0\x80\"", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate written in UTF-8
      {R"("\ud800x")", "\xEF\xBF\xBDx"},
      {R"("\udc00")", "\xEF\xBF\xBD"},
      {R"("\ud800\ud800\udc00")", "\xEF\xBF\xBD\xF0\x90\x80\x80"},  // the second high half pairs
      {R"("\ud800\u0041")",
       "\xEF\xBF\xBD"
       "A"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(json::parse(c.text).ok()) << c.text;
    Result<json::Value> v = json::parse(c.text, json::BadText::Replace);
    ASSERT_TRUE(v.ok()) << c.text;
    EXPECT_EQ(*v->asString(), c.replaced) << c.text;
  }
  // The offset points at the backslash that starts the unpaired escape.
  EXPECT_EQ(json::parse(R"("\ud800")").error().message(),
            "invalid lone surrogate escape in string literal at offset 1");
}

// Only integers written without fraction or exponent, and within range, convert. "-0" gives int64
// 0 but no uint64, 2^63 fits only uint64, and a string never converts.
TEST(JsonValue, WholeNumbersWithinRange) {
  const struct {
    std::string text;
    std::optional<int64_t> asInt64;
    std::optional<uint64_t> asUint64;
  } cases[] = {
      {"0", 0, 0},
      {"-0", 0, std::nullopt},
      {"-1", -1, std::nullopt},
      {"9223372036854775807", INT64_MAX, uint64_t{INT64_MAX}},
      {"9223372036854775808", std::nullopt, uint64_t{1} << 63},
      {"-9223372036854775808", INT64_MIN, std::nullopt},
      {"-9223372036854775809", std::nullopt, std::nullopt},
      {"18446744073709551615", std::nullopt, UINT64_MAX},
      {"18446744073709551616", std::nullopt, std::nullopt},
      {"1.0", std::nullopt, std::nullopt},
      {"1e2", std::nullopt, std::nullopt},
      {"\"1\"", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    Result<json::Value> v = json::parse(c.text);
    ASSERT_TRUE(v.ok()) << c.text;
    EXPECT_EQ(v->asInt64(), c.asInt64) << c.text;
    EXPECT_EQ(v->asUint64(), c.asUint64) << c.text;
  }
  // A value built in code from an int64 converts in the same way as one parsed from text.
  EXPECT_EQ(json::Value(int64_t{-3}).asInt64(), -3);
  EXPECT_EQ(json::Value(int64_t{-3}).asUint64(), std::nullopt);
}

// Nesting of any depth is read and freed without deep recursion.
TEST(JsonParse, DeepNesting) {
  // The test nests 200000 levels of arrays and then of objects; both parsing and freeing must cope
  // with that depth. Dropping the first '[' leaves one ']' unmatched, which must fail.
  constexpr size_t kDepth = 200000;
  std::string arrays = std::string(kDepth, '[') + std::string(kDepth, ']');
  Result<json::Value> v = json::parse(arrays);
  ASSERT_TRUE(v.ok());
  std::string objects;
  for (size_t i = 0; i < kDepth; ++i) objects += R"({"a":)";
  objects += "1" + std::string(kDepth, '}');
  EXPECT_TRUE(json::parse(objects).ok());
  EXPECT_FALSE(json::parse(arrays.substr(1)).ok());
}

TEST(Utf8, Decode) {
  const struct {
    std::string text;
    char32_t value;
    size_t length;
  } cases[] = {
      {"A", 'A', 1},
      {std::string(1, '\0'), 0, 1},
      {"\xC2\x80", 0x80, 2},
      {"\xC3\xA9", 0xE9, 2},
      {"\xDF\xBF", 0x7FF, 2},
      {"\xE0\xA0\x80", 0x800, 3},
      {"\xE2\x82\xAC", 0x20AC, 3},
      {"\xED\x9F\xBF", 0xD7FF, 3},
      {"\xEE\x80\x80", 0xE000, 3},
      {"\xEF\xBF\xBF", 0xFFFF, 3},
      {"\xF0\x90\x80\x80", 0x10000, 4},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
      // Overlong forms.
      {"\xC0\x80", utf8::kInvalid, 1},
      {"\xC1\xBF", utf8::kInvalid, 1},
      {"\xE0\x80\x80", utf8::kInvalid, 1},
      {"\xE0\x9F\xBF", utf8::kInvalid, 1},
      {"\xF0\x8F\xBF\xBF", utf8::kInvalid, 1},
      // Surrogates.
      {"\xED\xA0\x80", utf8::kInvalid, 1},
      {"\xED\xBF\xBF", utf8::kInvalid, 1},
      // Beyond U+10FFFF, and bytes that never start a character.
      {"\xF4\x90\x80\x80", utf8::kInvalid, 1},
      {"\xF5\x80\x80\x80", utf8::kInvalid, 1},
      {"\xF8\x88\x80\x80\x80", utf8::kInvalid, 1},
      {"\x80", utf8::kInvalid, 1},
      {"\xBF", utf8::kInvalid, 1},
      {"\xFE", utf8::kInvalid, 1},
      {"\xFF", utf8::kInvalid, 1},
      // Truncated or interrupted sequences.
      {"\xC3", utf8::kInvalid, 1},
      {"\xE2\x82", utf8::kInvalid, 1},
      {"\xF0\x9F\x98", utf8::kInvalid, 1},
      {"\xE2\x28\xA1", utf8::kInvalid, 1},
      {"\xE2\x82\x28", utf8::kInvalid, 1},
      {"\xF0\x9F\x98\x28", utf8::kInvalid, 1},
  };
  for (const auto& tc : cases) {
    const utf8::Rune r = utf8::decode(tc.text, 0);
    EXPECT_EQ(r.value, tc.value) << testing::PrintToString(tc.text);
    EXPECT_EQ(r.length, tc.length) << testing::PrintToString(tc.text);
  }
  const utf8::Rune mid = utf8::decode("a\xC3\xA9", 1);
  EXPECT_EQ(mid.value, 0xE9u);
  EXPECT_EQ(mid.length, 2u);
  // The offset argument is where decoding starts, and the view's end bounds it: a sequence cut off
  // by the view is invalid even if the underlying text goes on.
  const utf8::Rune cut = utf8::decode(std::string_view("a\xC3\xA9", 2), 1);  // the view ends inside
  EXPECT_EQ(cut.value, utf8::kInvalid);
}

TEST(Utf8, IsValid) {
  // The empty string is valid, and any invalid sequence, including a truncated one at the end,
  // makes the whole text invalid.
  EXPECT_TRUE(utf8::isValid(""));
  EXPECT_TRUE(utf8::isValid("plain \xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80"));
  EXPECT_FALSE(utf8::isValid("a\xFF"));
  EXPECT_FALSE(utf8::isValid("\xED\xA0\x80"));
  EXPECT_FALSE(utf8::isValid("ok\xE6\x97"));
}

}  // namespace
}  // namespace parlix
