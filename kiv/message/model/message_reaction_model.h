#ifndef KIV_MESSAGE_MODEL_MESSAGE_REACTION_MODEL_H_
#define KIV_MESSAGE_MODEL_MESSAGE_REACTION_MODEL_H_

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "kiv/live_data/store_model.h"

namespace kiv {

// One stored reaction of one user on one message. Primary key `_id`; every other
// property is optional. Its import does not stamp `_lastFetchTime`.
class KivMessageReactionModel : public StoreRecord<KivMessageReactionModel, KivStoreModel> {
 public:
  static const StoreObjectSchema& storeSchema();
  static std::string primaryKey() { return "_id"; }

  // Imports one reaction dictionary inside a write of `store` and answers the stored
  // record. "referenceId" is taken as the message id and "referenceType" as the type
  // (over "messageId" and "type" when both are present); a "createdAt" that does not
  // parse is left out. A dictionary without a non-empty string "_id", or with a value
  // of the wrong type, writes nothing: none, with the reason in *error.
  static std::shared_ptr<KivMessageReactionModel> kivCreateOrUpdateInStore(
      Store& store, const nlohmann::json& json, std::optional<Error>* error = nullptr);

  std::string _id() const { return stringValue(index("_id")); }
  std::optional<std::string> messageId() const { return optionalStringValue(index("messageId")); }
  std::optional<std::string> type() const { return optionalStringValue(index("type")); }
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

#endif  // KIV_MESSAGE_MODEL_MESSAGE_REACTION_MODEL_H_
