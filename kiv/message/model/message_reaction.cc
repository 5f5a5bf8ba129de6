/*
 * Reads one stored reaction on behalf of a view that may outlive it. The getters for stored values
 * fetch the record through reactionModel() at each call, so a deletion shows at the next read.
 * Equality and hash both rest on the reaction id.
 */
#include "kiv/message/model/message_reaction.h"

#include <functional>

#include "kiv/message/model/message_reaction_model.h"

namespace kiv {

KivMessageReaction::KivMessageReaction(std::shared_ptr<KivMessageReactionModel> model,
                                       std::shared_ptr<KivClient> client)
    : model_(std::move(model)), client_(std::move(client)) {}

std::shared_ptr<KivMessageReactionModel> KivMessageReaction::reactionModel() const {
  // Folds "no record given" and "record deleted" into one null, so callers need a single check
  // before touching the record.
  if (!model_ || model_->isInvalidated()) return nullptr;
  return model_;
}

std::shared_ptr<KivStoreModel> KivMessageReaction::model() const { return reactionModel(); }

std::optional<std::string> KivMessageReaction::reactionId() const {
  auto m = reactionModel();
  if (!m) return std::nullopt;
  return m->_id();
}

std::optional<std::string> KivMessageReaction::messageId() const {
  auto m = reactionModel();
  return m ? m->messageId() : std::nullopt;
}

std::optional<std::string> KivMessageReaction::reactionName() const {
  auto m = reactionModel();
  return m ? m->reactionName() : std::nullopt;
}

std::optional<StoreDate> KivMessageReaction::createdAtDate() const {
  auto m = reactionModel();
  return m ? m->createdAt() : std::nullopt;
}

std::optional<std::string> KivMessageReaction::reactorId() const {
  auto m = reactionModel();
  return m ? m->reactorId() : std::nullopt;
}

std::optional<std::string> KivMessageReaction::reactorDisplayName() const {
  auto m = reactionModel();
  return m ? m->reactorDisplayName() : std::nullopt;
}

bool KivMessageReaction::isEqualToReaction(const KivMessageReaction& other) const {
  auto id = reactionId();
  // The id is tested first because two absent ids would otherwise compare equal.
  return id && *id == other.reactionId();
}

// Becomes 0 when the record is deleted, so a hashed container must not keep a view as its key
// beyond that.
size_t KivMessageReaction::hash() const {
  auto id = reactionId();
  return id ? std::hash<std::string>{}(*id) : 0;
}

}  // namespace kiv
