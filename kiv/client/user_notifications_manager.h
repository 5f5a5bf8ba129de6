#ifndef KIV_CLIENT_USER_NOTIFICATIONS_MANAGER_H_
#define KIV_CLIENT_USER_NOTIFICATIONS_MANAGER_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kiv/platform/error/error.h"

namespace kiv {

class KivClient;

// Reads and writes whether the user gets push notifications. Calls are sent once, at
// once; completions run on the main queue. It holds the client weakly on purpose: once
// the client is gone it sends nothing and calls no completion.
class KivUserNotificationsManager {
 public:
  using Completion = std::function<void(bool value, const std::optional<Error>& error)>;

  static std::string getIsAllowedEndpoint() { return "notification.getSetting"; }
  static std::string setIsAllowedEndpoint() { return "notification.saveSetting"; }

  explicit KivUserNotificationsManager(std::weak_ptr<KivClient> client)
      : client_(std::move(client)) {}

  // completion(success, error).
  void setIsAllowed(bool isAllowed, Completion completion);
  // completion(allowed, error); allowed is false on error or when the answer lacks it.
  void isAllowedWithCompletion(Completion completion);

  std::shared_ptr<KivClient> client() const { return client_.lock(); }

 private:
  std::weak_ptr<KivClient> client_;
};

}  // namespace kiv

#endif  // KIV_CLIENT_USER_NOTIFICATIONS_MANAGER_H_
