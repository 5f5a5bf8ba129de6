#include "kiv/live_data/store_model.h"

namespace kiv {
namespace {

std::shared_ptr<StoreObject> importAndStamp(Store& store, const StoreObjectSchema& schema,
                                            const nlohmann::json& json, StoreUpdatePolicy policy,
                                            std::optional<Error>* error,
                                            StoreAlsoSet alsoSet = {}) {
  // The stamp is written with the record's values, in the same row write. (The pair is
  // made from the date itself: moving a finished StoreValue into it made g++ 12 at -O2
  // warn, falsely, that the variant's string and vector members may be uninitialized.)
  alsoSet.emplace_back(KivStoreModel::kLastFetchTimeIndex,
                       StoreDate(std::chrono::system_clock::now()));
  return store.createOrUpdate(schema.className, json, policy, alsoSet, error);
}

}  // namespace

StoreSchemaBuilder KivStoreModel::schemaBuilder(std::string className) {
  StoreSchemaBuilder builder(std::move(className));
  // Must be declared before a subclass adds its properties: the stamp is written by position, at
  // kLastFetchTimeIndex, which is 0.
  builder.date("_lastFetchTime").optional();
  return builder;
}

std::shared_ptr<StoreObject> KivStoreModel::kivCreateOrUpdateInStore(
    Store& store, const StoreObjectSchema& schema, const nlohmann::json& json,
    std::optional<Error>* error) {
  return importAndStamp(store, schema, json, StoreUpdatePolicy::all, error);
}

std::shared_ptr<StoreObject> KivStoreModel::kivCreateOrUpdateInStore(
    Store& store, const StoreObjectSchema& schema, const nlohmann::json& json, StoreAlsoSet alsoSet,
    std::optional<Error>* error) {
  return importAndStamp(store, schema, json, StoreUpdatePolicy::all, error, std::move(alsoSet));
}

std::shared_ptr<StoreObject> KivStoreModel::kivCreateOrUpdateModifiedInStore(
    Store& store, const StoreObjectSchema& schema, const nlohmann::json& json,
    std::optional<Error>* error) {
  return importAndStamp(store, schema, json, StoreUpdatePolicy::modified, error);
}

}  // namespace kiv
