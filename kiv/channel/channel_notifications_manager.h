#ifndef KIV_CHANNEL_CHANNEL_NOTIFICATIONS_MANAGER_H_
#define KIV_CHANNEL_CHANNEL_NOTIFICATIONS_MANAGER_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kiv/platform/error/error.h"

namespace kiv {

class KivClient;

// Reads and writes whether the user gets push notifications of one channel (the
// service's setting at the level "channel"). Calls are sent once, at once; completions
// run on the main queue. Once the client is gone it sends nothing and calls no
// completion. Nothing is stored on the device.
class KivChannelNotificationsManager {
 public:
  using Completion = std::function<void(bool value, const std::optional<Error>& error)>;

  static std::string getIsAllowedEndpoint() { return "notification.getSetting"; }
  static std::string setIsAllowedEndpoint() { return "notification.saveSetting"; }

  KivChannelNotificationsManager(std::weak_ptr<KivClient> client, std::string channelId)
      : client_(std::move(client)), channelId_(std::move(channelId)) {}

  // completion(success, error).
  void setIsAllowed(bool isAllowed, Completion completion);
  // completion(allowed, error); allowed is false on error or when the answer lacks it.
  void isAllowedWithCompletion(Completion completion);

  std::shared_ptr<KivClient> client() const { return client_.lock(); }
  const std::string& channelId() const { return channelId_; }

 private:
  std::weak_ptr<KivClient> client_;
  std::string channelId_;
};

}  // namespace kiv

#endif  // KIV_CHANNEL_CHANNEL_NOTIFICATIONS_MANAGER_H_
