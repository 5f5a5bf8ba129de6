#ifndef KIV_CHANNEL_TRANSACTIONS_CHANNEL_LOOKUP_TRANSACTIONS_H_
#define KIV_CHANNEL_TRANSACTIONS_CHANNEL_LOOKUP_TRANSACTIONS_H_

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "kiv/channel/model/channel_types.h"
#include "kiv/channel/transactions/channel_object_transaction.h"

namespace kiv {

// Joins a channel ("channel.join" with the channel id and type); shows the stored
// channel at once when there is one.
class KivChannelJoinTransaction : public KivChannelObjectTransaction {
 public:
  KivChannelJoinTransaction(std::string channelId, KivChannelType type)
      : KivChannelObjectTransaction(std::move(channelId)), type_(type) {}

  KivChannelType type() const { return type_; }
  std::string endpoint() const override { return "channel.join"; }
  nlohmann::json params() const override;
  std::shared_ptr<KivStoreModel> preprocessWithStore(Store& store) override {
    return storedChannel(store);
  }

 private:
  KivChannelType type_;
};

// One channel by id ("channel.get" with {"channelIds": [id]}); shows the stored channel
// at once when there is one, then the first of the answer's "results". Needs a channel id.
class KivChannelGetTransaction : public KivChannelObjectTransaction {
 public:
  using KivChannelObjectTransaction::KivChannelObjectTransaction;

  std::string endpoint() const override { return "channel.get"; }
  nlohmann::json params() const override;
  bool hasRequiredInput() const override { return hasChannelId(); }
  std::shared_ptr<KivStoreModel> preprocessWithStore(Store& store) override {
    return storedChannel(store);
  }
  // The first element of "results" through the channel result step; none (and nothing
  // written) when there is none.
  std::shared_ptr<KivStoreModel> processResult(const nlohmann::json& result, Store& store) override;
};

// The distinct channel of a set of users ("channel.getByDistinct" with the user ids and
// type). Needs a user list.
class KivChannelGetByDistinctTransaction : public KivChannelObjectTransaction {
 public:
  KivChannelGetByDistinctTransaction(std::vector<std::string> userIds, KivChannelType type)
      : userIds_(std::move(userIds)), type_(type) {}

  const std::vector<std::string>& userIds() const { return userIds_; }
  KivChannelType type() const { return type_; }
  std::string endpoint() const override { return "channel.getByDistinct"; }
  nlohmann::json params() const override;
  bool hasRequiredInput() const override { return !userIds_.empty(); }

 private:
  std::vector<std::string> userIds_;
  KivChannelType type_;
};

}  // namespace kiv

#endif  // KIV_CHANNEL_TRANSACTIONS_CHANNEL_LOOKUP_TRANSACTIONS_H_
