#ifndef KIV_CHANNEL_MODEL_IMPORT_VALUES_H_
#define KIV_CHANNEL_MODEL_IMPORT_VALUES_H_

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
// optional string stays: it stores none. Keys that name no property are left alone.
void dropValuesOfWrongKind(const StoreObjectSchema& schema, nlohmann::json& values);

}  // namespace kiv

#endif  // KIV_CHANNEL_MODEL_IMPORT_VALUES_H_
