#include "kiv/message/model/message_reaction_model.h"

#include "kiv/platform/json/json_reader.h"
#include "kiv/platform/time/iso8601.h"

namespace kiv {

const StoreObjectSchema& KivMessageReactionModel::storeSchema() {
  static const StoreObjectSchema& schema =
      *new StoreObjectSchema(schemaBuilder("KivMessageReactionModel")
                                 .string("_id")
                                 .primaryKey("_id")
                                 .string("messageId")
                                 .optional()
                                 .indexed()  // a message's reaction list
                                 .string("type")
                                 .optional()
                                 .string("reactionName")
                                 .optional()
                                 .date("createdAt")
                                 .optional()
                                 .string("reactorId")
                                 .optional()
                                 .string("reactorDisplayName")
                                 .optional()
                                 .build<KivMessageReactionModel>());
  return schema;
}

std::shared_ptr<KivMessageReactionModel> KivMessageReactionModel::kivCreateOrUpdateInStore(
    Store& store, const nlohmann::json& json, std::optional<Error>* error) {
  auto id = json::stringAt(json, "_id");
  if (!id || id->empty()) {
    if (error) {
      *error = storeError(StoreErrorCode::missingPrimaryKey, "KivMessageReactionModel: no _id");
    }
    return nullptr;
  }
  // The renaming and erasing work on a copy; the caller's dictionary stays as it was.
  nlohmann::json copy = json;
  if (const nlohmann::json* referenceId = json::member(json, "referenceId")) {
    copy["messageId"] = *referenceId;
  }
  if (const nlohmann::json* referenceType = json::member(json, "referenceType")) {
    copy["type"] = *referenceType;
  }
  if (auto it = copy.find("createdAt"); it != copy.end()) {
    // The kind is tested first because get_ref throws on anything but a string. A null counts as
    // not parsing too.
    const bool parses = it->is_string() && kivDateFromISO8601String(
                                               std::string_view(it->get_ref<const std::string&>()));
    // Left in, a value of the wrong type would make the store refuse the whole reaction, not just
    // its date.
    if (!parses) copy.erase(it);
  }
  // The store's own create-or-update: a reaction carries no fetch-time stamp.
  return store.createOrUpdate<KivMessageReactionModel>(copy, StoreUpdatePolicy::all, error);
}

}  // namespace kiv
