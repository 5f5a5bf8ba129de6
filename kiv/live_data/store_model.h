#ifndef KIV_LIVE_DATA_STORE_MODEL_H_
#define KIV_LIVE_DATA_STORE_MODEL_H_

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "kiv/platform/store/store.h"

namespace kiv {

// The base of the library's stored records: JSON import by
// create-or-update and the fetch-time stamp `_lastFetchTime` (an optional date, no
// default, no index), which is the first column of every subclass's table.
//
// A subclass declares its schema with KivStoreModel::schemaBuilder and derives through
// StoreRecord<Derived, KivStoreModel>:
//   class KivUserModel : public StoreRecord<KivUserModel, KivStoreModel> {
//    public:
//     static const StoreObjectSchema& storeSchema() {
//       static const StoreObjectSchema s =
//           schemaBuilder("KivUserModel").string("userId").primaryKey("userId").build<KivUserModel>();
//       return s;
//     }
//   };
class KivStoreModel : public StoreObject {
 public:
  // A schema builder with `_lastFetchTime` already declared.
  static StoreSchemaBuilder schemaBuilder(std::string className);

  std::optional<StoreDate> _lastFetchTime() const { return dateValue(kLastFetchTimeIndex); }
  void set_lastFetchTime(std::optional<StoreDate> value) {
    setValue(kLastFetchTimeIndex, value ? StoreValue(*value) : StoreValue());
  }

  // The record classes are never part of an app's own default store schema.
  static bool shouldIncludeInDefaultSchema() { return false; }

  // Inserts a record of `schema`'s class from `json` or updates the stored record with
  // the same primary key (policy all), then stamps `_lastFetchTime` with now. Must run
  // inside a write of `store`. Rejected input (see Store::createOrUpdate) gives null,
  // with the reason in *error when given, and writes nothing.
  static std::shared_ptr<StoreObject> kivCreateOrUpdateInStore(
      Store& store, const StoreObjectSchema& schema, const nlohmann::json& json,
      std::optional<Error>* error = nullptr);
  // The same, with `alsoSet` written in the same row write (its values win over the
  // dictionary's): a caller's own values cost no second write.
  static std::shared_ptr<StoreObject> kivCreateOrUpdateInStore(Store& store,
                                                               const StoreObjectSchema& schema,
                                                               const nlohmann::json& json,
                                                               StoreAlsoSet alsoSet,
                                                               std::optional<Error>* error);
  // The same, writing only the properties whose values differ (policy modified).
  static std::shared_ptr<StoreObject> kivCreateOrUpdateModifiedInStore(
      Store& store, const StoreObjectSchema& schema, const nlohmann::json& json,
      std::optional<Error>* error = nullptr);

  template <class T>
  static std::shared_ptr<T> kivCreateOrUpdateInStore(Store& store, const nlohmann::json& json,
                                                     std::optional<Error>* error = nullptr) {
    return std::dynamic_pointer_cast<T>(
        kivCreateOrUpdateInStore(store, T::storeSchema(), json, error));
  }
  template <class T>
  static std::shared_ptr<T> kivCreateOrUpdateInStore(Store& store, const nlohmann::json& json,
                                                     StoreAlsoSet alsoSet,
                                                     std::optional<Error>* error) {
    return std::dynamic_pointer_cast<T>(
        kivCreateOrUpdateInStore(store, T::storeSchema(), json, std::move(alsoSet), error));
  }
  template <class T>
  static std::shared_ptr<T> kivCreateOrUpdateModifiedInStore(
      Store& store, const nlohmann::json& json, std::optional<Error>* error = nullptr) {
    return std::dynamic_pointer_cast<T>(
        kivCreateOrUpdateModifiedInStore(store, T::storeSchema(), json, error));
  }

  static constexpr int kLastFetchTimeIndex = 0;
};

}  // namespace kiv

#endif  // KIV_LIVE_DATA_STORE_MODEL_H_
