#ifndef KIV_CLIENT_NOTIFICATION_SETTING_CALLS_H_
#define KIV_CLIENT_NOTIFICATION_SETTING_CALLS_H_

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>

#include "kiv/platform/error/error.h"

namespace kiv {

class KivClient;

// The service's push-notification setting calls, shared by the user-level and the
// channel-level managers; `scope` names the level ({"level": "user"}, or "channel" with
// its "channelId"). Both are sent once, at once; the completion runs on the main queue.
using NotificationSettingCompletion =
    std::function<void(bool value, const std::optional<Error>& error)>;

// "notification.saveSetting" with the scope and "isPushNotifiable"; (success, error).
void sendNotificationSettingWrite(KivClient& client, nlohmann::json scope, bool isAllowed,
                                  NotificationSettingCompletion completion);
// "notification.getSetting" with the scope; (allowed, error).
void sendNotificationSettingRead(KivClient& client, nlohmann::json scope,
                                 NotificationSettingCompletion completion);
// A read's answer: its "isPushNotifiable", false when it has none.
bool isPushNotifiableIn(const std::optional<nlohmann::json>& result);

}  // namespace kiv

#endif  // KIV_CLIENT_NOTIFICATION_SETTING_CALLS_H_
