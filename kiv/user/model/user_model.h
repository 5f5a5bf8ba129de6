#ifndef KIV_USER_MODEL_USER_MODEL_H_
#define KIV_USER_MODEL_USER_MODEL_H_

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "kiv/hash_flag/hash_flag_model.h"
#include "kiv/live_data/store_model.h"

namespace kiv {

// The stored user record, into which every user dictionary the service sends is
// imported. Primary key userId; createdAt and updatedAt are indexed and default to the
// moment of insertion. `metadata` keeps any JSON value, a JSON null distinct from none.
class KivUserModel : public StoreRecord<KivUserModel, KivStoreModel> {
 public:
  static const StoreObjectSchema& storeSchema();

  // Imports one user dictionary inside a write of `store` and answers the stored record:
  // dates that do not parse are left out (the stored date, or the default, stays), and
  // the hash flag follows KivHashFlagImport. A dictionary without a string "userId", or
  // with a value of the wrong type, is rejected: none, with the reason in *error.
  static std::shared_ptr<KivUserModel> kivCreateOrUpdateInStore(
      Store& store, const nlohmann::json& json, std::optional<Error>* error = nullptr);

  std::string userId() const { return stringValue(index("userId")); }
  std::optional<std::string> displayName() const {
    return optionalStringValue(index("displayName"));
  }
  void setDisplayName(const std::optional<std::string>& v) {
    setValue(index("displayName"), StoreValue(v));
  }
  StoreStringList roles() const { return stringListValue(index("roles")); }
  void setRoles(StoreStringList v) { setValue(index("roles"), StoreValue(std::move(v))); }
  int64_t flagCount() const { return intValue(index("flagCount")); }
  void setFlagCount(int64_t v) { setValue(index("flagCount"), v); }
  std::shared_ptr<KivHashFlagModel> hashFlag() const {
    return linkValueAs<KivHashFlagModel>(index("hashFlag"));
  }
  void setHashFlag(const std::shared_ptr<KivHashFlagModel>& v) { setLink(index("hashFlag"), v); }
  std::optional<StoreDate> createdAt() const { return dateValue(index("createdAt")); }
  void setCreatedAt(StoreDate v) { setValue(index("createdAt"), v); }
  std::optional<StoreDate> updatedAt() const { return dateValue(index("updatedAt")); }
  void setUpdatedAt(StoreDate v) { setValue(index("updatedAt"), v); }
  std::optional<nlohmann::json> metadata() const { return jsonValue(index("metadata")); }
  void setMetadata(const std::optional<nlohmann::json>& v) {
    setValue(index("metadata"), v ? StoreValue::json(*v) : StoreValue());
  }
  int32_t cachedIsFlagByMe() const {
    return static_cast<int32_t>(intValue(index("cachedIsFlagByMe")));
  }
  void setCachedIsFlagByMe(int32_t v) { setValue(index("cachedIsFlagByMe"), v); }
};

}  // namespace kiv

#endif  // KIV_USER_MODEL_USER_MODEL_H_
