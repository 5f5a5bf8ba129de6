#include "kiv/live_data/store_model.h"

namespace kiv {
namespace {

std::shared_ptr<StoreObject> importAndStamp(Store& store, const StoreObjectSchema& schema,
                                            const nlohmann::json& json, StoreUpdatePolicy policy,
                                            std::optional<Error>* error) {
  auto record = store.createOrUpdate(schema.className, json, policy, error);
  if (!record) return nullptr;
  record->setValue(KivStoreModel::kLastFetchTimeIndex,
                   StoreValue(std::chrono::system_clock::now()));
  return record;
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
