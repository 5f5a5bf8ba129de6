/*
 * Gives each value of a reaction by reading the stored record at the moment of the call. Every
 * getter obtains the record through reactionModel(), so the check for a missing or deleted record
 * is made in that one place.
 */
#include "kiv/feed/model/post_reaction.h"

#include <functional>

#include "kiv/feed/model/reaction_model.h"

namespace kiv {

KivPostReaction::KivPostReaction(std::shared_ptr<KivReactionModel> model,
                                 std::shared_ptr<KivClient> client)
    : model_(std::move(model)), client_(std::move(client)) {}

std::shared_ptr<KivReactionModel> KivPostReaction::reactionModel() const {
  // The view keeps holding its record after deletion, so a null check alone would not notice it.
  if (!model_ || model_->isInvalidated()) return nullptr;
  return model_;
}

std::shared_ptr<KivStoreModel> KivPostReaction::model() const { return reactionModel(); }

std::optional<std::string> KivPostReaction::reactionId() const {
  auto m = reactionModel();
  if (!m) return std::nullopt;
  return m->_id();
}

std::optional<std::string> KivPostReaction::postId() const {
  auto m = reactionModel();
  return m ? m->referenceId() : std::nullopt;
}

std::optional<std::string> KivPostReaction::reactionName() const {
  auto m = reactionModel();
  return m ? m->reactionName() : std::nullopt;
}

std::optional<StoreDate> KivPostReaction::createdAtDate() const {
  auto m = reactionModel();
  return m ? m->createdAt() : std::nullopt;
}

KivReactionReferenceType KivPostReaction::referenceType() const {
  auto m = reactionModel();
  // A missing record and a missing type take the same path: none goes into the mapping and comes
  // out as message.
  return referenceTypeForValue(m ? m->referenceType() : std::nullopt);
}

std::optional<std::string> KivPostReaction::reactorId() const {
  auto m = reactionModel();
  return m ? m->reactorId() : std::nullopt;
}

std::optional<std::string> KivPostReaction::reactorDisplayName() const {
  auto m = reactionModel();
  return m ? m->reactorDisplayName() : std::nullopt;
}

size_t KivPostReaction::hash() const {
  auto id = postId();
  // The hash follows the record, so it turns to 0 once the record is deleted.
  return id ? std::hash<std::string>{}(*id) : 0;
}

}  // namespace kiv
