/*
 * Builds the parameters of the two create calls: the base's parameters first, then the wire type,
 * then the config values that are set.
 */
#include "kiv/channel/transactions/channel_create_transactions.h"

#include "kiv/channel/model/channel.h"

namespace kiv {
namespace {

template <class T>
void putWhenSet(nlohmann::json& params, const char* key, const std::optional<T>& value) {
  // Set but empty still counts as set: an empty tag list is sent as [], an unset one leaves the
  // key out.
  if (value) params[key] = *value;
}

}  // namespace

nlohmann::json KivChannelCreateTransaction::params() const {
  nlohmann::json params = KivChannelObjectTransaction::params();
  params["type"] = KivChannel::valueForChannelCreateType(config_.channelType);
  putWhenSet(params, "metadata", config_.metadata);
  putWhenSet(params, "tags", config_.tags);
  putWhenSet(params, "userIds", config_.userIds);
  putWhenSet(params, "displayName", config_.displayName);
  return params;
}

nlohmann::json KivConversationCreateTransaction::params() const {
  nlohmann::json params = KivChannelObjectTransaction::params();
  // The type comes from the channel types, since the create types have no conversation.
  params["type"] = KivChannel::valueForChannelType(KivChannelType::conversation);
  putWhenSet(params, "userId", config_.userId);
  putWhenSet(params, "metadata", config_.metadata);
  putWhenSet(params, "tags", config_.tags);
  putWhenSet(params, "displayName", config_.displayName);
  return params;
}

}  // namespace kiv
