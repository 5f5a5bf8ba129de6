#ifndef KIV_USER_MODEL_USER_H_
#define KIV_USER_MODEL_USER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "kiv/live_data/model_protocol.h"
#include "kiv/platform/store/store_date.h"

namespace kiv {

class KivUserModel;

// The public read-only view of a stored user. Every value is read from the record when
// asked; once the record is deleted every value reads empty (none, 0, NO, no roles).
// Used on the queue of the store handle the record came from (the main queue for views
// handed to the app).
class KivUser : public KivModelProtocol {
 public:
  KivUser(std::shared_ptr<KivUserModel> model, std::shared_ptr<KivClient> client);
  static std::shared_ptr<KivUser> initWithModel(std::shared_ptr<KivUserModel> model,
                                                std::shared_ptr<KivClient> client) {
    return std::make_shared<KivUser>(std::move(model), std::move(client));
  }

  std::shared_ptr<KivStoreModel> model() const override;
  std::shared_ptr<KivUserModel> userModel() const;
  std::shared_ptr<KivClient> client() const override { return client_; }

  std::optional<std::string> userId() const;
  // None when the stored name is "" or missing.
  std::optional<std::string> displayName() const;
  std::optional<StoreDate> createdAt() const;
  std::optional<StoreDate> updatedAt() const;
  uint64_t flagCount() const;
  int32_t cachedIsFlagByMe() const;
  // The filter's answer for the client's current user: NO means not flagged by them,
  // YES means maybe (the service must confirm).
  bool bloomFilterIsFlagByMe() const;
  std::vector<std::string> roles() const;
  // The stored value, a JSON null included; none when nothing is stored.
  std::optional<nlohmann::json> metadata() const;

  // Equal userIds; views of deleted records (no userId) are equal to no other view.
  bool isEqualToUser(const KivUser& other) const;
  friend bool operator==(const KivUser& a, const KivUser& b) {
    return &a == &b || a.isEqualToUser(b);
  }
  // The hash of userId, 0 without one.
  size_t hash() const;

 private:
  std::shared_ptr<KivUserModel> model_;
  std::shared_ptr<KivClient> client_;
};

}  // namespace kiv

template <>
struct std::hash<kiv::KivUser> {
  size_t operator()(const kiv::KivUser& user) const { return user.hash(); }
};

#endif  // KIV_USER_MODEL_USER_H_
