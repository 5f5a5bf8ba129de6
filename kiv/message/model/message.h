#ifndef KIV_MESSAGE_MODEL_MESSAGE_H_
#define KIV_MESSAGE_MODEL_MESSAGE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "kiv/live_data/model_protocol.h"
#include "kiv/message/model/message_types.h"
#include "kiv/platform/store/store_date.h"
#include "kiv/user/model/user.h"

namespace kiv {

class KivMessageModel;

// The public read-only view of a stored message. Every value is read from the record
// when asked; once the record is deleted every value reads empty: none for the strings,
// dates, data, tags and user, 0 or NO for numbers and flags, an empty dictionary of
// reactions, no own reactions and the type custom. Used on the queue of the store
// handle the record came from (the main queue for views handed to the app).
class KivMessage : public KivModelProtocol {
 public:
  KivMessage(std::shared_ptr<KivMessageModel> model, std::shared_ptr<KivClient> client);
  static std::shared_ptr<KivMessage> initWithModel(std::shared_ptr<KivMessageModel> model,
                                                   std::shared_ptr<KivClient> client) {
    return std::make_shared<KivMessage>(std::move(model), std::move(client));
  }

  // The wire strings: "custom" for any type beyond the four, "full" for any size
  // beyond the four.
  static std::string valueForMessageType(KivMessageType type);
  static std::string valueForMediaSize(KivMediaSize size);

  std::shared_ptr<KivStoreModel> model() const override;
  std::shared_ptr<KivMessageModel> messageModel() const;
  std::shared_ptr<KivClient> client() const override { return client_; }

  std::optional<std::string> messageId() const;
  std::optional<std::string> channelId() const;
  std::optional<std::string> userId() const;
  std::optional<std::string> parentId() const;
  // A new view of the stored sender on every call, from the client's data store; none
  // when the sender is not stored. Nothing is fetched.
  std::shared_ptr<KivUser> user() const;
  // From the stored type: "text", "image" and "file" are theirs, anything else custom.
  KivMessageType messageType() const;
  // The data dictionary; none when the record has none.
  std::optional<nlohmann::json> data() const;
  // Reaction name -> count; an empty dictionary when the record has none.
  nlohmann::json reactions() const;
  bool isDeleted() const;
  // Whether editedAt is strictly later than createdAt (NO without either).
  bool isEdited() const;
  KivSyncState syncState() const;
  uint64_t flagCount() const;
  uint64_t reactionsCount() const;
  uint64_t readByCount() const;
  uint64_t childrenNumber() const;
  int32_t cachedIsFlagByMe() const;
  // The flag filter's answer for the client's current user: NO means not flagged by
  // them, YES means maybe (the service must confirm).
  bool bloomFilterIsFlagByMe() const;
  std::optional<StoreDate> createdAtDate() const;
  std::optional<StoreDate> editedAtDate() const;
  // The stored tag text split at every "##": "" gives no tags, none gives none.
  std::optional<std::vector<std::string>> tags() const;
  // The current user's reaction names; "" or none gives an empty list.
  std::vector<std::string> myReactions() const;

  // Equal message ids; a view without one (its record deleted) equals no other view.
  bool isEqualToMessage(const KivMessage& other) const;
  friend bool operator==(const KivMessage& a, const KivMessage& b) {
    return &a == &b || a.isEqualToMessage(b);
  }
  // The hash of the message id, 0 without one.
  size_t hash() const;

 private:
  std::shared_ptr<KivMessageModel> model_;
  std::shared_ptr<KivClient> client_;
};

}  // namespace kiv

template <>
struct std::hash<kiv::KivMessage> {
  size_t operator()(const kiv::KivMessage& message) const { return message.hash(); }
};

#endif  // KIV_MESSAGE_MODEL_MESSAGE_H_
