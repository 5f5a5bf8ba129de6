/*
 * Removes values from an answer that the schema or a count cannot take, so one bad value costs its
 * own property and not the whole import. Both functions edit the dictionary in place and leave
 * anything that is not an object untouched.
 */
#include "kiv/channel/model/import_values.h"

#include <limits>

#include "kiv/platform/json/json_reader.h"
#include "kiv/platform/time/iso8601.h"

namespace kiv {
namespace {

// Null passes only for an optional string or json property; for other types it is dropped, so it
// cannot reset a number or a date.
bool takes(const StorePropertySchema& p, const nlohmann::json& v) {
  if (v.is_null()) {
    return p.optional &&
           (p.type == StorePropertyType::string || p.type == StorePropertyType::json);
  }
  switch (p.type) {
    case StorePropertyType::string:
      return v.is_string();
    case StorePropertyType::boolean: {
      // Besides true and false, the integers 0 and 1 are taken; 2 is not.
      auto i = json::exactInt(&v);
      return v.is_boolean() || (i && (*i == 0 || *i == 1));
    }
    case StorePropertyType::int32: {
      auto i = json::exactInt(&v);
      return i && *i >= std::numeric_limits<int32_t>::min() &&
             *i <= std::numeric_limits<int32_t>::max();
    }
    case StorePropertyType::int64:
      return json::exactInt(&v).has_value();
    case StorePropertyType::double_:
      return v.is_number();
    case StorePropertyType::date:
      return v.is_string() &&
             kivDateFromISO8601String(std::string_view(v.get_ref<const std::string&>()));
    case StorePropertyType::bytes:
      return v.is_binary();
    case StorePropertyType::json:
      return true;
    case StorePropertyType::stringList:
      return json::asStringArray(&v).has_value();
    case StorePropertyType::link:
      return false;  // no channel record links; a link is never taken from an answer
  }
  return false;
}

}  // namespace

void dropValuesOfWrongKind(const StoreObjectSchema& schema, nlohmann::json& values) {
  if (!values.is_object()) return;
  for (auto it = values.begin(); it != values.end();) {
    const int index = schema.indexOf(it.key());
    // Keys the schema does not know are kept.
    if (index >= 0 && !takes(schema.properties[static_cast<size_t>(index)], *it)) {
      // erase answers the next element, so only the other branch advances.
      it = values.erase(it);
    } else {
      ++it;
    }
  }
}

void dropCountsOutOfRange(nlohmann::json& values, std::initializer_list<const char*> keys) {
  if (!values.is_object()) return;
  for (const char* key : keys) {
    auto it = values.find(key);
    if (it == values.end()) continue;
    if (!it->is_number_integer()) continue;  // other kinds are the wrong-kind rules' own
    auto count = json::exactInt(&*it);
    // Drops integers that do not fit int64 or that isCount refuses; 2.5 or "3" never gets this
    // far.
    if (!count || !json::isCount(*count)) values.erase(it);
  }
}

}  // namespace kiv
