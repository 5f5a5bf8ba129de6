/*
 * Copies one result column into a SortValue and orders two such values as SQLite's ORDER BY does
 * by default: nulls, then numbers, text and blobs. The storage class decides first, and contents
 * are compared only within the same rank.
 */
#include "kiv/platform/store/internal/sort_value.h"

#include <algorithm>
#include <cstring>

namespace kiv::store_internal {
namespace {

// Integers and reals share a rank, so 2 sorts before 2.5 by value, not by type.
int rank(int type) {
  switch (type) {
    case SQLITE_NULL:
      return 0;
    case SQLITE_INTEGER:
    case SQLITE_FLOAT:
      return 1;
    case SQLITE_TEXT:
      return 2;
    default:
      return 3;
  }
}

// An integer against a real, exactly, as SQLite compares them.
int compareIntegerAndReal(int64_t i, double r) {
  // A wider long double holds every int64 exactly; a plain double would round integers beyond
  // 2^53.
  if constexpr (sizeof(long double) > 8) {
    long double x = static_cast<long double>(i);
    if (x < r) return -1;
    if (x > r) return 1;
    return 0;
  } else {
    if (r < -9223372036854775808.0) return 1;
    // 2^63 itself is excluded because casting it to int64_t would overflow.
    if (r >= 9223372036854775808.0) return -1;
    int64_t y = static_cast<int64_t>(r);
    if (i < y) return -1;
    if (i > y) return 1;
    // The cast dropped any fraction: 2 against 2.5 ties at 2, and 2.0 < 2.5 then gives -1.
    double s = static_cast<double>(i);
    if (s < r) return -1;
    if (s > r) return 1;
    return 0;
  }
}

int compareBytes(const std::string& a, const std::string& b) {
  size_t n = std::min(a.size(), b.size());
  int c = n ? std::memcmp(a.data(), b.data(), n) : 0;
  if (c != 0) return c < 0 ? -1 : 1;
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

}  // namespace

SortValue SortValue::fromColumn(sqlite3_stmt* stmt, int column) {
  SortValue v;
  v.type = sqlite3_column_type(stmt, column);
  switch (v.type) {
    case SQLITE_INTEGER:
      v.integer = sqlite3_column_int64(stmt, column);
      break;
    case SQLITE_FLOAT:
      v.real = sqlite3_column_double(stmt, column);
      break;
    case SQLITE_TEXT: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
      // The bytes are copied because SQLite's pointer dies at the next step or reset.
      v.bytes.assign(text, static_cast<size_t>(sqlite3_column_bytes(stmt, column)));
      break;
    }
    case SQLITE_BLOB: {
      const auto* blob = static_cast<const char*>(sqlite3_column_blob(stmt, column));
      size_t n = static_cast<size_t>(sqlite3_column_bytes(stmt, column));
      // SQLite returns a null pointer for an empty blob.
      if (n) v.bytes.assign(blob, n);
      break;
    }
    default:
      break;
  }
  return v;
}

int compareSortValues(const SortValue& a, const SortValue& b) {
  int ra = rank(a.type), rb = rank(b.type);
  if (ra != rb) return ra < rb ? -1 : 1;
  switch (ra) {
    case 0:
      return 0;
    case 1:
      if (a.type == SQLITE_INTEGER && b.type == SQLITE_INTEGER)
        return a.integer < b.integer ? -1 : (a.integer > b.integer ? 1 : 0);
      if (a.type == SQLITE_FLOAT && b.type == SQLITE_FLOAT)
        return a.real < b.real ? -1 : (a.real > b.real ? 1 : 0);
      if (a.type == SQLITE_INTEGER) return compareIntegerAndReal(a.integer, b.real);
      // Operands are swapped, so the sign is flipped back.
      return -compareIntegerAndReal(b.integer, a.real);
    default:
      return compareBytes(a.bytes, b.bytes);
  }
}

}  // namespace kiv::store_internal
