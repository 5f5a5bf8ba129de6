/*
 * Builds the write and read requests for the push setting and turns each outcome into one
 * completion call. The write reports success as its value, the read the setting itself.
 */
#include "kiv/client/notification_setting_calls.h"

#include "kiv/client/client.h"
#include "kiv/client/user_notifications_manager.h"
#include "kiv/network/coordinator/network_coordinator.h"
#include "kiv/platform/json/json_reader.h"

namespace kiv {

void sendNotificationSettingWrite(KivClient& client, nlohmann::json scope, bool isAllowed,
                                  NotificationSettingCompletion completion) {
  // The scope was passed by value, so adding the key leaves the caller's object as it was.
  scope["isPushNotifiable"] = isAllowed;
  client.coordinator()->beginRequest(
      KivNetworkRequest::requestWithEndpoint(KivUserNotificationsManager::setIsAllowedEndpoint(),
                                             std::move(scope)),
      [completion](const auto&, const std::optional<nlohmann::json>&,
                   const std::optional<Error>& error) {
        if (completion) completion(!error, error);
      });
}

void sendNotificationSettingRead(KivClient& client, nlohmann::json scope,
                                 NotificationSettingCompletion completion) {
  client.coordinator()->beginRequest(
      KivNetworkRequest::requestWithEndpoint(KivUserNotificationsManager::getIsAllowedEndpoint(),
                                             std::move(scope)),
      [completion](const auto&, const std::optional<nlohmann::json>& result,
                   const std::optional<Error>& error) {
        if (!completion) return;
        // The error goes first: the false passed with it means the setting is unknown, not that
        // notifications are off.
        if (error) {
          completion(false, error);
          return;
        }
        completion(isPushNotifiableIn(result), std::nullopt);
      });
}

bool isPushNotifiableIn(const std::optional<nlohmann::json>& result) {
  // A missing result and a missing key both give false, which the read then reports without an
  // error.
  return result && json::boolAt(*result, "isPushNotifiable").value_or(false);
}

}  // namespace kiv
