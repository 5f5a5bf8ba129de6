#ifndef KIV_CHANNEL_TRANSACTIONS_CHANNEL_CREATE_TRANSACTIONS_H_
#define KIV_CHANNEL_TRANSACTIONS_CHANNEL_CREATE_TRANSACTIONS_H_

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "kiv/channel/model/channel_types.h"
#include "kiv/channel/transactions/channel_object_transaction.h"

namespace kiv {

// What a new channel is made with; an unset value is not sent.
struct KivChannelCreateConfig {
  std::optional<std::string> displayName;
  KivChannelCreateType channelType = KivChannelCreateType::standard;
  std::optional<nlohmann::json> metadata;
  std::optional<std::vector<std::string>> tags;
  std::optional<std::vector<std::string>> userIds;  // the members to add at creation
};

// Creates a channel ("channel.create"): the channel id when given, the create type's
// wire string, and each value of the config that is set.
class KivChannelCreateTransaction : public KivChannelObjectTransaction {
 public:
  KivChannelCreateTransaction(std::optional<std::string> channelId, KivChannelCreateConfig config)
      : KivChannelObjectTransaction(std::move(channelId)), config_(std::move(config)) {}

  const KivChannelCreateConfig& config() const { return config_; }
  std::string endpoint() const override { return "channel.create"; }
  nlohmann::json params() const override;
  bool isMadeByUser() const override { return true; }

 private:
  KivChannelCreateConfig config_;
};

// What a new conversation is made with; an unset value is not sent.
struct KivConversationCreateConfig {
  std::optional<std::string> displayName;
  std::optional<nlohmann::json> metadata;
  std::optional<std::vector<std::string>> tags;
  std::optional<std::string> userId;  // the other user of the conversation
};

// Creates a conversation ("channel.createConversation", "type" "conversation", never a
// channel id) with each value of the config that is set.
class KivConversationCreateTransaction : public KivChannelObjectTransaction {
 public:
  explicit KivConversationCreateTransaction(KivConversationCreateConfig config)
      : config_(std::move(config)) {}

  const KivConversationCreateConfig& config() const { return config_; }
  std::string endpoint() const override { return "channel.createConversation"; }
  nlohmann::json params() const override;
  bool isMadeByUser() const override { return true; }

 private:
  KivConversationCreateConfig config_;
};

}  // namespace kiv

#endif  // KIV_CHANNEL_TRANSACTIONS_CHANNEL_CREATE_TRANSACTIONS_H_
