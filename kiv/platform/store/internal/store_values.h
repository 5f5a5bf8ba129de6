#ifndef KIV_PLATFORM_STORE_INTERNAL_STORE_VALUES_H_
#define KIV_PLATFORM_STORE_INTERNAL_STORE_VALUES_H_

// Stored values and SQLite columns: the column type of each kind of property, the
// reading of a column into a value, and what a property accepts.

#include <sqlite3.h>

#include "kiv/platform/store/internal/sort_value.h"
#include "kiv/platform/store/store_schema.h"
#include "kiv/platform/store/store_value.h"

namespace kiv::store_internal {

const char* columnType(StorePropertyType type);
// Column `column` of the current row of `stmt`, as a value of property `p`.
StoreValue decodeColumn(sqlite3_stmt* stmt, int column, const StorePropertySchema& p);
// Whether a value fits a property (setters and add); a double property takes integers.
bool valueFitsProperty(const StorePropertySchema& property, const StoreValue& value);
// The value as the property stores it (an integer for a double property as a double).
StoreValue normalized(const StorePropertySchema& p, StoreValue v);
// Into `out`, what a column of property `p` holds once `v` (normalized) is written to it,
// as a result's query reads it back; false for values stored as encoded text or bytes.
bool storedSortValue(const StorePropertySchema& p, const StoreValue& v, SortValue& out);

}  // namespace kiv::store_internal

#endif  // KIV_PLATFORM_STORE_INTERNAL_STORE_VALUES_H_
