/*
 * Keeps a set of channel ids and sends a request when an id enters or leaves it. The set changes
 * before the request goes out, so connected() can repeat the current state whether or not earlier
 * calls arrived. Requests pass through channelActionEndpoint, which drops them once the client is
 * gone.
 */
#include "kiv/client/reading_channels_manager.h"

#include "kiv/client/client.h"
#include "kiv/network/coordinator/network_coordinator.h"

namespace kiv {

KivReadingChannelsManager::KivReadingChannelsManager(std::weak_ptr<KivClient> client)
    : client_(std::move(client)) {}

KivReadingChannelsManager::~KivReadingChannelsManager() {
  // The client owns this manager, so while it is being destroyed the weak reference
  // yields nothing and nothing goes out.
  if (!readingChannelIds_.empty()) {
    channelActionEndpoint(channelStopReadingsEndpoint(), {{"channelIds", idList()}});
  }
}

nlohmann::json KivReadingChannelsManager::idList() const {
  // The set is ordered and free of duplicates, so the JSON array is too.
  return nlohmann::json(std::vector<std::string>(readingChannelIds_.begin(), readingChannelIds_.end()));
}

void KivReadingChannelsManager::channelActionEndpoint(const std::string& endpoint,
                                                      nlohmann::json params) {
  auto client = client_.lock();
  if (!client) return;
  client->coordinator()->beginRequest(
      KivNetworkRequest::requestWithEndpoint(endpoint, std::move(params)), nullptr);
}

void KivReadingChannelsManager::connected() {
  if (readingChannelIds_.empty()) return;
  channelActionEndpoint(channelStartReadingsEndpoint(), {{"channelIds", idList()}});
}

void KivReadingChannelsManager::startReadingChannel(const std::string& channelId) {
  // insert reports false for an id already present, so a second start of the same channel sends
  // nothing.
  if (!readingChannelIds_.insert(channelId).second) return;
  channelActionEndpoint(channelStartReadingEndpoint(), {{"channelId", channelId}});
}

void KivReadingChannelsManager::stopReadingChannel(const std::string& channelId) {
  // Stopping a channel that was never started, or was already stopped, erases nothing and sends
  // nothing.
  if (readingChannelIds_.erase(channelId) == 0) return;
  channelActionEndpoint(channelStopReadingEndpoint(), {{"channelId", channelId}});
}

bool KivReadingChannelsManager::isReadingChannel(const std::string& channelId) const {
  return readingChannelIds_.count(channelId) != 0;
}

}  // namespace kiv
