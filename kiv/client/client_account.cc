// The client's factory, store files and account operations: registration, logout,
// push registration and profile updates.
#include <stdexcept>

#include "kiv/channel/model/channel_model.h"
#include "kiv/channel/model/channel_user_model.h"
#include "kiv/channel/model/channel_user_privileges_model.h"
#include "kiv/client/client.h"
#include "kiv/client/device_service.h"
#include "kiv/client/error_code.h"
#include "kiv/client/inactive_channels_date_model.h"
#include "kiv/client/reading_channels_manager.h"
#include "kiv/client/store_files.h"
#include "kiv/feed/model/post_model.h"
#include "kiv/feed/model/reaction_model.h"
#include "kiv/hash_flag/hash_flag_model.h"
#include "kiv/live_data/background_store_writer.h"
#include "kiv/live_data/store_transaction.h"
#include "kiv/message/message_repository.h"
#include "kiv/message/model/message_model.h"
#include "kiv/message/model/message_reaction_model.h"
#include "kiv/network/coordinator/network_coordinator.h"
#include "kiv/network/session/config.h"
#include "kiv/network/session/network_session.h"
#include "kiv/network/session/session_parameters_model.h"
#include "kiv/platform/cache/object_cache.h"
#include "kiv/platform/dispatch/main_queue.h"
#include "kiv/platform/store/store.h"
#include "kiv/user/model/user_model.h"

namespace kiv {
namespace {

// White space and line breaks at both ends.
std::string trimmed(const std::string& text) {
  const char* space = " \t\n\r\v\f";
  auto first = text.find_first_not_of(space);
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

void failLater(const KivClient::Completion& completion, KivErrorCode code) {
  if (!completion) return;
  MainQueue::shared().async([completion, code] { completion(false, kivErrorWithCode(code)); });
}

// The answer of "user.update" is the updated user: store it when one came.
auto importAnswerAsUser(std::weak_ptr<KivClient> weak) {
  return [weak](const std::optional<nlohmann::json>& result, const std::optional<Error>&) {
    auto self = weak.lock();
    if (!self || !result || !result->is_object()) return;
    Store& store = *self->dataStore();
    kivTransactionWithBlock(store, [&] { KivUserModel::kivCreateOrUpdateInStore(store, *result); });
  };
}

}  // namespace

std::vector<const StoreObjectSchema*> KivClient::dataStoreClasses() {
  return StoreConfiguration::classes<
      KivChannelModel, KivChannelUserModel, KivChannelUserPrivilegesModel, KivHashFlagModel,
      KivInactiveChannelsDateModel, KivMessageModel, KivMessageReactionModel, KivPostModel,
      KivUserModel, KivReactionModel>();
}

std::string KivClient::clientDirectoryWithApiKey(const std::string& apiKey) {
  return kiv::clientDirectoryWithApiKey(apiKey);
}

std::shared_ptr<Store> KivClient::initializeStoreAtURL(
    const std::string& path, const std::vector<const StoreObjectSchema*>& objectClasses) {
  return kiv::initializeStoreAtURL(path, objectClasses);
}

std::shared_ptr<Store> KivClient::initializeDataStoreAtURL(
    const std::string& path, const std::optional<std::string>& currentUserId,
    std::vector<std::string>* unsentEchoIds) {
  return kiv::initializeDataStoreAtURL(path, dataStoreClasses(), currentUserId, unsentEchoIds);
}

std::shared_ptr<Store> KivClient::initializeAuthStoreAtURL(const std::string& path) {
  return kiv::initializeAuthStoreAtURL(path, KivSessionParametersModel::storeSchema());
}

std::shared_ptr<KivClient> KivClient::clientWithApiKey(const std::string& apiKey) {
  if (apiKey.empty()) {
    throw std::invalid_argument("Invalid key passed to KivClient::clientWithApiKey");
  }
  const std::string extension = std::string(".") + Store::fileExtension();
  // The auth store first: the data store's clean-up keeps what the registered user
  // still belongs to, and only the session record knows who that is.
  auto authStore =
      initializeAuthStoreAtURL(clientDirectoryWithApiKey(apiKey) + "/auth" + extension);
  if (!authStore) return nullptr;
  std::vector<std::string> unsentEchoIds;
  auto dataStore =
      initializeDataStoreAtURL(clientDirectoryWithApiKey(apiKey) + "/store" + extension,
                               registeredUserIdInAuthStore(*authStore), &unsentEchoIds);
  if (!dataStore) return nullptr;
  auto session =
      KivNetworkSession::initWithApiKey(apiKey, std::make_shared<KivConfig>(), authStore);
  auto client = initWithWithCoordinator(KivNetworkCoordinator::initWithSession(session), dataStore);
  session->setErrorDelegate(client);
  // Failed commits of the data store reach the app too, not only the session's errors.
  dataStore->setErrorDelegate(client);
  std::weak_ptr<KivClient> weak = client;
  session->setUnregisterCallback([weak] {
    if (auto self = weak.lock()) self->unregisterDevice();
  });
  KivMessageRepository::settleUnsentMessages(client, unsentEchoIds);
  return client;
}

void KivClient::registerDeviceWithUserId(const std::optional<std::string>& userId,
                                         const std::optional<std::string>& displayName) {
  if (!userId || userId->empty()) {
    sendAsyncError(kivErrorWithCode(KivErrorCode::invalidInput));
    return;
  }
  auto& device = KivDeviceService::sharedInstance();
  coordinator_->session()->registerDeviceWithUserId(*userId, trimmed(displayName.value_or("")),
                                                    device.deviceId(), device.deviceInfo());
}

void KivClient::unregisterDevice() {
  // Nothing of this user that waits for the background writer may reach the emptied
  // store: what is queued is dropped, and the write in progress ends before the clear.
  if (backgroundWriter_) backgroundWriter_->dropQueuedOperations();
  coordinator_->unregisterDevice();
  if (backgroundWriter_) backgroundWriter_->drain();
  clearLocalData();
  // The next user's first connection must not announce this user's channels, and this
  // user's media must not be served to the next one without the service checking.
  readingManager_->clear();
  cache_->removeAllObjects();
  // The session announces the status the dropped socket leaves, when it changed.
}

void KivClient::clearLocalData() {
  if (kivTransactionWithBlock(*dataStore_, [this] { dataStore_->deleteAllObjects(); })) return;
  // Deleted rows stay in freed pages and in the WAL until overwritten: the next user, or
  // anyone reading the folder, would find the previous user's messages there.
  if (auto failed = dataStore_->compact()) sendAsyncError(*failed);
}

void KivClient::registerDeviceForPushNotificationWithDeviceToken(const std::string& deviceToken,
                                                                 Completion completion) {
  coordinator_->session()->registerDeviceForPushNotificationsWithDeviceToken(
      deviceToken, KivDeviceService::sharedInstance().deviceId(),
      [completion](bool success, std::optional<Error> error) {
        if (completion) completion(success, error);
      });
}

void KivClient::unregisterDevicePushNotificationForUserId(const std::optional<std::string>& userId,
                                                          PushUnregisterCompletion completion) {
  coordinator_->session()->unregisterDeviceForPushNotificationsWithDeviceId(
      KivDeviceService::sharedInstance().deviceId(), userId,
      [userId, completion](bool success, std::optional<Error> error) {
        if (completion) completion(userId, success, error);
      });
}

void KivClient::sendProfileUpdate(
    const std::string& operation, const std::string& key, nlohmann::json value,
    std::function<void(const std::optional<nlohmann::json>&, const std::optional<Error>&)> written,
    Completion completion) {
  auto userId = currentUserId();
  if (!userId) {
    failLater(completion, KivErrorCode::invalidInput);
    return;
  }
  nlohmann::json params = {{"userId", *userId}, {key, std::move(value)}};
  ongoingRequests_[operation] = coordinator_->beginRetryableRequest(
      KivNetworkRequest::requestWithEndpoint("user.update", std::move(params)),
      [written, completion](const std::shared_ptr<KivNetworkRequest>&,
                            const std::optional<nlohmann::json>& result,
                            const std::optional<Error>& error) {
        written(result, error);
        if (completion) completion(!error, error);
      });
}

void KivClient::setDisplayName(const std::optional<std::string>& displayName,
                               Completion completion) {
  const std::string name = trimmed(displayName.value_or(""));
  std::weak_ptr<KivClient> weak = weak_from_this();
  sendProfileUpdate(
      "setDisplayName", "displayName", name,
      [weak, name](const std::optional<nlohmann::json>&, const std::optional<Error>& error) {
        auto self = weak.lock();
        // Only a name the service accepted is shown locally.
        if (!self || error) return;
        auto userId = self->currentUserId();
        if (!userId) return;
        auto user = self->dataStore_->objectForPrimaryKey<KivUserModel>(*userId);
        if (!user) return;
        kivTransactionWithBlock(*self->dataStore_, [&] {
          user->setDisplayName(name.empty() ? std::nullopt : std::optional<std::string>(name));
        });
      },
      std::move(completion));
}

void KivClient::setRoles(const std::optional<std::vector<std::string>>& roles,
                         Completion completion) {
  sendProfileUpdate("setRoles", "roles", nlohmann::json(roles.value_or(std::vector<std::string>{})),
                    importAnswerAsUser(weak_from_this()), std::move(completion));
}

void KivClient::setUserMetadata(const nlohmann::json& metadata, Completion completion) {
  if (!metadata.is_object()) {
    failLater(completion, KivErrorCode::invalidInput);
    return;
  }
  sendProfileUpdate("setMetadata", "metadata", metadata, importAnswerAsUser(weak_from_this()),
                    std::move(completion));
}

}  // namespace kiv
