#include "kiv/client/client.h"

#include "kiv/network/coordinator/network_coordinator.h"
#include "kiv/platform/store/store.h"

namespace kiv {

std::shared_ptr<KivClient> KivClient::initWithWithCoordinator(
    std::shared_ptr<KivNetworkCoordinator> coordinator, std::shared_ptr<Store> dataStore) {
  return std::shared_ptr<KivClient>(new KivClient(std::move(coordinator), std::move(dataStore)));
}

KivClient::KivClient(std::shared_ptr<KivNetworkCoordinator> coordinator,
                     std::shared_ptr<Store> dataStore)
    : coordinator_(std::move(coordinator)), dataStore_(std::move(dataStore)) {}

KivClient::~KivClient() = default;

std::optional<std::string> KivClient::currentUserId() const {
  // The session record that keeps the user comes with device registration.
  return std::nullopt;
}

void KivClient::sendAsyncError(const Error& error) { (void)error; }

}  // namespace kiv
