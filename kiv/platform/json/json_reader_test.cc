#include "kiv/platform/json/json_reader.h"

#include <gtest/gtest.h>

namespace kiv::json {
namespace {

TEST(JsonReaderTest, TypedReadsYieldNoneForAbsentOrOtherTypes) {
  Json v = Json::parse(R"({"s":"x","i":7,"neg":-3,"f":1.5,"b":true,"o":{},"a":[1],"n":null,
                           "big":18446744073709551615})");
  EXPECT_EQ(stringAt(v, "s"), "x");
  EXPECT_EQ(stringAt(v, "i"), std::nullopt);
  EXPECT_EQ(intAt(v, "i"), 7);
  EXPECT_EQ(intAt(v, "neg"), -3);
  EXPECT_EQ(intAt(v, "f"), std::nullopt);
  EXPECT_EQ(intAt(v, "b"), std::nullopt);
  EXPECT_EQ(intAt(v, "big"), std::nullopt);
  EXPECT_EQ(doubleAt(v, "i"), 7.0);
  EXPECT_EQ(boolAt(v, "b"), true);
  EXPECT_EQ(boolAt(v, "i"), std::nullopt);
  EXPECT_NE(objectAt(v, "o"), nullptr);
  EXPECT_EQ(objectAt(v, "a"), nullptr);
  EXPECT_NE(arrayAt(v, "a"), nullptr);
  EXPECT_EQ(stringAt(v, "n"), std::nullopt);
  EXPECT_EQ(stringAt(v, "missing"), std::nullopt);
  // Reads on values that are not objects at all.
  EXPECT_EQ(stringAt(Json::array({1}), "s"), std::nullopt);
  EXPECT_EQ(intAt(Json("text"), "i"), std::nullopt);
  EXPECT_EQ(member(Json(), "x"), nullptr);
}

TEST(JsonReaderTest, ParseNeverThrows) {
  EXPECT_TRUE(parse(R"({"a":1})"));
  EXPECT_FALSE(parse("{not json"));
  EXPECT_FALSE(parse(""));
  EXPECT_FALSE(parse("<html>"));
}

std::string nestedArrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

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
    Error error;
    EXPECT_EQ(parseWithError(c.text, &error).has_value(), c.parses) << c.text.substr(0, 40);
    if (!c.parses) {
      EXPECT_EQ(error.domain, kJsonErrorDomain);
      EXPECT_EQ(error.code, kNotJSON);
    }
  }
  Error error;
  EXPECT_FALSE(parseWithError(nestedArrays(kMaxDepth + 1), &error));
  EXPECT_EQ(error.userInfo, Json({{"byte", kMaxDepth}}));  // the bracket one level too deep
}

}  // namespace
}  // namespace kiv::json
