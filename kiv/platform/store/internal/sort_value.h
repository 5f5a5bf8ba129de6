#ifndef KIV_PLATFORM_STORE_INTERNAL_SORT_VALUE_H_
#define KIV_PLATFORM_STORE_INTERNAL_SORT_VALUE_H_

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kiv::store_internal {

// One value of a sort column as SQLite holds it: its storage class and content.
struct SortValue {
  int type = SQLITE_NULL;  // SQLITE_NULL, _INTEGER, _FLOAT, _TEXT or _BLOB
  int64_t integer = 0;
  double real = 0;
  std::string bytes;  // text or blob

  // Column `column` of the current row of `stmt`.
  static SortValue fromColumn(sqlite3_stmt* stmt, int column);
  // The same, into this value (its text buffer reused).
  void read(sqlite3_stmt* stmt, int column);
};

// SQLite's order of two values under the BINARY collation: NULL first, then numbers
// (integers and reals compared by value), then text and then blobs, each by memcmp
// and then length. Negative, zero or positive.
int compareSortValues(const SortValue& a, const SortValue& b);

// The order of a result: its sort columns, each ascending or descending, and the row
// key as the final tie-break, in the direction of the last column (ascending without
// one): a newest-first list puts the row stored last first among equal values. The last
// column, since leading ones may only group rows (a channel, a feed's target) for an
// index. Exactly the ORDER BY the result's query has.
class SortOrder {
 public:
  SortOrder() = default;
  explicit SortOrder(std::vector<bool> ascending)
      : ascending_(std::move(ascending)), keyAscending_(keyAscending(ascending_)) {}
  size_t columns() const { return ascending_.size(); }
  // The row key's direction for sort columns in these directions.
  static bool keyAscending(const std::vector<bool>& ascending) {
    return ascending.empty() || ascending.back();
  }
  // Rows as (values of the sort columns, row key).
  int compare(const SortValue* a, int64_t aKey, const SortValue* b, int64_t bKey) const {
    for (size_t i = 0; i < ascending_.size(); ++i) {
      int c = compareSortValues(a[i], b[i]);
      if (c != 0) return ascending_[i] ? c : -c;
    }
    const int c = aKey < bKey ? -1 : (aKey > bKey ? 1 : 0);
    return keyAscending_ ? c : -c;
  }

 private:
  std::vector<bool> ascending_;
  bool keyAscending_ = true;
};

}  // namespace kiv::store_internal

#endif  // KIV_PLATFORM_STORE_INTERNAL_SORT_VALUE_H_
