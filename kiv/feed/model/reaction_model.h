#ifndef KIV_FEED_MODEL_REACTION_MODEL_H_
#define KIV_FEED_MODEL_REACTION_MODEL_H_

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "kiv/live_data/store_model.h"

namespace kiv {

// One stored reaction of one user on one post. Primary key `_id`; every other property
// is optional. Its import does not stamp `_lastFetchTime`.
class KivReactionModel : public StoreRecord<KivReactionModel, KivStoreModel> {
 public:
  static const StoreObjectSchema& storeSchema();
  static std::string primaryKey() { return "_id"; }

  // Imports one reaction dictionary inside a write of `store` and answers the stored
  // record. A "createdAt" that does not parse is left out. A dictionary without a
  // non-empty string "_id", or with a value of the wrong type, writes nothing: none,
  // with the reason in *error.
  static std::shared_ptr<KivReactionModel> kivCreateOrUpdateInStore(
      Store& store, const nlohmann::json& json, std::optional<Error>* error = nullptr);

  std::string _id() const { return stringValue(index("_id")); }
  std::optional<std::string> referenceId() const {
    return optionalStringValue(index("referenceId"));
  }
  std::optional<std::string> referenceType() const {
    return optionalStringValue(index("referenceType"));
  }
  std::optional<std::string> reactionName() const {
    return optionalStringValue(index("reactionName"));
  }
  std::optional<StoreDate> createdAt() const { return dateValue(index("createdAt")); }
  std::optional<std::string> reactorId() const { return optionalStringValue(index("reactorId")); }
  std::optional<std::string> reactorDisplayName() const {
    return optionalStringValue(index("reactorDisplayName"));
  }
};

}  // namespace kiv

#endif  // KIV_FEED_MODEL_REACTION_MODEL_H_
