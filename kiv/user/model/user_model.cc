#include "kiv/user/model/user_model.h"

#include "kiv/channel/model/import_values.h"
#include "kiv/platform/json/json_reader.h"
#include "kiv/platform/time/iso8601.h"

namespace kiv {

const StoreObjectSchema& KivUserModel::storeSchema() {
  static const StoreObjectSchema& schema =
      *new StoreObjectSchema(schemaBuilder("KivUserModel")
                                 .string("userId")
                                 .primaryKey("userId")
                                 .string("displayName")
                                 .optional()
                                 .indexed()  // the user list's default order
                                 .stringList("roles")
                                 .int64("flagCount")
                                 .link("hashFlag", "KivHashFlagModel")
                                 .date("createdAt")
                                 .defaultNow()
                                 .indexed()
                                 .date("updatedAt")
                                 .defaultNow()
                                 .indexed()
                                 .json("metadata")
                                 .optional()
                                 .int32("cachedIsFlagByMe")
                                 // the user list by last created
                                 .sortIndex({{"createdAt", false}})
                                 .build<KivUserModel>());
  return schema;
}

std::shared_ptr<KivUserModel> KivUserModel::kivCreateOrUpdateInStore(Store& store,
                                                                     const nlohmann::json& json,
                                                                     std::optional<Error>* error) {
  auto userId = json.is_object() ? json::stringAt(json, "userId") : std::nullopt;
  if (!userId || userId->empty()) {
    if (error) *error = storeError(StoreErrorCode::missingPrimaryKey, "KivUserModel: no userId");
    return nullptr;
  }
  auto flagRule = KivHashFlagImport::before(store, storeSchema(), userId);

  nlohmann::json copy = json;
  // The link is set by the flag rule alone; a generic import of the entry would insert
  // a flag record of its own that nothing links to.
  copy.erase("hashFlag");
  for (const char* key : {"updatedAt", "createdAt"}) {
    auto it = copy.find(key);
    if (it == copy.end()) continue;
    const bool parses = it->is_string() && kivDateFromISO8601String(
                                               std::string_view(it->get_ref<const std::string&>()));
    if (!parses) copy.erase(it);
  }
  dropCountsOutOfRange(copy, {"flagCount"});
  KivHashFlagImport::prepareImport(json, copy);
  // "metadata" is stored as the JSON value it is; a null is kept as a stored null.
  auto record = KivStoreModel::kivCreateOrUpdateInStore<KivUserModel>(store, copy, error);
  if (!record) return nullptr;
  flagRule.apply(store, *record, json);
  return record;
}

}  // namespace kiv
