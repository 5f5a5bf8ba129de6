#include "kiv/user/model/user.h"

#include <algorithm>
#include <functional>

#include "kiv/client/client.h"
#include "kiv/user/model/user_model.h"

namespace kiv {

KivUser::KivUser(std::shared_ptr<KivUserModel> model, std::shared_ptr<KivClient> client)
    : model_(std::move(model)), client_(std::move(client)) {}

std::shared_ptr<KivUserModel> KivUser::userModel() const {
  if (!model_ || model_->isInvalidated()) return nullptr;
  return model_;
}

std::shared_ptr<KivStoreModel> KivUser::model() const { return userModel(); }

std::optional<std::string> KivUser::userId() const {
  auto m = userModel();
  if (!m) return std::nullopt;
  return m->userId();
}

std::optional<std::string> KivUser::displayName() const {
  auto m = userModel();
  if (!m) return std::nullopt;
  auto name = m->displayName();
  if (name && name->empty()) return std::nullopt;
  return name;
}

std::optional<StoreDate> KivUser::createdAt() const {
  auto m = userModel();
  return m ? m->createdAt() : std::nullopt;
}

std::optional<StoreDate> KivUser::updatedAt() const {
  auto m = userModel();
  return m ? m->updatedAt() : std::nullopt;
}

uint64_t KivUser::flagCount() const {
  auto m = userModel();
  return m ? static_cast<uint64_t>(std::max<int64_t>(m->flagCount(), 0)) : 0;
}

int32_t KivUser::cachedIsFlagByMe() const {
  auto m = userModel();
  return m ? m->cachedIsFlagByMe() : 0;
}

bool KivUser::bloomFilterIsFlagByMe() const {
  auto m = userModel();
  if (!m) return false;
  // Without a client the filter is asked with no user id.
  return kivHashFlagIsFlagByMe(m->hashFlag(), client_ ? client_->currentUserId() : std::nullopt);
}

std::vector<std::string> KivUser::roles() const {
  auto m = userModel();
  return m ? m->roles() : std::vector<std::string>{};
}

std::optional<nlohmann::json> KivUser::metadata() const {
  auto m = userModel();
  return m ? m->metadata() : std::nullopt;
}

bool KivUser::isEqualToUser(const KivUser& other) const {
  auto a = userId();
  auto b = other.userId();
  // Two missing ids do not count as equal, so this is false even for a deleted view compared with
  // itself.
  return a && b && *a == *b;
}

size_t KivUser::hash() const {
  auto id = userId();
  // The hash drops to 0 once the record is deleted, so a view used as a key in a hashed container
  // is no longer found under its old hash.
  return id ? std::hash<std::string>{}(*id) : 0;
}

}  // namespace kiv
