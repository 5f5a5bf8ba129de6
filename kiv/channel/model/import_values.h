#ifndef KIV_CHANNEL_MODEL_IMPORT_VALUES_H_
#define KIV_CHANNEL_MODEL_IMPORT_VALUES_H_

#include <initializer_list>
#include <nlohmann/json.hpp>

#include "kiv/platform/store/store_schema.h"

namespace kiv {

// Removes from an import dictionary every value that `schema`'s property of that name
// cannot take as it stands, so that a service answer with one odd value still updates
// the record's other properties: the store rejects a record with any wrong-typed value
// as a whole. Dropped: a string property given no string; a boolean given no boolean
// (0 and 1 count); an integer given a float, a text or an integer out of range; a date
// given anything but service text that parses; a list of strings given anything but
// an array of strings; bytes given anything but JSON binary; and a null for a property
// that cannot be none (numbers, booleans, required strings, dates, lists). A null on an
// optional string or JSON value stays: it stores none. Keys that name no property are left alone.
void dropValuesOfWrongKind(const StoreObjectSchema& schema, nlohmann::json& values);

// Removes from an import dictionary each of `keys` whose value is an integer outside 0
// to 2^53 (json::isCount): a count or position out of that range is a value of the
// wrong kind, and the stored one stays. Values of other kinds are left as they are.
void dropCountsOutOfRange(nlohmann::json& values, std::initializer_list<const char*> keys);

}  // namespace kiv

#endif  // KIV_CHANNEL_MODEL_IMPORT_VALUES_H_
