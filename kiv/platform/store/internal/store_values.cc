/*
 * Translates property values to and from SQLite columns, driven by the type of the property. On
 * the way in, valueFitsProperty decides whether a value is acceptable, and normalized then brings
 * an accepted one to the form its column holds. On the way out, decodeColumn rebuilds a value from
 * a row. storedSortValue predicts what a column would read back as, so a written row can be
 * ordered without a query; it expects a normalized value. The functions share no state.
 */
#include "kiv/platform/store/internal/store_values.h"

#include <cmath>
#include <limits>
#include <string_view>

#include "kiv/platform/json/json_reader.h"
#include "kiv/platform/store/internal/sqlite_statement.h"

namespace kiv::store_internal {

// Booleans, int32, int64, dates and links fall to the default: a date is kept as a count of
// nanoseconds and a link as the key of its target, so these are integers too.
const char* columnType(StorePropertyType type) {
  switch (type) {
    case StorePropertyType::string:
    case StorePropertyType::json:
    case StorePropertyType::stringList:
      return "TEXT";
    case StorePropertyType::double_:
      return "REAL";
    case StorePropertyType::bytes:
      return "BLOB";
    default:
      return "INTEGER";
  }
}

StoreValue decodeColumn(sqlite3_stmt* stmt, int column, const StorePropertySchema& p) {
  int type = sqlite3_column_type(stmt, column);
  // NULL is settled before the switch, so the pointer reads below do not start from a NULL column.
  if (type == SQLITE_NULL) return StoreValue();
  switch (p.type) {
    case StorePropertyType::string: {
      auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
      // The explicit byte count keeps text with a zero byte inside it whole.
      return StoreValue(std::string(text, static_cast<size_t>(sqlite3_column_bytes(stmt, column))));
    }
    case StorePropertyType::boolean:
      return StoreValue(sqlite3_column_int64(stmt, column) != 0);
    case StorePropertyType::int32:
    case StorePropertyType::int64:
      return StoreValue(static_cast<int64_t>(sqlite3_column_int64(stmt, column)));
    case StorePropertyType::double_:
      return StoreValue(sqlite3_column_double(stmt, column));
    case StorePropertyType::date:
      return StoreValue(nanosToDate(sqlite3_column_int64(stmt, column)));
    case StorePropertyType::bytes: {
      auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(stmt, column));
      int n = sqlite3_column_bytes(stmt, column);
      return StoreValue(StoreBytes(data, data + n));
    }
    case StorePropertyType::json:
    case StorePropertyType::stringList: {
      auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
      auto parsed = json::parse(
          std::string_view(text, static_cast<size_t>(sqlite3_column_bytes(stmt, column))));
      // Text that does not parse reads as none, not as an error. For a list, JSON that is not an
      // array gives an empty list, and entries that are not strings are dropped.
      if (!parsed) return StoreValue();
      if (p.type == StorePropertyType::json) return StoreValue::json(std::move(*parsed));
      StoreStringList list;
      if (parsed->is_array()) {
        for (const auto& item : *parsed) {
          if (item.is_string()) list.push_back(item.get<std::string>());
        }
      }
      return StoreValue(std::move(list));
    }
    case StorePropertyType::link:
      return StoreValue(StoreLink{sqlite3_column_int64(stmt, column)});
  }
  return StoreValue();
}

bool valueFitsProperty(const StorePropertySchema& p, const StoreValue& v) {
  // A link takes none even when it is not optional, since deleting its target sets the column to
  // NULL.
  if (v.isNone()) return p.optional || p.type == StorePropertyType::link;
  switch (p.type) {
    case StorePropertyType::string:
      return v.get<std::string>() != nullptr;
    case StorePropertyType::boolean:
      return v.get<bool>() != nullptr;
    case StorePropertyType::int32: {
      auto* i = v.get<int64_t>();
      // Integers travel as int64_t, so the narrower range is checked here: 2147483647 fits an
      // int32 property, 2147483648 does not.
      return i && *i >= std::numeric_limits<int32_t>::min() &&
             *i <= std::numeric_limits<int32_t>::max();
    }
    case StorePropertyType::int64:
      return v.get<int64_t>() != nullptr;
    case StorePropertyType::double_:
      return v.get<double>() != nullptr || v.get<int64_t>() != nullptr;
    case StorePropertyType::date:
      return v.get<StoreDate>() != nullptr;
    case StorePropertyType::bytes:
      return v.get<StoreBytes>() != nullptr;
    case StorePropertyType::json:
      return v.get<nlohmann::json>() != nullptr;
    case StorePropertyType::stringList:
      return v.get<StoreStringList>() != nullptr;
    case StorePropertyType::link:
      return v.get<StoreLink>() != nullptr;
  }
  return false;
}

StoreValue normalized(const StorePropertySchema& p, StoreValue v) {
  // An integer 3 becomes 3.0. Left as an integer, it would be refused by storedSortValue, which
  // looks for a double.
  if (p.type == StorePropertyType::double_) {
    if (auto* i = v.get<int64_t>()) return StoreValue(static_cast<double>(*i));
  }
  return v;
}

bool storedSortValue(const StorePropertySchema& p, const StoreValue& v, SortValue& out) {
  // The fresh SortValue stands for NULL, so the none and NaN cases return true without filling it
  // in.
  out = SortValue{};
  if (v.isNone()) return true;  // NULL
  auto integer = [&out](int64_t i) {
    out.type = SQLITE_INTEGER;
    out.integer = i;
    return true;
  };
  switch (p.type) {
    case StorePropertyType::string:
      if (auto* s = v.get<std::string>()) {
        out.type = SQLITE_TEXT;
        out.bytes = *s;
        return true;
      }
      return false;
    case StorePropertyType::boolean:
      if (auto* b = v.get<bool>()) return integer(*b ? 1 : 0);
      return false;
    case StorePropertyType::int32:
    case StorePropertyType::int64:
      if (auto* i = v.get<int64_t>()) return integer(*i);
      return false;
    case StorePropertyType::double_:
      if (auto* d = v.get<double>()) {
        // SQLite stores a NaN as NULL; a REAL column reads any other number back as a real.
        if (std::isnan(*d)) return true;
        out.type = SQLITE_FLOAT;
        out.real = *d;
        return true;
      }
      return false;
    case StorePropertyType::date:
      if (auto* d = v.get<StoreDate>()) return integer(dateToNanos(*d));
      return false;
    case StorePropertyType::link:
      if (auto* l = v.get<StoreLink>()) return integer(l->key);
      return false;
    default:
      return false;  // encoded as text or bytes
  }
}

}  // namespace kiv::store_internal
