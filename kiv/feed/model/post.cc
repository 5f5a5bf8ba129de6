/*
 * Answers each getter of a post view by fetching the record through postModel() and then reading
 * one property, so nothing is cached and a deleted record becomes the empty value at that single
 * gate. The two user getters go on from the stored id to the client's data store and wrap the
 * record found there in a new view on the same client.
 */
#include "kiv/feed/model/post.h"

#include <algorithm>
#include <functional>

#include "kiv/client/client.h"
#include "kiv/feed/model/post_model.h"
#include "kiv/platform/store/store.h"
#include "kiv/user/model/user.h"
#include "kiv/user/model/user_model.h"

namespace kiv {
namespace {

// Counts are never negative; a stored negative one reads as 0, not as a huge number.
uint64_t count(int64_t stored) { return static_cast<uint64_t>(std::max<int64_t>(stored, 0)); }

}  // namespace

// Both pointers are held strongly, so a view keeps its client alive. Either may be null; the
// getters check for that.
KivPost::KivPost(std::shared_ptr<KivPostModel> model, std::shared_ptr<KivClient> client)
    : model_(std::move(model)), client_(std::move(client)) {}

// The check runs on every call because the record can be deleted while this view still holds its
// pointer.
std::shared_ptr<KivPostModel> KivPost::postModel() const {
  if (!model_ || model_->isInvalidated()) return nullptr;
  return model_;
}

std::shared_ptr<KivStoreModel> KivPost::model() const { return postModel(); }

std::optional<std::string> KivPost::postId() const {
  auto m = postModel();
  if (!m) return std::nullopt;
  return m->postId();
}

std::optional<std::string> KivPost::postedUserId() const {
  auto m = postModel();
  if (!m) return std::nullopt;
  return m->postedUserId();
}

std::optional<std::string> KivPost::sharedUserId() const {
  auto m = postModel();
  return m ? m->sharedUserId() : std::nullopt;
}

std::optional<std::string> KivPost::dataType() const {
  auto m = postModel();
  return m ? m->dataType() : std::nullopt;
}

uint64_t KivPost::sharedCount() const {
  auto m = postModel();
  return m ? count(m->sharedCount()) : 0;
}

std::optional<StoreDate> KivPost::createdAt() const {
  auto m = postModel();
  return m ? m->createdAt() : std::nullopt;
}

std::optional<StoreDate> KivPost::updatedAt() const {
  auto m = postModel();
  return m ? m->updatedAt() : std::nullopt;
}

std::optional<nlohmann::json> KivPost::data() const {
  auto m = postModel();
  return m ? m->data() : std::nullopt;
}

std::optional<nlohmann::json> KivPost::metadata() const {
  auto m = postModel();
  return m ? m->metadata() : std::nullopt;
}

uint64_t KivPost::reactionsCount() const {
  auto m = postModel();
  return m ? count(m->reactionsCount()) : 0;
}

std::vector<std::string> KivPost::myReactions() const {
  auto m = postModel();
  auto stored = m ? m->myReactions() : std::nullopt;
  // The empty string must be caught before the split: convertStringToArray("") answers one empty
  // name, not an empty list.
  if (!stored || stored->empty()) return {};
  return KivPostModel::convertStringToArray(*stored);
}

nlohmann::json KivPost::reactions() const {
  auto m = postModel();
  auto stored = m ? m->reactions() : std::nullopt;
  // A stored array such as [1, 2] or a JSON null also reads as {}, so callers can look up names
  // without checking the type.
  if (!stored || !stored->is_object()) return nlohmann::json::object();
  return *stored;
}

std::shared_ptr<KivUser> KivPost::storedUser(const std::optional<std::string>& userId) const {
  if (!client_ || !userId || !client_->dataStore()) return nullptr;
  auto user = client_->dataStore()->objectForPrimaryKey<KivUserModel>(StoreValue(*userId));
  if (!user) return nullptr;
  return KivUser::initWithModel(std::move(user), client_);
}

std::shared_ptr<KivUser> KivPost::postedUser() const { return storedUser(postedUserId()); }

std::shared_ptr<KivUser> KivPost::sharedUser() const { return storedUser(sharedUserId()); }

size_t KivPost::hash() const {
  auto id = postId();
  // The hash drops to 0 when the record is deleted, so it is no stable key across a deletion.
  return id ? std::hash<std::string>{}(*id) : 0;
}

}  // namespace kiv
