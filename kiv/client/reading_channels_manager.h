#ifndef KIV_CLIENT_READING_CHANNELS_MANAGER_H_
#define KIV_CLIENT_READING_CHANNELS_MANAGER_H_

#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <set>
#include <string>

namespace kiv {

class KivClient;

// The channels the app is reading, announced to the service as they start and stop,
// and as a whole again on every connection. Calls are sent once, at once; their
// outcomes are dropped. Used on the main queue. Holds its client weakly on purpose: the
// client owns it.
class KivReadingChannelsManager {
 public:
  static std::string channelStartReadingsEndpoint() { return "channel.startReadings"; }
  static std::string channelStartReadingEndpoint() { return "channel.startReading"; }
  static std::string channelStopReadingEndpoint() { return "channel.stopReading"; }
  static std::string channelStopReadingsEndpoint() { return "channel.stopReadings"; }

  explicit KivReadingChannelsManager(std::weak_ptr<KivClient> client);
  // Tells the service the set is no longer read, when the client still exists.
  ~KivReadingChannelsManager();

  void channelActionEndpoint(const std::string& endpoint, nlohmann::json params);
  // Announces the whole set again; nothing when it is empty.
  void connected();
  void startReadingChannel(const std::string& channelId);
  void stopReadingChannel(const std::string& channelId);
  bool isReadingChannel(const std::string& channelId) const;
  // Forgets every channel without telling the service (the user logged out).
  void clear() { readingChannelIds_.clear(); }

  const std::set<std::string>& readingChannelIds() const { return readingChannelIds_; }
  std::shared_ptr<KivClient> client() const { return client_.lock(); }

 private:
  nlohmann::json idList() const;

  std::set<std::string> readingChannelIds_;
  std::weak_ptr<KivClient> client_;
};

}  // namespace kiv

#endif  // KIV_CLIENT_READING_CHANNELS_MANAGER_H_
