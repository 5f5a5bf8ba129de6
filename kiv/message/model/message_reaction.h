#ifndef KIV_MESSAGE_MODEL_MESSAGE_REACTION_H_
#define KIV_MESSAGE_MODEL_MESSAGE_REACTION_H_

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "kiv/live_data/model_protocol.h"
#include "kiv/message/model/reaction_reference_type.h"
#include "kiv/platform/store/store_date.h"

namespace kiv {

class KivMessageReactionModel;

// The public read-only view of one stored message reaction. Values are read from the
// record when asked; once it is deleted every value is none, while referenceType stays
// message. Two views are equal when they show the same reaction (equal ids), so two
// different reactions on one message are not.
class KivMessageReaction : public KivModelProtocol {
 public:
  KivMessageReaction(std::shared_ptr<KivMessageReactionModel> model,
                     std::shared_ptr<KivClient> client);
  static std::shared_ptr<KivMessageReaction> initWithModel(
      std::shared_ptr<KivMessageReactionModel> model, std::shared_ptr<KivClient> client) {
    return std::make_shared<KivMessageReaction>(std::move(model), std::move(client));
  }

  // "message", whatever the argument: the message side knows no other kind.
  static std::string valueForReferenceType(KivReactionReferenceType) { return "message"; }

  std::shared_ptr<KivStoreModel> model() const override;
  std::shared_ptr<KivMessageReactionModel> reactionModel() const;
  void setModel(std::shared_ptr<KivMessageReactionModel> model) { model_ = std::move(model); }
  std::shared_ptr<KivClient> client() const override { return client_; }

  std::optional<std::string> reactionId() const;
  std::optional<std::string> messageId() const;
  std::optional<std::string> reactionName() const;
  std::optional<StoreDate> createdAtDate() const;
  KivReactionReferenceType referenceType() const { return KivReactionReferenceType::message; }
  std::optional<std::string> reactorId() const;
  std::optional<std::string> reactorDisplayName() const;

  // Equal reaction ids. A view whose record is gone has no id and equals no other view.
  bool isEqualToReaction(const KivMessageReaction& other) const;
  bool isEqual(const KivMessageReaction* other) const {
    return other == this || (other && isEqualToReaction(*other));
  }
  // The hash of the reaction id, 0 without one.
  size_t hash() const;

 private:
  std::shared_ptr<KivMessageReactionModel> model_;
  std::shared_ptr<KivClient> client_;
};

}  // namespace kiv

#endif  // KIV_MESSAGE_MODEL_MESSAGE_REACTION_H_
