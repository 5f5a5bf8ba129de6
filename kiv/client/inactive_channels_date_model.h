#ifndef KIV_CLIENT_INACTIVE_CHANNELS_DATE_MODEL_H_
#define KIV_CLIENT_INACTIVE_CHANNELS_DATE_MODEL_H_

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "kiv/live_data/store_model.h"

namespace kiv {

// The one record (primary key "_id" = "1") that keeps the service's marker "since" of
// the last inactive-channel sync, sent back with the next one.
class KivInactiveChannelsDateModel
    : public StoreRecord<KivInactiveChannelsDateModel, KivStoreModel> {
 public:
  static const StoreObjectSchema& storeSchema();
  static const char* primaryKeyValue() { return "1"; }

  // Imports an answer inside a write of `store` into the one record: a string "since"
  // is stored; an answer without one (or with another kind of value) keeps the stored
  // marker. Every other key is ignored.
  static std::shared_ptr<KivInactiveChannelsDateModel> kivCreateOrUpdateInStore(
      Store& store, const nlohmann::json& json);
  // The stored record; none before the first answer.
  static std::shared_ptr<KivInactiveChannelsDateModel> storedRecord(const Store& store);

  std::string _id() const { return stringValue(index("_id")); }
  std::optional<std::string> since() const { return optionalStringValue(index("since")); }
};

}  // namespace kiv

#endif  // KIV_CLIENT_INACTIVE_CHANNELS_DATE_MODEL_H_
