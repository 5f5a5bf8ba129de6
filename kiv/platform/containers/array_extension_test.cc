/*
 * Checks both list comparisons against one table, where `all` is the expected inclusion and `same`
 * the expected equality of contents.
 */
#include "kiv/platform/containers/array_extension.h"

#include <gtest/gtest.h>

#include <string>

namespace kiv {
namespace {

TEST(ArrayExtensionTest, InclusionAndSameElements) {
  using V = std::vector<std::string>;
  struct Case {
    V receiver, other;
    bool all, same;
  } cases[] = {
      {{}, {}, true, true},
      {{}, {"a"}, true, false},
      {{"a"}, {}, false, false},
      {{"a", "b"}, {"b", "a"}, true, true},
      {{"a", "b"}, {"a", "b", "c"}, true, false},
      {{"a", "a", "b"}, {"a", "b", "b"}, true, true},  // duplicates are not counted
      {{"a", "c"}, {"a", "b"}, false, false},
  };
  for (const auto& c : cases) {
    // Argument order matters: {a, b} is included in {a, b, c}, but the sizes 2 and 3 rule out
    // `same`.
    EXPECT_EQ(containsAllElementsOf(c.receiver, c.other), c.all);
    EXPECT_EQ(containsExactlyTheSameElementsOf(c.receiver, c.other), c.same);
  }
}

}  // namespace
}  // namespace kiv
