#ifndef KIV_MESSAGE_TRANSACTIONS_MESSAGE_CREATE_TRANSACTION_H_
#define KIV_MESSAGE_TRANSACTIONS_MESSAGE_CREATE_TRANSACTION_H_

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kiv/live_data/object_transaction_protocol.h"
#include "kiv/message/model/message_types.h"
#include "kiv/platform/error/error.h"
#include "kiv/platform/image/image.h"

namespace kiv {

class KivMessageModel;

// What a new message is made of; filled by the repository.
//
// `data` is the message's data dictionary. The file of an image or file message travels
// beside it until the upload is made: `image` holds the picture until the preprocessing
// encodes it, `file` the bytes to upload (the JPEG, or the caller's own bytes, moved and
// never copied).
struct KivMessageCreateConfig {
  KivMessageType messageType = KivMessageType::text;
  std::optional<std::string> userId;     // the current user at the time of the call
  std::optional<std::string> channelId;  // the target channel
  nlohmann::json data = nlohmann::json::object();
  std::optional<KivImage> image;
  std::optional<std::vector<uint8_t>> file;
  std::optional<std::vector<std::string>> tags;  // none: no "tags" in the request
  std::optional<std::string> parentId;           // none: no "parentId"
};

// Sends one new message and shows it at once as a local echo: a record under a
// device-made id, syncing, in channel segment -1, whose service copy comes back under
// the same id and is imported over it. A failed request marks the echo failed; it stays
// in the store. The subclasses make the request.
//
// The echo always ends synced or failed. When the outcome is unknown (the
// acknowledgement was lost, 500000, or the answer carries no message), the message is
// looked up once by its id ("message.get") and settled by that: synced with the
// service's copy, or failed, with the error that left it unknown, when the service does
// not have it or the look-up fails too.
class KivMessageCreateTransaction : public KivObjectTransactionProtocol {
 public:
  explicit KivMessageCreateTransaction(KivMessageCreateConfig config);

  // Writes the echo (and moves the stored channel's lastActivity to its createdAt) in
  // one write, keeps it as model() and answers it; none when the write failed or the
  // config has no user, and then nothing is sent.
  std::shared_ptr<KivStoreModel> preprocessWithStore(Store& store) override;
  // In one write: every message of "messages" is imported and marked synced, the last
  // becoming model(); every user of "users" is stored. A message under another id than
  // the echo's makes the whole answer unusable (800130): nothing of it is stored and the
  // echo is marked failed. Answers model().
  std::shared_ptr<KivStoreModel> processResult(const nlohmann::json& result, Store& store) override;
  // Marks model() failed, unless the error leaves the outcome unknown (see above).
  void processError(const Error& error, Store& store) override;
  bool isMadeByUser() const override { return true; }
  std::shared_ptr<KivNetworkRequest> followUpRequest() override;
  std::optional<Error> errorOfResult() const override { return resultError_; }

  const KivMessageCreateConfig& config() const { return config_; }
  const std::string& messageId() const { return messageId_; }
  const std::shared_ptr<KivMessageModel>& model() const { return model_; }

 protected:
  KivMessageCreateConfig& mutableConfig() { return config_; }
  // "type", "messageId", "channelId", then "tags" and "parentId" when the config has
  // them, added to `params`.
  nlohmann::json withMessageFields(nlohmann::json params) const;
  // The upload of the config's data, message fields and file to `endpoint`, made once:
  // the file's bytes move into it (a file may be 1 GB), and every later call answers the
  // same request. None without a file.
  std::shared_ptr<KivNetworkRequest> uploadRequest(std::string_view endpoint);

 private:
  enum class Stage { sending, unknown, lookingUp, settled };
  void markFailed(Store& store, Error error);

  KivMessageCreateConfig config_;
  std::string messageId_;
  std::shared_ptr<KivMessageModel> model_;
  std::shared_ptr<KivNetworkRequest> upload_;
  Stage stage_ = Stage::sending;
  std::optional<Error> unknownWith_;  // what left the outcome unknown
  std::optional<Error> resultError_;
};

// Text and custom messages: the socket call "message.create" with the config's data.
class KivGenericMessageCreateTransaction : public KivMessageCreateTransaction {
 public:
  using KivMessageCreateTransaction::KivMessageCreateTransaction;
  std::shared_ptr<KivNetworkRequest> request() override;
};

// Image messages: an upload to "/api/v1/messages/images". The preprocessing writes the
// echo with a placeholder ({"gps": "<null>", "width", "height": the image's size in
// points, "key": the message id}) and then encodes the image as JPEG at quality 0.7 for
// the upload's file part; the form carries "caption", "fullImage" and "mimetype".
class KivImageMessageCreateTransaction : public KivMessageCreateTransaction {
 public:
  static constexpr double kJPEGQuality = 0.7;

  using KivMessageCreateTransaction::KivMessageCreateTransaction;
  // An image that does not encode leaves no file to send: the echo is marked failed,
  // and request() answers none.
  std::shared_ptr<KivStoreModel> preprocessWithStore(Store& store) override;
  std::shared_ptr<KivNetworkRequest> request() override;
};

// File messages: an upload to "/api/v1/messages/files" of the caller's bytes (content
// type "file", named by "filename"). The echo's data is the placeholder {"gps":
// "<null>", "key": the message id}.
class KivFileMessageCreateTransaction : public KivMessageCreateTransaction {
 public:
  // Files of this size or more are refused before anything is made.
  static constexpr uint64_t kFileSizeLimit = uint64_t{1} << 30;
  // The refusal of a file of `byteCount` bytes: domain "Size is exceeded", code 400,
  // user information {"error": "Size is more than 1 GB"}; none for a smaller file.
  static std::optional<Error> sizeErrorForByteCount(uint64_t byteCount);

  using KivMessageCreateTransaction::KivMessageCreateTransaction;
  std::shared_ptr<KivStoreModel> preprocessWithStore(Store& store) override;
  std::shared_ptr<KivNetworkRequest> request() override;
};

}  // namespace kiv

#endif  // KIV_MESSAGE_TRANSACTIONS_MESSAGE_CREATE_TRANSACTION_H_
