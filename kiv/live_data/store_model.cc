#include "kiv/live_data/store_model.h"

namespace kiv {
namespace {

std::shared_ptr<StoreObject> importAndStamp(Store& store, const StoreObjectSchema& schema,
                                            const nlohmann::json& json, StoreUpdatePolicy policy,
                                            std::optional<Error>* error) {
  // The stamp is written with the record's values, in the same row write.
  return store.createOrUpdate(schema.className, json, policy,
                              StoreAlsoSet{{KivStoreModel::kLastFetchTimeIndex,
                                            StoreValue(std::chrono::system_clock::now())}},
                              error);
}

}  // namespace

StoreSchemaBuilder KivStoreModel::schemaBuilder(std::string className) {
  StoreSchemaBuilder builder(std::move(className));
  builder.date("_lastFetchTime").optional();
  return builder;
}

std::shared_ptr<StoreObject> KivStoreModel::kivCreateOrUpdateInStore(
    Store& store, const StoreObjectSchema& schema, const nlohmann::json& json,
    std::optional<Error>* error) {
  return importAndStamp(store, schema, json, StoreUpdatePolicy::all, error);
}

std::shared_ptr<StoreObject> KivStoreModel::kivCreateOrUpdateModifiedInStore(
    Store& store, const StoreObjectSchema& schema, const nlohmann::json& json,
    std::optional<Error>* error) {
  return importAndStamp(store, schema, json, StoreUpdatePolicy::modified, error);
}

}  // namespace kiv
