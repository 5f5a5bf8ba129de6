#ifndef KIV_CHANNEL_MODEL_ARCHIVED_VALUE_H_
#define KIV_CHANNEL_MODEL_ARCHIVED_VALUE_H_

#include <nlohmann/json.hpp>
#include <optional>

#include "kiv/platform/store/store_value.h"

namespace kiv {

// The stored form of a JSON value kept in a bytes property (a channel's metadata, a
// member's privileges): its JSON text. It gives back the same value, a JSON null
// included.
StoreBytes archivedValue(const nlohmann::json& value);
// The value read back; none for bytes that are no JSON text (the file is outside input).
std::optional<nlohmann::json> unarchivedValue(const StoreBytes& bytes);

}  // namespace kiv

#endif  // KIV_CHANNEL_MODEL_ARCHIVED_VALUE_H_
