/*
 * Defines how a reaction is laid out in the store and how a service dictionary is turned into a
 * record. The import checks the key, removes an unusable date from a copy and leaves the write to
 * the store. Nothing compares ages here, so a later import is handed on even if its content is
 * older.
 */
#include "kiv/feed/model/reaction_model.h"

#include "kiv/platform/json/json_reader.h"
#include "kiv/platform/time/iso8601.h"

namespace kiv {

// Built once, on the first call, and deliberately never deleted, so the reference stays valid even
// while other statics are destroyed at exit. optional() and indexed() apply to the property named
// just before them, so keep each with its property when reordering.
const StoreObjectSchema& KivReactionModel::storeSchema() {
  static const StoreObjectSchema& schema = *new StoreObjectSchema(schemaBuilder("KivReactionModel")
                                                                      .string("_id")
                                                                      .primaryKey("_id")
                                                                      .string("referenceId")
                                                                      .optional()
                                                                      .indexed()  // its list
                                                                      .string("referenceType")
                                                                      .optional()
                                                                      .string("reactionName")
                                                                      .optional()
                                                                      .date("createdAt")
                                                                      .optional()
                                                                      .string("reactorId")
                                                                      .optional()
                                                                      .string("reactorDisplayName")
                                                                      .optional()
                                                                      .build<KivReactionModel>());
  return schema;
}

std::shared_ptr<KivReactionModel> KivReactionModel::kivCreateOrUpdateInStore(
    Store& store, const nlohmann::json& json, std::optional<Error>* error) {
  // The key is checked before anything is copied or written.
  auto id = json::stringAt(json, "_id");
  if (!id || id->empty()) {
    if (error) *error = storeError(StoreErrorCode::missingPrimaryKey, "KivReactionModel: no _id");
    return nullptr;
  }
  nlohmann::json copy = json;
  if (auto it = copy.find("createdAt"); it != copy.end()) {
    // is_string() has to come first, since get_ref throws on any other type. A createdAt of 12345,
    // null or "last tuesday" is removed and the rest of the reaction is still stored.
    const bool parses = it->is_string() && kivDateFromISO8601String(
                                               std::string_view(it->get_ref<const std::string&>()));
    if (!parses) copy.erase(it);
  }
  // The store's own create-or-update: a reaction carries no fetch-time stamp.
  return store.createOrUpdate<KivReactionModel>(copy, StoreUpdatePolicy::all, error);
}

}  // namespace kiv
