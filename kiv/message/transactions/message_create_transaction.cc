/*
 * Carries a new message from local echo to settled record. preprocessWithStore has to run first,
 * because the request methods answer none while there is no model. The reply then goes to
 * processResult or processError, which either settle the message or leave its stage unknown;
 * followUpRequest turns that stage into one look-up, whose reply comes back through the same two
 * methods. The id made in the constructor ties echo, request and look-up together. Image and file
 * messages swap the config's data for a placeholder while the echo is written.
 */
#include "kiv/message/transactions/message_create_transaction.h"

#include <chrono>

#include "kiv/channel/model/channel_model.h"
#include "kiv/client/error_code.h"
#include "kiv/live_data/store_transaction.h"
#include "kiv/message/message_events.h"
#include "kiv/message/model/message.h"
#include "kiv/message/model/message_model.h"
#include "kiv/message/model/message_reply_import.h"
#include "kiv/network/coordinator/network_request.h"
#include "kiv/platform/http/url.h"
#include "kiv/platform/json/json_reader.h"
#include "kiv/platform/store/store.h"
#include "kiv/platform/uuid/uuid.h"

namespace kiv {
namespace {

// The echo's editedAt lies this far before its createdAt, so that it never reads as edited.
constexpr std::chrono::seconds kEchoEditedBefore{2};

// What the echo of a media message shows until the service's copy arrives.
nlohmann::json placeholder(const std::string& messageId) {
  // The "<null>" is a literal string, not a JSON null.
  return {{"gps", "<null>"}, {"key", messageId}};
}

}  // namespace

KivMessageCreateTransaction::KivMessageCreateTransaction(KivMessageCreateConfig config)
    : config_(std::move(config)), messageId_(makeUUIDString()) {}

std::shared_ptr<KivStoreModel> KivMessageCreateTransaction::preprocessWithStore(Store& store) {
  // A missing and an empty user id are treated alike, and model_ stays null.
  if (config_.userId.value_or("").empty()) return nullptr;
  // Read once, so that createdAt, editedAt and the channel's lastActivity come from the same
  // instant.
  const auto now = std::chrono::system_clock::now();
  auto echo = std::make_shared<KivMessageModel>();
  echo->setMessageId(messageId_);
  echo->setChannelId(config_.channelId);
  echo->setUserId(config_.userId);
  echo->setParentId(config_.parentId);
  echo->setType(KivMessage::valueForMessageType(config_.messageType));
  echo->setIsDeleted(false);
  if (config_.data.is_object()) echo->setDataValue(config_.data);
  echo->setCreatedAt(now);
  echo->setEditedAt(now - kEchoEditedBefore);
  echo->setSyncState(KivSyncState::syncing);
  echo->setChannelSegment(-1);
  // The channel's form of the list, which keeps empty tags, until the service's copy.
  echo->setTags(
      KivChannelModel::convertArrayTagsToString(config_.tags.value_or(std::vector<std::string>{})));

  // The channel may be absent; the echo is then written all the same and no activity moves.
  auto channel = config_.channelId
                     ? store.objectForPrimaryKey<KivChannelModel>(StoreValue(*config_.channelId))
                     : nullptr;
  std::optional<Error> added;
  // The block returns nothing, so an error from add is carried out in `added`, while `failed`
  // holds the error of the write itself.
  const auto failed = kivTransactionWithBlock(store, [&] {
    added = store.add(echo);
    // Activity only moves forward, whatever the device clock says.
    if (!added && channel && !(channel->lastActivity() >= now)) channel->setLastActivity(now);
  });
  if (added || failed) return nullptr;
  // Set only after the write succeeded, since a non-null model_ is what lets a request be made.
  model_ = std::move(echo);
  return model_;
}

std::shared_ptr<KivStoreModel> KivMessageCreateTransaction::processResult(
    const nlohmann::json& result, Store& store) {
  // A look-up skips the checks below: its empty answer must settle the message as failed, not make
  // it unknown again.
  const bool lookingUp = stage_ == Stage::lookingUp;
  if (!lookingUp) {
    const nlohmann::json* messages = json::arrayAt(result, "messages");
    if (!messages || messages->empty()) {
      // Accepted, but without the service's copy: whether it has the message is unknown.
      stage_ = Stage::unknown;
      unknownWith_ = kivErrorWithCode(KivErrorCode::invalidResponse);
      return model_;
    }
    // The answer must be about this message alone: one under another id would stand as a
    // second row beside an echo left syncing.
    for (const auto& message : *messages) {
      // Checked for every message before the write opens, so one foreign id among several leaves
      // the store untouched.
      if (json::stringAt(message, "messageId") != messageId_) {
        markFailed(store, kivErrorWithCode(KivErrorCode::invalidResponse));
        return model_;
      }
    }
  }
  std::vector<std::shared_ptr<KivMessageModel>> found;
  kivTransactionWithBlock(store, [&] {
    found = importAskedMessages(store, result, {messageId_});
    // back() on an empty vector is undefined, and without an imported message the channel has no
    // reason to move.
    if (found.empty()) return;
    const auto reading =
        config_.readingChannelIds ? config_.readingChannelIds() : std::set<std::string>{};
    moveChannelForNewMessage(store, *found.back(), std::nullopt, config_.userId, reading);
  });
  if (found.empty()) {
    // A look-up that does not find the message ends it with what left it unknown.
    const Error invalid = kivErrorWithCode(KivErrorCode::invalidResponse);
    markFailed(store, lookingUp ? unknownWith_.value_or(invalid) : invalid);
    return model_;
  }
  stage_ = Stage::settled;
  model_ = std::move(found.back());
  return model_;
}

void KivMessageCreateTransaction::processError(const Error& error, Store& store) {
  // Only the first request can become unknown. If the look-up also ends in noAcknowledgement, the
  // stage is lookingUp and the message is marked failed.
  if (stage_ == Stage::sending &&
      error.code == static_cast<int64_t>(KivErrorCode::noAcknowledgement)) {
    // The message may have reached the service: the echo stays syncing until the
    // look-up settles it.
    stage_ = Stage::unknown;
    unknownWith_ = error;
    return;
  }
  markFailed(store, error);
}

std::shared_ptr<KivNetworkRequest> KivMessageCreateTransaction::followUpRequest() {
  if (stage_ != Stage::unknown) return nullptr;
  // Moving the stage on here makes a second call answer none, so asking for the request uses up
  // the one look-up.
  stage_ = Stage::lookingUp;
  return KivNetworkRequest::requestWithEndpoint(
      "message.get", nlohmann::json{{"messageIds", nlohmann::json::array({messageId_})}});
}

void KivMessageCreateTransaction::markFailed(Store& store, Error error) {
  stage_ = Stage::settled;
  // Recorded before the model is checked, so errorOfResult has the error even when the echo's row
  // is gone.
  resultError_ = std::move(error);
  if (!model_ || model_->isInvalidated()) return;
  kivTransactionWithBlock(store, [&] { model_->setSyncState(KivSyncState::failed); });
}

// Works on its own copy of `params`. The message fields are written last and replace equal keys
// already there, such as a "type" in an upload's data.
nlohmann::json KivMessageCreateTransaction::withMessageFields(nlohmann::json params) const {
  params["type"] = KivMessage::valueForMessageType(config_.messageType);
  params["messageId"] = messageId_;
  if (config_.channelId) params["channelId"] = *config_.channelId;
  if (config_.tags) params["tags"] = *config_.tags;
  if (config_.parentId) params["parentId"] = *config_.parentId;
  return params;
}

std::shared_ptr<KivNetworkRequest> KivMessageCreateTransaction::uploadRequest(
    std::string_view endpoint) {
  // Has to come before the file check: the first call empties config_.file, so a repeated call
  // would otherwise answer none.
  if (upload_) return upload_;
  if (!model_) return nullptr;  // no echo, nothing to send
  auto path = endpointPath({"api", "v1", "messages", endpoint});
  // Both are checked before the bytes move, so a path that cannot be made leaves the file in the
  // config.
  if (!config_.file || !path) return nullptr;
  nlohmann::json params = withMessageFields(config_.data);
  params["file"] = nlohmann::json::binary(std::move(*config_.file));
  // A moved-from optional still holds a value, an emptied vector; reset makes it read as no file.
  config_.file.reset();
  upload_ = std::make_shared<KivNetworkHTTPUploadRequest>(std::move(*path), std::move(params),
                                                          KivNetworkType::http);
  return upload_;
}

std::shared_ptr<KivNetworkRequest> KivGenericMessageCreateTransaction::request() {
  if (!model()) return nullptr;  // no echo, nothing to send
  // The data sits under its own "data" key here, while an upload spreads it beside the message
  // fields.
  return KivNetworkRequest::requestWithEndpoint("message.create",
                                                withMessageFields({{"data", config().data}}));
}

// The base method reads the config's data for the echo, so the placeholder stands there during
// that call and the real fields return afterwards for the request.
std::shared_ptr<KivStoreModel> KivImageMessageCreateTransaction::preprocessWithStore(Store& store) {
  auto& config = mutableConfig();
  nlohmann::json fields = config.data;
  std::optional<KivImage> image = std::move(config.image);
  // The move leaves the optional engaged, so it is cleared by hand.
  config.image.reset();
  nlohmann::json shown = placeholder(messageId());
  const KivSize size = image ? image->size() : KivSize{};
  shown["width"] = size.width;
  shown["height"] = size.height;
  config.data = std::move(shown);
  auto echo = KivMessageCreateTransaction::preprocessWithStore(store);
  config.data = std::move(fields);

  // Encoding starts once the echo is written, so the placeholder can show meanwhile.
  auto jpeg = image ? image->jpegData(kJPEGQuality) : std::nullopt;
  if (jpeg) {
    config.file = std::move(*jpeg);
  } else if (model()) {
    // The write that added the echo has closed, so the new state needs one of its own.
    kivTransactionWithBlock(store, [&] { model()->setSyncState(KivSyncState::failed); });
  }
  return echo;
}

std::shared_ptr<KivNetworkRequest> KivImageMessageCreateTransaction::request() {
  return uploadRequest("images");
}

std::optional<Error> KivFileMessageCreateTransaction::sizeErrorForByteCount(uint64_t byteCount) {
  // The limit itself is refused: 1073741823 bytes pass, 1073741824 do not.
  if (byteCount < kFileSizeLimit) return std::nullopt;
  return Error{"Size is exceeded", 400, {{"error", "Size is more than 1 GB"}}};
}

std::shared_ptr<KivStoreModel> KivFileMessageCreateTransaction::preprocessWithStore(Store& store) {
  auto& config = mutableConfig();
  nlohmann::json fields = std::move(config.data);
  config.data = placeholder(messageId());
  auto echo = KivMessageCreateTransaction::preprocessWithStore(store);
  // Put back whether or not the echo was written, since uploadRequest builds the form from these
  // fields.
  config.data = std::move(fields);
  return echo;
}

std::shared_ptr<KivNetworkRequest> KivFileMessageCreateTransaction::request() {
  return uploadRequest("files");
}

}  // namespace kiv
