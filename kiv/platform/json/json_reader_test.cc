/*
 * Checks the JSON readers and the two parse functions against tables of inputs and expected
 * answers. The typed reads are tried on matching, mismatched and absent values, then the lenient
 * integer and boolean conversions are run side by side on the same values. The last part builds
 * text at and just past kMaxDepth and requires parse and parseWithError to agree on it.
 */
#include "kiv/platform/json/json_reader.h"

#include <gtest/gtest.h>

namespace kiv::json {
namespace {

TEST(JsonReaderTest, TypedReadsYieldNoneForAbsentOrOtherTypes) {
  // The value of "big" is 2^64 - 1, which the parser stores as unsigned; it exists to show that
  // exactInt refuses it instead of wrapping it to -1.
  Json v = Json::parse(R"({"s":"x","i":7,"neg":-3,"f":1.5,"b":true,"o":{},"a":[1],"n":null,
                           "big":18446744073709551615})");
  EXPECT_EQ(stringAt(v, "s"), "x");
  EXPECT_EQ(stringAt(v, "i"), std::nullopt);
  EXPECT_EQ(intAt(v, "i"), 7);
  EXPECT_EQ(intAt(v, "neg"), -3);
  EXPECT_EQ(intAt(v, "o"), std::nullopt);
  EXPECT_EQ(exactInt(member(v, "i")), 7);
  EXPECT_EQ(exactInt(member(v, "f")), std::nullopt);
  EXPECT_EQ(exactInt(member(v, "b")), std::nullopt);
  EXPECT_EQ(exactInt(member(v, "big")), std::nullopt);
  EXPECT_EQ(exactInt(member(v, "s")), std::nullopt);
  EXPECT_EQ(doubleAt(v, "i"), 7.0);
  EXPECT_EQ(boolAt(v, "b"), true);
  EXPECT_EQ(boolAt(v, "a"), std::nullopt);
  EXPECT_NE(objectAt(v, "o"), nullptr);
  EXPECT_EQ(objectAt(v, "a"), nullptr);
  EXPECT_NE(arrayAt(v, "a"), nullptr);
  EXPECT_EQ(stringAt(v, "n"), std::nullopt);
  EXPECT_EQ(stringAt(v, "missing"), std::nullopt);
  // Reads on values that are not objects at all.
  EXPECT_EQ(stringAt(Json::array({1}), "s"), std::nullopt);
  EXPECT_EQ(intAt(Json("text"), "i"), std::nullopt);
  // A default-made Json is null, not an empty object, so this covers the lookup on a value without
  // members.
  EXPECT_EQ(member(Json(), "x"), nullptr);
}

// Integers and booleans read as the service's own clients read them: a number or text
// that begins with one means its value, whatever kind the service sent it as.
TEST(JsonReaderTest, IntegersAndBooleansReadFromNumbersAndNumericText) {
  // One input with both expected readings, because the two can differ: 0.4 is cut to the integer 0
  // yet is true, and "YES" is no integer but is true.
  struct Case {
    Json value;
    std::optional<int64_t> integer;
    std::optional<bool> boolean;
  };
  // The rows with twenty nines go past int64 on either side and must saturate. The two rows at the
  // exact limits must arrive unchanged, which catches a saturation test that is off by one.
  const Case cases[] = {
      {403, 403, true},
      {0, 0, false},
      {-2, -2, true},
      {403.9, 403, true},
      {-3.7, -3, true},
      {0.4, 0, true},
      {1e300, INT64_MAX, true},
      {-1e300, INT64_MIN, true},
      {18446744073709551615u, INT64_MAX, true},
      {true, 1, true},
      {false, 0, false},
      {"403", 403, true},
      {" \t-42", -42, true},
      {"+7", 7, true},
      {"12px", 12, true},
      {"3.9", 3, true},
      {"0", 0, false},
      {"-000", 0, false},
      {"0010", 10, true},
      {"99999999999999999999", INT64_MAX, true},
      {"-99999999999999999999", INT64_MIN, true},
      {"-9223372036854775808", INT64_MIN, true},
      {"9223372036854775807", INT64_MAX, true},
      {"YES", std::nullopt, true},
      {"true", std::nullopt, true},
      {"no", std::nullopt, std::nullopt},
      {"false", std::nullopt, std::nullopt},
      {"abc", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"-", std::nullopt, std::nullopt},
      {" ", std::nullopt, std::nullopt},
      {nullptr, std::nullopt, std::nullopt},
      {Json::object(), std::nullopt, std::nullopt},
      {Json::array({1}), std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(asInt(&c.value), c.integer) << c.value;
    EXPECT_EQ(asBool(&c.value), c.boolean) << c.value;
  }
  EXPECT_EQ(asInt(nullptr), std::nullopt);
  EXPECT_EQ(asBool(nullptr), std::nullopt);
}

TEST(JsonReaderTest, ParseNeverThrows) {
  EXPECT_TRUE(parse(R"({"a":1})"));
  EXPECT_FALSE(parse("{not json"));
  EXPECT_FALSE(parse(""));
  EXPECT_FALSE(parse("<html>"));
}

// The innermost array is empty, so the nesting equals the number of opening brackets: depth 2
// gives [[]].
std::string nestedArrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Each level is the only member of the one above, with a number at the bottom: depth 2 gives
// {"a":{"a":1}}.
std::string nestedObjects(int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += "{\"a\":";
  return text + "1" + std::string(depth, '}');
}

// Copying a value recurses once per level: deep documents from outside must not get in.
TEST(JsonReaderTest, ParseRefusesNestingBeyondTheBound) {
  struct Case {
    std::string text;
    bool parses;
  };
  // The row with two siblings reaches 1 + 127 = 128 levels twice, so it passes only if closing
  // brackets lower the count again. In the rows with strings, an escaped quote must not end the
  // string and an escaped backslash must not hide the quote that does.
  const Case cases[] = {
      {nestedArrays(kMaxDepth), true},
      {nestedArrays(kMaxDepth + 1), false},
      {nestedObjects(kMaxDepth), true},
      {nestedObjects(kMaxDepth + 1), false},
      {nestedArrays(20000), false},
      {"[" + nestedArrays(kMaxDepth - 1) + "," + nestedArrays(kMaxDepth - 1) + "]", true},
      // Brackets inside strings are text; an escaped quote does not end the string.
      {"[\"" + std::string(1000, '[') + "\"]", true},
      {"[\"\\\"" + std::string(1000, '{') + "\\\\\"]", true},
      {"[\"\\\"\"," + nestedArrays(kMaxDepth - 1) + "]", true},
      {"[\"\\\"\"," + nestedArrays(kMaxDepth) + "]", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse(c.text).has_value(), c.parses) << c.text.substr(0, 40);
    // A fresh Error for each case, so that one filled in by an earlier row cannot satisfy the
    // checks below.
    Error error;
    EXPECT_EQ(parseWithError(c.text, &error).has_value(), c.parses) << c.text.substr(0, 40);
    if (!c.parses) {
      EXPECT_EQ(error.domain, kJsonErrorDomain);
      EXPECT_EQ(error.code, kNotJSON);
    }
  }
  Error error;
  EXPECT_FALSE(parseWithError(nestedArrays(kMaxDepth + 1), &error));
  // Offsets start at 0: the 128 accepted brackets take up 0 to 127, so the refused one is at 128.
  EXPECT_EQ(error.userInfo, Json({{"byte", kMaxDepth}}));  // the bracket one level too deep
}

}  // namespace
}  // namespace kiv::json
