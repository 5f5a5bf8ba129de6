/*
 * Turns each call into one notification-setting request at level "user"; the weak client is locked
 * first, so it stays alive until the send function has returned, and the completion is moved along
 * with the request.
 */
#include "kiv/client/user_notifications_manager.h"

#include "kiv/client/client.h"
#include "kiv/client/notification_setting_calls.h"

namespace kiv {

void KivUserNotificationsManager::setIsAllowed(bool isAllowed, Completion completion) {
  auto client = client_.lock();
  if (!client) return;
  sendNotificationSettingWrite(*client, {{"level", "user"}}, isAllowed, std::move(completion));
}

void KivUserNotificationsManager::isAllowedWithCompletion(Completion completion) {
  auto client = client_.lock();
  if (!client) return;
  sendNotificationSettingRead(*client, {{"level", "user"}}, std::move(completion));
}

}  // namespace kiv
