#include "kiv/platform/store/internal/store_values.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "kiv/platform/store/internal/sqlite_statement.h"

namespace kiv::store_internal {
namespace {

// A refresh places a moved row by the value its commit wrote instead of reading the row
// back, so that value must be exactly what the column reads back as: storage class and
// content, for every kind of property an order can use, through SQLite's own affinities.
TEST(StoreValuesTest, AWrittenValueIsWhatItsColumnReadsBack) {
  struct Case {
    StorePropertyType type;
    StoreValue value;
  };
  const std::vector<Case> cases = {
      {StorePropertyType::string, StoreValue(std::string("Zoë"))},
      {StorePropertyType::string, StoreValue(std::string())},
      {StorePropertyType::string, StoreValue(std::string("12"))},  // digits stay text
      {StorePropertyType::string, StoreValue()},
      {StorePropertyType::boolean, StoreValue(true)},
      {StorePropertyType::int32, StoreValue(int64_t{-7})},
      {StorePropertyType::int64, StoreValue(std::numeric_limits<int64_t>::max())},
      {StorePropertyType::double_, StoreValue(2.0)},  // a whole number stays a real
      {StorePropertyType::double_, StoreValue(-0.25)},
      {StorePropertyType::double_, StoreValue(std::nan(""))},  // SQLite keeps no NaN
      {StorePropertyType::double_, StoreValue(int64_t{3})},    // normalized to a real
      {StorePropertyType::double_, StoreValue(std::numeric_limits<double>::infinity())},
      {StorePropertyType::date, StoreValue(StoreDate(std::chrono::milliseconds(1700000000123)))},
      {StorePropertyType::date, StoreValue()},
      {StorePropertyType::link, StoreValue(StoreLink{42})},
      {StorePropertyType::link, StoreValue()},
  };
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  for (size_t i = 0; i < cases.size(); ++i) {
    StorePropertySchema p;
    p.name = "v";
    p.type = cases[i].type;
    p.optional = true;
    const StoreValue value = normalized(p, cases[i].value);
    execSql(db, "DROP TABLE IF EXISTS t");
    ASSERT_EQ(execSql(db, (std::string("CREATE TABLE t(v ") + columnType(p.type) + ")").c_str()),
              SQLITE_OK);
    {
      Statement insert(db, "INSERT INTO t(v) VALUES(?)");
      bindValue(insert.fresh(), 1, value);
      ASSERT_EQ(sqlite3_step(insert.get()), SQLITE_DONE) << "case " << i;
    }
    Statement select(db, "SELECT v FROM t");
    ASSERT_EQ(sqlite3_step(select.fresh()), SQLITE_ROW);
    const SortValue read = SortValue::fromColumn(select.get(), 0);
    SortValue written;
    ASSERT_TRUE(storedSortValue(p, value, written)) << "case " << i;
    EXPECT_EQ(written.type, read.type) << "case " << i;
    EXPECT_EQ(compareSortValues(written, read), 0) << "case " << i;
    EXPECT_EQ(written.bytes, read.bytes) << "case " << i;
  }
  sqlite3_close(db);
}

// Values kept as encoded text or bytes are not told: the refresh reads those rows.
TEST(StoreValuesTest, EncodedValuesAreNotTold) {
  StorePropertySchema json;
  json.type = StorePropertyType::json;
  StorePropertySchema list;
  list.type = StorePropertyType::stringList;
  SortValue out;
  EXPECT_FALSE(storedSortValue(json, StoreValue::json(nlohmann::json{{"a", 1}}), out));
  EXPECT_FALSE(storedSortValue(list, StoreValue(StoreStringList{"a"}), out));
}

}  // namespace
}  // namespace kiv::store_internal
