/*
 * Builds the parameters for joining and looking up channels, and unwraps the list answer of a
 * lookup by id so that the base can import it.
 */
#include "kiv/channel/transactions/channel_lookup_transactions.h"

#include "kiv/channel/model/channel.h"
#include "kiv/platform/json/json_reader.h"

namespace kiv {

nlohmann::json KivChannelJoinTransaction::params() const {
  nlohmann::json params = KivChannelObjectTransaction::params();
  params["type"] = KivChannel::valueForChannelType(type_);
  return params;
}

nlohmann::json KivChannelGetTransaction::params() const {
  // A single id still travels as a list. The empty fallback only keeps this callable without an
  // id; request checks hasRequiredInput first.
  return {{"channelIds", nlohmann::json::array({channelId().value_or("")})}};
}

std::shared_ptr<KivStoreModel> KivChannelGetTransaction::processResult(const nlohmann::json& result,
                                                                       Store& store) {
  const nlohmann::json* results = json::arrayAt(result, "results");
  // front() on an empty array is undefined, so emptiness is tested first.
  if (!results || results->empty()) return nullptr;
  return KivChannelObjectTransaction::processResult(results->front(), store);
}

nlohmann::json KivChannelGetByDistinctTransaction::params() const {
  return {{"userIds", userIds_}, {"type", KivChannel::valueForChannelType(type_)}};
}

}  // namespace kiv
