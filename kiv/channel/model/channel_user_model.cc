/*
 * Builds the member row's key and schema and imports member dictionaries. An import checks both
 * ids, filters a copy of the dictionary by the schema, adds the local key, holds the read position
 * at the stored one or higher and leaves the writing to KivStoreModel. No dates are compared, so
 * for the other properties the import that runs last wins.
 */
#include "kiv/channel/model/channel_user_model.h"

#include <algorithm>

#include "kiv/channel/model/import_values.h"
#include "kiv/platform/json/json_reader.h"

namespace kiv {

// The digits before the first ":" say how many bytes belong to the channel id, so ids may contain
// ":" or digits themselves.
std::string kivChannelMemberKey(const std::string& userId, const std::string& channelId) {
  return std::to_string(channelId.size()) + ":" + channelId + userId;
}

const StoreObjectSchema& KivChannelUserModel::storeSchema() {
  // Allocated once and never freed, so the reference stays valid even during static destruction at
  // exit.
  static const StoreObjectSchema& schema =
      *new StoreObjectSchema(schemaBuilder("KivChannelUserModel")
                                 .string("_id")
                                 .primaryKey("_id")
                                 .string("channelId")
                                 .optional()
                                 .indexed()  // a channel's member list
                                 .string("userId")
                                 .optional()
                                 .int64("readToSegment")
                                 .string("membership")
                                 .defaultValue(StoreValue("none"))
                                 .boolean("isBanned")
                                 .boolean("isMuted")
                                 .stringList("roles")
                                 .build<KivChannelUserModel>());
  return schema;
}

std::string KivChannelUserModel::stringForMembershipType(KivChannelMembershipType type) {
  switch (type) {
    case KivChannelMembershipType::member:
      return "member";
    case KivChannelMembershipType::banned:
      return "banned";
    default:
      return "none";
  }
}

std::shared_ptr<KivChannelUserModel> KivChannelUserModel::kivCreateOrUpdateInStore(
    Store& store, const nlohmann::json& json, std::optional<Error>* error) {
  auto userId = json::stringAt(json, "userId");
  auto channelId = json::stringAt(json, "channelId");
  if (!userId || !channelId) {
    if (error) {
      *error = storeError(StoreErrorCode::missingPrimaryKey,
                          "KivChannelUserModel: no userId or channelId");
    }
    return nullptr;
  }
  nlohmann::json copy = json;
  // Comes before the read position is looked at, so a bad one counts as absent below.
  dropValuesOfWrongKind(storeSchema(), copy);
  const std::string key = primaryKeyForUser(*userId, *channelId);
  // Set after the filtering, and replaces any "_id" the answer carries.
  copy["_id"] = key;
  // With 5 stored, an answer of 3 or none at all gives 5, and 8 gives 8. A new row takes the
  // answer's value as it is.
  if (auto stored = store.objectForPrimaryKey<KivChannelUserModel>(StoreValue(key))) {
    copy["readToSegment"] = std::max(
        json::exactInt(json::member(copy, "readToSegment")).value_or(0), stored->readToSegment());
  }
  return KivStoreModel::kivCreateOrUpdateInStore<KivChannelUserModel>(store, copy, error);
}

}  // namespace kiv
