#ifndef KIV_CHANNEL_TRANSACTIONS_CHANNEL_GET_PRIVILEGES_TRANSACTION_H_
#define KIV_CHANNEL_TRANSACTIONS_CHANNEL_GET_PRIVILEGES_TRANSACTION_H_

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "kiv/live_data/object_transaction_protocol.h"

namespace kiv {

// A user's privileges in a channel ("channel.getPermissions" with the channel id): shows
// the stored privileges row at once when there is one, then stores the answer's
// "results" whole in that row. Needs a channel id and a user id; without either there
// is no request, and the live object reports 800110 with nothing sent.
class KivChannelGetPrivilegesTransaction : public KivObjectTransactionProtocol {
 public:
  KivChannelGetPrivilegesTransaction(std::string channelId, std::string userId)
      : channelId_(std::move(channelId)), userId_(std::move(userId)) {}

  const std::string& channelId() const { return channelId_; }
  const std::string& userId() const { return userId_; }
  std::string endpoint() const { return "channel.getPermissions"; }
  nlohmann::json params() const { return {{"channelId", channelId_}}; }

  std::shared_ptr<KivNetworkRequest> request() override;
  std::shared_ptr<KivStoreModel> preprocessWithStore(Store& store) override;
  std::shared_ptr<KivStoreModel> processResult(const nlohmann::json& result, Store& store) override;

 private:
  std::string channelId_;
  std::string userId_;
};

}  // namespace kiv

#endif  // KIV_CHANNEL_TRANSACTIONS_CHANNEL_GET_PRIVILEGES_TRANSACTION_H_
