#include "kiv/platform/store/internal/unicode_contains.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kiv/platform/store/store.h"
#include "kiv/platform/store/store_test_records.h"

namespace kiv::store_internal {
namespace {

// An invalid byte stays itself and matches only itself; the valid text around it is
// folded as if the byte were not there.
TEST(UnicodeContainsTest, InvalidBytesLeaveTheRestFolded) {
  struct Case {
    std::string haystack, needle;
    bool contains;
  };
  const std::vector<Case> cases = {
      {"ABC\xff", "abc", true},
      {"\xff\xc3\x84"
       "BC",
       "\xc3\xa4"
       "bc",
       true},  // "ÄBC" after the byte, "äbc"
      {"ABC\xff\xfe"
       "DEF",
       "def", true},
      {"\xc3\x86R\xc3", "\xc3\xa6r", true},  // "ÆR" and a cut-off sequence; "ær"
      {"x\xffy", "X\xffY", true},
      {"x\xfey", "\xff", false},
      {"\xff", "\xc3\xbf", false},  // the byte 0xFF is not "ÿ"
      {"\xc3\xbf", "\xff", false},
      {"ab\xff"
       "cd",
       "bc", false},  // the byte separates what is around it
  };
  for (const auto& c : cases) {
    EXPECT_EQ(containsCaseInsensitive(c.haystack, c.needle), c.contains)
        << c.haystack << " / " << c.needle;
  }
}

// The same through a query of the store, where the value comes from the file.
TEST(UnicodeContainsTest, AStoredValueWithAnInvalidByteIsFolded) {
  testing::TempDir dir;
  auto store = Store::open(testing::testConfiguration(dir.file("s.sqlite")));
  ASSERT_TRUE(store);
  ASSERT_FALSE(store->write([&] {
    store->createOrUpdate<testing::TestUser>({{"userId", "a"}, {"displayName", "ABC\xff"}});
  }));
  auto found = store->objects<testing::TestUser>().where(
      StorePredicate::containsCaseInsensitive("displayName", "abc"));
  EXPECT_EQ(found.count(), 1u);
}

}  // namespace
}  // namespace kiv::store_internal
