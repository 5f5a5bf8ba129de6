#ifndef KIV_FEED_MODEL_POST_H_
#define KIV_FEED_MODEL_POST_H_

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

class KivPostModel;
class KivUser;

// The public read-only view of a stored post. Every value is read from the record when
// asked; once the record is deleted every value reads empty (none, 0, no reactions).
// The client may be none (views made after the feed repository went away): such a view
// answers none for its users. Used on the queue of the store handle the record came
// from (the main queue for views handed to the app). Views have no equality of their
// own; views of one post share their hash.
class KivPost : public KivModelProtocol {
 public:
  KivPost(std::shared_ptr<KivPostModel> model, std::shared_ptr<KivClient> client);
  static std::shared_ptr<KivPost> initWithModel(std::shared_ptr<KivPostModel> model,
                                                std::shared_ptr<KivClient> client) {
    return std::make_shared<KivPost>(std::move(model), std::move(client));
  }

  std::shared_ptr<KivStoreModel> model() const override;
  std::shared_ptr<KivPostModel> postModel() const;
  std::shared_ptr<KivClient> client() const override { return client_; }

  std::optional<std::string> postId() const;
  std::optional<std::string> postedUserId() const;
  std::optional<std::string> sharedUserId() const;
  // The service's "dataType", as stored.
  std::optional<std::string> dataType() const;
  uint64_t sharedCount() const;
  std::optional<StoreDate> createdAt() const;
  std::optional<StoreDate> updatedAt() const;
  // The stored JSON values; none when none is stored.
  std::optional<nlohmann::json> data() const;
  std::optional<nlohmann::json> metadata() const;
  uint64_t reactionsCount() const;
  // The current user's reaction names; empty when none are stored.
  std::vector<std::string> myReactions() const;
  // Reaction name to count; an empty object when none (or no object) is stored.
  nlohmann::json reactions() const;
  // The stored users of postedUserId and sharedUserId, as new views; none without a
  // client or when the user is not stored.
  std::shared_ptr<KivUser> postedUser() const;
  std::shared_ptr<KivUser> sharedUser() const;

  // The hash of postId, 0 without one.
  size_t hash() const;

 private:
  std::shared_ptr<KivUser> storedUser(const std::optional<std::string>& userId) const;

  std::shared_ptr<KivPostModel> model_;
  std::shared_ptr<KivClient> client_;
};

}  // namespace kiv

#endif  // KIV_FEED_MODEL_POST_H_
