#include "kiv/client/user_notifications_manager.h"

#include "kiv/client/client.h"
#include "kiv/network/coordinator/network_coordinator.h"
#include "kiv/platform/json/json_reader.h"

namespace kiv {

void KivUserNotificationsManager::setIsAllowed(bool isAllowed, Completion completion) {
  auto client = client_.lock();
  if (!client) return;
  client->coordinator()->beginRequest(
      KivNetworkRequest::requestWithEndpoint(
          setIsAllowedEndpoint(), nlohmann::json{{"level", "user"}, {"isPushNotifiable", isAllowed}}),
      [completion](const auto&, const std::optional<nlohmann::json>&,
                   const std::optional<Error>& error) {
        if (completion) completion(!error, error);
      });
}

void KivUserNotificationsManager::isAllowedWithCompletion(Completion completion) {
  auto client = client_.lock();
  if (!client) return;
  client->coordinator()->beginRequest(
      KivNetworkRequest::requestWithEndpoint(getIsAllowedEndpoint(), nlohmann::json{{"level", "user"}}),
      [completion](const auto&, const std::optional<nlohmann::json>& result,
                   const std::optional<Error>& error) {
        if (!completion) return;
        if (error) {
          completion(false, error);
          return;
        }
        completion(result && json::boolAt(*result, "isPushNotifiable").value_or(false), std::nullopt);
      });
}

}  // namespace kiv
