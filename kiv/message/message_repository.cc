/*
 * Builds the transactions behind live message objects and collections, and sends tag edits
 * straight through the network coordinator. The create overloads narrow down to one builder per
 * kind of message, which fills a config through makeConfig and wraps its transaction through
 * liveMessage. Stored records become app-facing models through transformers that share the
 * repository's client. Pushed events and the settling of unsent messages take another path: they
 * need a client but no repository instance, and write on its background store writer. Tag edits
 * are the one place with state of its own, a table of running requests guarded by a call counter.
 */
#include "kiv/message/message_repository.h"

#include "kiv/client/client.h"
#include "kiv/client/error_code.h"
#include "kiv/client/reading_channels_manager.h"
#include "kiv/live_data/collection.h"
#include "kiv/live_data/object.h"
#include "kiv/live_data/store_transaction.h"
#include "kiv/message/message_events.h"
#include "kiv/message/model/message.h"
#include "kiv/message/model/message_model.h"
#include "kiv/message/model/message_reaction.h"
#include "kiv/message/model/message_reaction_model.h"
#include "kiv/message/model/message_reply_import.h"
#include "kiv/message/transactions/message_create_transaction.h"
#include "kiv/message/transactions/message_get_transaction.h"
#include "kiv/message/transactions/message_query_transaction.h"
#include "kiv/message/transactions/message_reaction_query_transaction.h"
#include "kiv/network/coordinator/kept_request.h"
#include "kiv/network/coordinator/network_coordinator.h"
#include "kiv/platform/dispatch/main_queue.h"
#include "kiv/platform/image/screen_scale.h"

namespace kiv {
namespace {

// The longer side, in pixels, of an image sent without fullImage.
constexpr double kUploadImageSide = 1500;

// Posts the completion to the main queue even when the outcome is already known, so a caller
// refused at once still gets its answer after its own call has returned. The success flag is
// derived from the error: no error gives (true, none), an error gives (false, error).
void completeLater(const KivMessageRepository::Completion& completion,
                   const std::optional<Error>& error) {
  if (!completion) return;
  MainQueue::shared().async([completion, error] { completion(!error, error); });
}

}  // namespace

// Without a client, or with one that has no coordinator, bindMessageEvents returns early and
// nothing is bound.
void KivMessageRepository::setupRepositoryWithClient(const std::shared_ptr<KivClient>& client) {
  bindMessageEvents(client);
}

// Asks the service which of these messages it holds and imports the answer. The asked ids travel
// with the reply: if "a" and "b" were asked for and only "a" comes back, the import can still tell
// that "b" was asked for and is absent.
void KivMessageRepository::settleUnsentMessages(const std::shared_ptr<KivClient>& client,
                                                const std::vector<std::string>& messageIds) {
  if (!client || messageIds.empty()) return;
  std::weak_ptr<KivClient> weak = client;
  beginKeptRetryableRequest(
      *client->coordinator(),
      KivNetworkRequest::requestWithEndpoint("message.get",
                                             nlohmann::json{{"messageIds", messageIds}}),
      [weak, asked = std::set<std::string>(messageIds.begin(), messageIds.end())](
          const std::shared_ptr<KivNetworkRequest>&, const std::optional<nlohmann::json>& result,
          const std::optional<Error>& error) {
        // The request may outlast the client, so the handler holds it weakly and gives up once it
        // is gone.
        auto client = weak.lock();
        // A failed request or an empty result writes nothing: a missing answer must not be taken
        // for the service saying it lacks the messages.
        if (!client || error || !result) return;
        // No app call waits for this: written off the main queue, as pushed events are.
        client->kivAsyncBackgroundStoreWrite(
            [reply = *result, asked](Store& store) { importAskedMessages(store, reply, asked); });
      });
}

// Instances must be owned by a shared_ptr: the transformers call shared_from_this, which throws on
// an object without such an owner, and setTagsForMessage relies on weak_from_this.
std::shared_ptr<KivMessageRepository> KivMessageRepository::initWithClient(
    std::shared_ptr<KivClient> client) {
  return std::shared_ptr<KivMessageRepository>(new KivMessageRepository(std::move(client)));
}

KivMessageRepository::KivMessageRepository(std::shared_ptr<KivClient> client)
    : client_(std::move(client)) {}

// The returned function holds the repository strongly, and through it the client, so both live as
// long as a live object or collection keeps the transformer.
KivModelTransformer KivMessageRepository::messageTransformer() {
  return [self = shared_from_this()](
             const std::shared_ptr<KivStoreModel>& record) -> std::shared_ptr<KivModelProtocol> {
    auto message = std::dynamic_pointer_cast<KivMessageModel>(record);
    // A record of another model class fails the cast and yields null rather than a message.
    if (!message) return nullptr;
    return KivMessage::initWithModel(std::move(message), self->client_);
  };
}

// Works as messageTransformer does, with the same strong hold on the repository, for reaction
// records.
KivModelTransformer KivMessageRepository::messageReactionTransformer() {
  return [self = shared_from_this()](
             const std::shared_ptr<KivStoreModel>& record) -> std::shared_ptr<KivModelProtocol> {
    auto reaction = std::dynamic_pointer_cast<KivMessageReactionModel>(record);
    if (!reaction) return nullptr;
    return KivMessageReaction::initWithModel(std::move(reaction), self->client_);
  };
}

std::shared_ptr<KivCollection> KivMessageRepository::allMessageReactionsWithMessageId(
    const std::string& messageId) {
  return KivCollection::initWithTransaction(
      std::make_shared<KivMessageReactionQueryTransaction>(messageId), client_,
      messageReactionTransformer());
}

// Sends the tags as a retryable request and reports through the completion, which goes through
// completeLater both when the call is refused and when it is answered. Nothing is written to the
// store here.
void KivMessageRepository::setTagsForMessage(const std::string& messageId,
                                             const std::optional<std::vector<std::string>>& tags,
                                             Completion completion) {
  auto coordinator = client_ ? client_->coordinator() : nullptr;
  // The empty id is judged first: with neither an id nor a coordinator the caller gets
  // invalidInput, not noConnection.
  if (messageId.empty() || !coordinator) {
    completeLater(completion, kivErrorWithCode(messageId.empty() ? KivErrorCode::invalidInput
                                                                 : KivErrorCode::noConnection));
    return;
  }
  // Absent tags and an empty list send the same thing, "tags": [].
  nlohmann::json params = {{"messageId", messageId},
                           {"tags", tags ? nlohmann::json(*tags) : nlohmann::json::array()}};
  // One waiting request per message: a newer call replaces only the same message's, so
  // offline edits of two messages both go out.
  const uint64_t call = ++calls_;
  // Held weakly so that a waiting request does not keep the repository alive. If it is gone when
  // the answer comes, the table is left alone and the completion still runs.
  std::weak_ptr<KivMessageRepository> weak = weak_from_this();
  auto token = coordinator->beginRetryableRequest(
      KivNetworkRequest::requestWithEndpoint(messageSetTagsEndpoint(), std::move(params)),
      [weak, messageId, call, completion = std::move(completion)](
          const std::shared_ptr<KivNetworkRequest>&, const std::optional<nlohmann::json>&,
          const std::optional<Error>& error) {
        if (auto self = weak.lock()) {
          auto it = self->ongoingRequests_.find(messageId);
          // The entry may belong to a newer call. If call 1 and then call 2 set tags on "m", the
          // entry holds 2; a late answer to call 1 sees 2 != 1 and leaves it. Erasing by message
          // id alone would drop the token of the request still running.
          if (it != self->ongoingRequests_.end() && it->second.call == call) {
            self->ongoingRequests_.erase(it);
          }
        }
        completeLater(completion, error);
      });
  // Overwrites the entry of an earlier call for the same message and so releases that call's
  // token.
  ongoingRequests_[messageId] = OngoingRequest{call, std::move(token)};
}

// Gathers what the create transactions share. The user id is fixed now, and is absent without a
// client, while the channels being read are looked up later.
KivMessageCreateConfig KivMessageRepository::makeConfig(
    KivMessageType messageType, const std::string& channelId, nlohmann::json data,
    std::optional<std::vector<std::string>> tags, std::optional<std::string> parentId) const {
  KivMessageCreateConfig config;
  config.messageType = messageType;
  config.userId = client_ ? client_->currentUserId() : std::nullopt;
  config.channelId = channelId;
  config.data = std::move(data);
  config.tags = std::move(tags);
  config.parentId = std::move(parentId);
  // A function rather than a set, because the user may open or leave a channel before the message
  // is sent. The set changes on the main queue, so that is where to call it. The client is held
  // weakly; once it is gone, no channel counts as being read.
  config.readingChannelIds = [client = std::weak_ptr<KivClient>(client_)] {
    auto self = client.lock();
    return self ? self->readingManager().readingChannelIds() : std::set<std::string>{};
  };
  return config;
}

// The common last step for created and fetched messages: it pairs the transaction with the client
// and the message transformer.
std::shared_ptr<KivObject> KivMessageRepository::liveMessage(
    std::shared_ptr<KivObjectTransactionProtocol> transaction) {
  return KivObject::initWithTransaction(std::move(transaction), client_, messageTransformer());
}

std::shared_ptr<KivObject> KivMessageRepository::createTextMessage(
    const std::string& channelId, const std::string& text,
    std::optional<std::vector<std::string>> tags, std::optional<std::string> parentId) {
  return liveMessage(std::make_shared<KivGenericMessageCreateTransaction>(makeConfig(
      KivMessageType::text, channelId, {{"text", text}}, std::move(tags), std::move(parentId))));
}

// Passes an empty tag list, whereas the overload with just a parent id passes none at all; the
// config keeps the two apart.
std::shared_ptr<KivObject> KivMessageRepository::createTextMessageWithChannelId(
    const std::string& channelId, const std::string& text) {
  return createTextMessage(channelId, text, std::vector<std::string>{}, std::nullopt);
}

std::shared_ptr<KivObject> KivMessageRepository::createTextMessageWithChannelId(
    const std::string& channelId, const std::string& text, std::vector<std::string> tags) {
  return createTextMessage(channelId, text, std::move(tags), std::nullopt);
}

// The type of the third argument picks the overload: a string is a parent id, a vector is tags.
std::shared_ptr<KivObject> KivMessageRepository::createTextMessageWithChannelId(
    const std::string& channelId, const std::string& text, const std::string& parentId) {
  return createTextMessage(channelId, text, std::nullopt, parentId);
}

std::shared_ptr<KivObject> KivMessageRepository::createTextMessageWithChannelId(
    const std::string& channelId, const std::string& text, std::vector<std::string> tags,
    const std::string& parentId) {
  return createTextMessage(channelId, text, std::move(tags), parentId);
}

// The app's dictionary is nested under "data": {"x": 1} becomes {"data": {"x": 1}} in the config,
// so its keys cannot clash with those the other kinds put at the top level.
std::shared_ptr<KivObject> KivMessageRepository::createCustomMessage(
    const std::string& channelId, nlohmann::json data, std::optional<std::vector<std::string>> tags,
    std::optional<std::string> parentId) {
  return liveMessage(std::make_shared<KivGenericMessageCreateTransaction>(
      makeConfig(KivMessageType::custom, channelId, {{"data", std::move(data)}}, std::move(tags),
                 std::move(parentId))));
}

std::shared_ptr<KivObject> KivMessageRepository::createCustomMessageWithChannelId(
    const std::string& channelId, nlohmann::json data) {
  return createCustomMessage(channelId, std::move(data), std::nullopt, std::nullopt);
}

std::shared_ptr<KivObject> KivMessageRepository::createCustomMessageWithChannelId(
    const std::string& channelId, nlohmann::json data, std::vector<std::string> tags) {
  return createCustomMessage(channelId, std::move(data), std::move(tags), std::nullopt);
}

std::shared_ptr<KivObject> KivMessageRepository::createCustomMessageWithChannelId(
    const std::string& channelId, nlohmann::json data, const std::string& parentId) {
  return createCustomMessage(channelId, std::move(data), std::nullopt, parentId);
}

std::shared_ptr<KivObject> KivMessageRepository::createCustomMessageWithChannelId(
    const std::string& channelId, nlohmann::json data, std::vector<std::string> tags,
    const std::string& parentId) {
  return createCustomMessage(channelId, std::move(data), std::move(tags), parentId);
}

// The box is the pixel limit divided by the screen scale: at scale 3 it is 1500 / 3 = 500 a side,
// at scale 2 it is 750. An image that cannot be scaled is used as it came.
KivImage KivMessageRepository::prepareImageToUpload(const KivImage& image) {
  const double side = kUploadImageSide / mainScreenScale();
  return image.imageByScalingAspectFitSize({side, side}).value_or(image);
}

std::shared_ptr<KivObject> KivMessageRepository::createImageMessage(
    const std::string& channelId, const KivImage& image, const std::optional<std::string>& caption,
    bool fullImage, std::optional<std::vector<std::string>> tags,
    std::optional<std::string> parentId) {
  // The flag travels as the string "true" or "false", not as a JSON boolean, and a missing caption
  // becomes an empty one, so the two cannot be told apart later.
  auto config = makeConfig(KivMessageType::image, channelId,
                           {{"caption", caption.value_or("")},
                            {"fullImage", fullImage ? "true" : "false"},
                            {"mimetype", "image/jpeg"}},
                           std::move(tags), std::move(parentId));
  // Scaling happens here, on the caller's thread, before the transaction exists.
  config.image = fullImage ? image : prepareImageToUpload(image);
  return liveMessage(std::make_shared<KivImageMessageCreateTransaction>(std::move(config)));
}

std::shared_ptr<KivObject> KivMessageRepository::createImageMessageWithChannelId(
    const std::string& channelId, const KivImage& image, const std::optional<std::string>& caption,
    bool fullImage) {
  return createImageMessage(channelId, image, caption, fullImage, std::vector<std::string>{},
                            std::nullopt);
}

std::shared_ptr<KivObject> KivMessageRepository::createImageMessageWithChannelId(
    const std::string& channelId, const KivImage& image, const std::optional<std::string>& caption,
    bool fullImage, std::vector<std::string> tags) {
  return createImageMessage(channelId, image, caption, fullImage, std::move(tags), std::nullopt);
}

std::shared_ptr<KivObject> KivMessageRepository::createImageMessageWithChannelId(
    const std::string& channelId, const KivImage& image, const std::optional<std::string>& caption,
    bool fullImage, const std::string& parentId) {
  return createImageMessage(channelId, image, caption, fullImage, std::nullopt, parentId);
}

std::shared_ptr<KivObject> KivMessageRepository::createImageMessageWithChannelId(
    const std::string& channelId, const KivImage& image, const std::optional<std::string>& caption,
    bool fullImage, std::vector<std::string> tags, const std::string& parentId) {
  return createImageMessage(channelId, image, caption, fullImage, std::move(tags), parentId);
}

// Returns null when the size is refused, so callers must check the result. The completion is
// called just for that refusal, and directly, before this method returns, unlike the deferred one
// of setTagsForMessage.
std::shared_ptr<KivObject> KivMessageRepository::createFileMessageWithChannelId(
    const std::string& channelId, std::vector<uint8_t> data, const std::string& filename,
    const std::optional<std::vector<std::string>>& tags, const std::optional<std::string>& parentId,
    const Completion& completion) {
  if (auto refused = KivFileMessageCreateTransaction::sizeErrorForByteCount(data.size())) {
    if (completion) completion(false, refused);
    return nullptr;
  }
  auto config = makeConfig(KivMessageType::file, channelId,
                           {{"mimetype", "file"}, {"filename", filename}}, tags, parentId);
  // The bytes go beside the JSON data, not into it. They are moved out here, so the size check has
  // to come first.
  config.file = std::move(data);
  return liveMessage(std::make_shared<KivFileMessageCreateTransaction>(std::move(config)));
}

std::shared_ptr<KivCollection> KivMessageRepository::messagesWithChannelId(
    const std::string& channelId, bool reverse) {
  return messagesWithChannelId(channelId, {}, {}, false, std::nullopt, reverse);
}

std::shared_ptr<KivCollection> KivMessageRepository::messagesWithChannelId(
    const std::string& channelId, std::vector<std::string> includingTags,
    std::vector<std::string> excludingTags, bool reverse) {
  return messagesWithChannelId(channelId, std::move(includingTags), std::move(excludingTags), false,
                               std::nullopt, reverse);
}

std::shared_ptr<KivCollection> KivMessageRepository::messagesWithChannelId(
    const std::string& channelId, bool filterByParentId, const std::optional<std::string>& parentId,
    bool reverse) {
  return messagesWithChannelId(channelId, {}, {}, filterByParentId, parentId, reverse);
}

// The other overloads end here. The filter flag is separate from the parent id, so (true, none)
// and (false, none) reach the transaction as different queries.
std::shared_ptr<KivCollection> KivMessageRepository::messagesWithChannelId(
    const std::string& channelId, std::vector<std::string> includingTags,
    std::vector<std::string> excludingTags, bool filterByParentId,
    const std::optional<std::string>& parentId, bool reverse) {
  return KivCollection::initWithTransaction(
      std::make_shared<KivMessageQueryTransaction>(channelId, std::move(includingTags),
                                                   std::move(excludingTags), filterByParentId,
                                                   parentId, reverse),
      client_, messageTransformer());
}

// Fetches through a transaction like the creations do, so the caller gets a live object rather
// than a finished message.
std::shared_ptr<KivObject> KivMessageRepository::getMessage(const std::string& messageId) {
  return liveMessage(std::make_shared<KivMessageGetTransaction>(messageId));
}

}  // namespace kiv
