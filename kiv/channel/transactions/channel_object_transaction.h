#ifndef KIV_CHANNEL_TRANSACTIONS_CHANNEL_OBJECT_TRANSACTION_H_
#define KIV_CHANNEL_TRANSACTIONS_CHANNEL_OBJECT_TRANSACTION_H_

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "kiv/live_data/object_transaction_protocol.h"

namespace kiv {

class KivChannelModel;

// The base of the operations that yield one channel as a live object: each kind names
// its socket call and parameters; the answer {"channel", "channelUser"} is written in
// one store write. A kind whose call cannot be made without some input (a channel id,
// a user list) answers no request, and the live object reports 800110 with nothing sent.
class KivChannelObjectTransaction : public KivObjectTransactionProtocol {
 public:
  explicit KivChannelObjectTransaction(std::optional<std::string> channelId = std::nullopt)
      : channelId_(std::move(channelId)) {}

  const std::optional<std::string>& channelId() const { return channelId_; }
  void setChannelId(std::optional<std::string> channelId) { channelId_ = std::move(channelId); }
  // The user who asks: an answer's member item of anyone else is not the user's own.
  void setCurrentUserId(std::optional<std::string> userId) { currentUserId_ = std::move(userId); }

  virtual std::string endpoint() const = 0;
  // {"channelId": id} when the id is set, else {}.
  virtual nlohmann::json params() const;
  // Whether the call can be made; by default it always can.
  virtual bool hasRequiredInput() const { return true; }

  // The socket call, or none when hasRequiredInput() is false.
  std::shared_ptr<KivNetworkRequest> request() override;
  // The channel result step, in one write: answers the channel row, or none when the
  // answer has no "channel".
  std::shared_ptr<KivStoreModel> processResult(const nlohmann::json& result, Store& store) override;

  // Imports one {"channel", "channelUser"} item inside the caller's write: the channel
  // takes its current-user membership and read position from the member item (a value
  // the item lacks stays as stored), then the member item is imported, also without a
  // channel. The own membership follows the member item even when the channel object
  // is older than the stored one. Only rows of the channel asked about are taken: a
  // channel other than `askedChannelId` is skipped, and so is a member item of another
  // channel than the one answered or (given `currentUserId`) of another user. Answers the
  // channel row, or none.
  static std::shared_ptr<KivChannelModel> importChannelItem(
      Store& store, const nlohmann::json& item,
      const std::optional<std::string>& askedChannelId = std::nullopt,
      const std::optional<std::string>& currentUserId = std::nullopt);

 protected:
  bool hasChannelId() const { return channelId_ && !channelId_->empty(); }
  // The stored channel with this transaction's id, or none.
  std::shared_ptr<KivStoreModel> storedChannel(Store& store) const;

 private:
  std::optional<std::string> channelId_;
  std::optional<std::string> currentUserId_;
};

}  // namespace kiv

#endif  // KIV_CHANNEL_TRANSACTIONS_CHANNEL_OBJECT_TRANSACTION_H_
