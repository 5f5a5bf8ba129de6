#ifndef KIV_FEED_MODEL_POST_REACTION_H_
#define KIV_FEED_MODEL_POST_REACTION_H_

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "kiv/feed/reaction/reaction.h"
#include "kiv/live_data/model_protocol.h"
#include "kiv/platform/store/store_date.h"

namespace kiv {

class KivReactionModel;

// The public read-only view of one stored post reaction. Values are read from the
// record when asked; once it is deleted every value is none and referenceType is
// message. No equality of its own; all reactions on one post share their hash.
class KivPostReaction : public KivReaction, public KivModelProtocol {
 public:
  KivPostReaction(std::shared_ptr<KivReactionModel> model, std::shared_ptr<KivClient> client);
  static std::shared_ptr<KivPostReaction> initWithModel(std::shared_ptr<KivReactionModel> model,
                                                        std::shared_ptr<KivClient> client) {
    return std::make_shared<KivPostReaction>(std::move(model), std::move(client));
  }

  std::shared_ptr<KivStoreModel> model() const override;
  std::shared_ptr<KivReactionModel> reactionModel() const;
  std::shared_ptr<KivClient> client() const override { return client_; }

  std::optional<std::string> reactionId() const;
  std::optional<std::string> postId() const;
  std::optional<std::string> reactionName() const;
  std::optional<StoreDate> createdAtDate() const;
  KivReactionReferenceType referenceType() const;
  std::optional<std::string> reactorId() const;
  std::optional<std::string> reactorDisplayName() const;
  // The hash of postId, 0 without one.
  size_t hash() const;

 private:
  std::shared_ptr<KivReactionModel> model_;
  std::shared_ptr<KivClient> client_;
};

}  // namespace kiv

#endif  // KIV_FEED_MODEL_POST_REACTION_H_
