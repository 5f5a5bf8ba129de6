/*
 * Keeps one marker string in a single store row under a fixed key, written by the import and read
 * back by a lookup of the same key.
 */
#include "kiv/client/inactive_channels_date_model.h"

#include <nlohmann/json.hpp>

#include "kiv/platform/json/json_reader.h"

namespace kiv {

const StoreObjectSchema& KivInactiveChannelsDateModel::storeSchema() {
  // Built on first use and never freed, so the reference stays valid until the process ends.
  static const StoreObjectSchema& schema =
      *new StoreObjectSchema(schemaBuilder("KivInactiveChannelsDateModel")
                                 .string("_id")
                                 .primaryKey("_id")
                                 .string("since")
                                 .optional()
                                 .build<KivInactiveChannelsDateModel>());
  return schema;
}

std::shared_ptr<KivInactiveChannelsDateModel>
KivInactiveChannelsDateModel::kivCreateOrUpdateInStore(Store& store, const nlohmann::json& json) {
  // The key comes from here and not from the answer, so repeated imports update one row instead of
  // adding more.
  nlohmann::json row = {{"_id", primaryKeyValue()}};
  if (auto since = json::stringAt(json, "since")) row["since"] = *since;
  return KivStoreModel::kivCreateOrUpdateInStore<KivInactiveChannelsDateModel>(store, row);
}

std::shared_ptr<KivInactiveChannelsDateModel> KivInactiveChannelsDateModel::storedRecord(
    const Store& store) {
  return store.objectForPrimaryKey<KivInactiveChannelsDateModel>(StoreValue(primaryKeyValue()));
}

}  // namespace kiv
