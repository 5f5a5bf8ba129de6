/*
 * Reads a stored message record on demand and turns its raw fields into values fit for callers.
 * The accessors get the record through messageModel(), directly or by way of another accessor,
 * which gives null once the record is invalidated, so each falls back to an empty value. Nothing
 * is cached here, so two calls may answer differently if the record changed in between. The client
 * is used for two things: finding the sender in the data store and supplying the current user's id
 * for the flag check.
 */
#include "kiv/message/model/message.h"

#include <algorithm>
#include <functional>

#include "kiv/client/client.h"
#include "kiv/hash_flag/hash_flag_model.h"
#include "kiv/message/model/message_model.h"
#include "kiv/platform/store/store.h"
#include "kiv/user/model/user.h"
#include "kiv/user/model/user_model.h"

namespace kiv {

KivMessage::KivMessage(std::shared_ptr<KivMessageModel> model, std::shared_ptr<KivClient> client)
    : model_(std::move(model)), client_(std::move(client)) {}

// messageType() compares against these same strings, so a new type needs its case in both methods
// or it reads back as custom.
std::string KivMessage::valueForMessageType(KivMessageType type) {
  switch (type) {
    case KivMessageType::text:
      return "text";
    case KivMessageType::image:
      return "image";
    case KivMessageType::file:
      return "file";
    default:
      return "custom";
  }
}

std::string KivMessage::valueForMediaSize(KivMediaSize size) {
  switch (size) {
    case KivMediaSize::small:
      return "small";
    case KivMediaSize::medium:
      return "medium";
    case KivMediaSize::large:
      return "large";
    default:
      return "full";
  }
}

// The one guard in front of model_: accessors must go through it and test for null, not touch
// model_ themselves.
std::shared_ptr<KivMessageModel> KivMessage::messageModel() const {
  if (!model_ || model_->isInvalidated()) return nullptr;
  return model_;
}

std::shared_ptr<KivStoreModel> KivMessage::model() const { return messageModel(); }

std::optional<std::string> KivMessage::messageId() const {
  auto m = messageModel();
  if (!m) return std::nullopt;
  return m->messageId();
}

std::optional<std::string> KivMessage::channelId() const {
  auto m = messageModel();
  return m ? m->channelId() : std::nullopt;
}

std::optional<std::string> KivMessage::userId() const {
  auto m = messageModel();
  return m ? m->userId() : std::nullopt;
}

std::optional<std::string> KivMessage::parentId() const {
  auto m = messageModel();
  return m ? m->parentId() : std::nullopt;
}

std::shared_ptr<KivUser> KivMessage::user() const {
  auto id = userId();
  // The id is tested first because the look-up below dereferences it; a view made without a
  // client, or whose client has no data store, answers null too.
  if (!id || !client_ || !client_->dataStore()) return nullptr;
  auto user = client_->dataStore()->objectForPrimaryKey<KivUserModel>(StoreValue(*id));
  if (!user) return nullptr;
  return KivUser::initWithModel(std::move(user), client_);
}

KivMessageType KivMessage::messageType() const {
  auto m = messageModel();
  auto type = m ? m->type() : std::nullopt;
  // An empty optional equals none of these strings, so a deleted record or a missing type falls
  // through to custom with no check of its own.
  if (type == "text") return KivMessageType::text;
  if (type == "image") return KivMessageType::image;
  if (type == "file") return KivMessageType::file;
  return KivMessageType::custom;
}

std::optional<nlohmann::json> KivMessage::data() const {
  auto m = messageModel();
  return m ? m->dataValue() : std::nullopt;
}

nlohmann::json KivMessage::reactions() const {
  auto m = messageModel();
  auto value = m ? m->reactionsValue() : std::nullopt;
  // items() below needs an object, so a stored value of any other JSON kind is answered as an
  // empty one.
  if (!value || !value->is_object()) return nlohmann::json::object();
  // Each entry is a count: a stored negative one reads as none.
  for (auto& [name, count] : value->items()) {
    // Changes the local copy, not the record: {"like": 3, "love": -1} is returned as {"like": 3,
    // "love": 0}. Entries that are not numbers pass through unchanged.
    if (count.is_number() && count < 0) count = 0;
  }
  return *value;
}

bool KivMessage::isDeleted() const {
  auto m = messageModel();
  return m && m->isDeleted();
}

bool KivMessage::isEdited() const {
  auto created = createdAtDate();
  auto edited = editedAtDate();
  // Equal dates count as not edited.
  return created && edited && *edited > *created;
}

KivSyncState KivMessage::syncState() const {
  auto m = messageModel();
  return m ? m->syncState() : KivSyncState::default_;
}

uint64_t KivMessage::flagCount() const {
  auto m = messageModel();
  // The clamp must come before the cast: -1 cast directly to uint64_t would read as
  // 18446744073709551615. The other counts below do the same.
  return m ? static_cast<uint64_t>(std::max<int64_t>(m->flagCount(), 0)) : 0;
}

uint64_t KivMessage::reactionsCount() const {
  auto m = messageModel();
  return m ? static_cast<uint64_t>(std::max<int64_t>(m->reactionsCount(), 0)) : 0;
}

uint64_t KivMessage::readByCount() const {
  auto m = messageModel();
  return m ? static_cast<uint64_t>(std::max<int64_t>(m->readByCount(), 0)) : 0;
}

uint64_t KivMessage::childrenNumber() const {
  auto m = messageModel();
  return m ? static_cast<uint64_t>(std::max<int64_t>(m->childrenNumber(), 0)) : 0;
}

int32_t KivMessage::cachedIsFlagByMe() const {
  auto m = messageModel();
  return m ? m->cachedIsFlagByMe() : 0;
}

bool KivMessage::bloomFilterIsFlagByMe() const {
  auto m = messageModel();
  if (!m) return false;
  // Without a client the check still runs, with no user id.
  return kivHashFlagIsFlagByMe(m->hashFlag(), client_ ? client_->currentUserId() : std::nullopt);
}

std::optional<StoreDate> KivMessage::createdAtDate() const {
  auto m = messageModel();
  return m ? m->createdAt() : std::nullopt;
}

std::optional<StoreDate> KivMessage::editedAtDate() const {
  auto m = messageModel();
  return m ? m->editedAt() : std::nullopt;
}

std::optional<std::vector<std::string>> KivMessage::tags() const {
  auto m = messageModel();
  auto text = m ? m->tags() : std::nullopt;
  if (!text) return std::nullopt;
  // Keeps "no tags" apart from "tags unknown": "" gives an empty list, a missing text gives none,
  // and "a##b" gives a and b.
  if (text->empty()) return std::vector<std::string>{};
  return KivMessageModel::convertStringToArray(*text);
}

std::vector<std::string> KivMessage::myReactions() const {
  auto m = messageModel();
  auto text = m ? m->myReactions() : std::nullopt;
  // Unlike tags(), missing and empty text are not told apart.
  if (!text || text->empty()) return {};
  return KivMessageModel::convertStringToArray(*text);
}

bool KivMessage::isEqualToMessage(const KivMessage& other) const {
  auto a = messageId();
  auto b = other.messageId();
  // Both ids must be present, so two views of deleted records do not match each other here.
  return a && b && *a == *b;
}

size_t KivMessage::hash() const {
  auto id = messageId();
  // Built from the id alone, in step with isEqualToMessage: equal ids hash alike. The result drops
  // to 0 once the record is deleted.
  return id ? std::hash<std::string>{}(*id) : 0;
}

}  // namespace kiv
