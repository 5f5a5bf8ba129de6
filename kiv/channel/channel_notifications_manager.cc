/*
 * Each call hands a setting request, keyed by the level "channel" and this channel's id, to the
 * shared notification setting helpers, which take over the completion.
 */
#include "kiv/channel/channel_notifications_manager.h"

#include "kiv/client/client.h"
#include "kiv/client/notification_setting_calls.h"
#include "kiv/network/coordinator/network_coordinator.h"

namespace kiv {

void KivChannelNotificationsManager::setIsAllowed(bool isAllowed, Completion completion) {
  // The strong reference keeps the client alive while the helper uses it by reference.
  auto client = client_.lock();
  if (!client) return;
  sendNotificationSettingWrite(*client, {{"level", "channel"}, {"channelId", channelId_}},
                               isAllowed, std::move(completion));
}

void KivChannelNotificationsManager::isAllowedWithCompletion(Completion completion) {
  auto client = client_.lock();
  if (!client) return;
  sendNotificationSettingRead(*client, {{"level", "channel"}, {"channelId", channelId_}},
                              std::move(completion));
}

}  // namespace kiv
