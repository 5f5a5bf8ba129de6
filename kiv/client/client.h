#ifndef KIV_CLIENT_CLIENT_H_
#define KIV_CLIENT_CLIENT_H_

#include <memory>
#include <optional>
#include <string>

#include "kiv/platform/error/error.h"

namespace kiv {

class KivNetworkCoordinator;
class Store;

// The app's entry object: one per API key. It owns the data store handle (used on the
// main queue only) and the request coordinator, which owns the network session, and it
// gives every other part the current user. Make it through the factory; others hold
// it weakly or strongly as their owners say.
class KivClient : public AsyncErrorSender, public std::enable_shared_from_this<KivClient> {
 public:
  static std::shared_ptr<KivClient> initWithWithCoordinator(
      std::shared_ptr<KivNetworkCoordinator> coordinator, std::shared_ptr<Store> dataStore);
  ~KivClient() override;
  KivClient(const KivClient&) = delete;
  KivClient& operator=(const KivClient&) = delete;

  const std::shared_ptr<Store>& dataStore() const { return dataStore_; }
  const std::shared_ptr<KivNetworkCoordinator>& coordinator() const { return coordinator_; }

  // The registered user's id, read from the auth store's session record on every call;
  // none before registration and after logout.
  std::optional<std::string> currentUserId() const;

  void sendAsyncError(const Error& error) override;

 private:
  KivClient(std::shared_ptr<KivNetworkCoordinator> coordinator, std::shared_ptr<Store> dataStore);

  std::shared_ptr<KivNetworkCoordinator> coordinator_;
  std::shared_ptr<Store> dataStore_;
};

}  // namespace kiv

#endif  // KIV_CLIENT_CLIENT_H_
