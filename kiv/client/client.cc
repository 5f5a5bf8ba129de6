#include "kiv/client/client.h"

#include <chrono>

#include "kiv/channel/channel_repository.h"
#include "kiv/client/reading_channels_manager.h"
#include "kiv/client/repository_protocol.h"
#include "kiv/client/store_files.h"
#include "kiv/client/user_notifications_manager.h"
#include "kiv/live_data/background_store_writer.h"
#include "kiv/live_data/object.h"
#include "kiv/live_data/store_transaction.h"
#include "kiv/message/message_repository.h"
#include "kiv/network/coordinator/network_coordinator.h"
#include "kiv/network/session/network_session.h"
#include "kiv/network/session/session_parameters_model.h"
#include "kiv/platform/cache/object_cache.h"
#include "kiv/platform/dispatch/main_queue.h"
#include "kiv/platform/store/store.h"
#include "kiv/user/model/user.h"
#include "kiv/user/model/user_model.h"
#include "kiv/user/transactions/user_get_transaction.h"
#include "kiv/user/user_repository.h"

namespace kiv {
namespace {

// This is 31 days, or 2,678,400 seconds.
constexpr std::chrono::seconds kCacheAgeLimit{31 * 24 * 60 * 60};
constexpr std::chrono::milliseconds kFirstConnectionSyncDelay{100};

// Class-level set-up of every repository, once per client; repositories that bind
// server events do it here, so each client has its own handlers.
template <KivRepositoryProtocol... Repository>
void setupRepositoriesOf(const std::shared_ptr<KivClient>& client) {
  (Repository::setupRepositoryWithClient(client), ...);
}

void setupRepositories(const std::shared_ptr<KivClient>& client) {
  setupRepositoriesOf<KivUserRepository, KivChannelRepository, KivMessageRepository>(client);
}

}  // namespace

// The shared pointer must exist before the steps that follow, since weak_from_this gives an empty
// pointer inside a constructor. The observer would then never find its client.
std::shared_ptr<KivClient> KivClient::initWithWithCoordinator(
    std::shared_ptr<KivNetworkCoordinator> coordinator, std::shared_ptr<Store> dataStore) {
  std::shared_ptr<KivClient> client(new KivClient(std::move(coordinator), std::move(dataStore)));
  client->setupKVOUpdates();
  setupRepositories(client);
  client->readingManager_ = std::make_unique<KivReadingChannelsManager>(client);
  return client;
}

KivClient::KivClient(std::shared_ptr<KivNetworkCoordinator> coordinator,
                     std::shared_ptr<Store> dataStore)
    : dataStore_(std::move(dataStore)), coordinator_(std::move(coordinator)) {
  // Downloaded media lies under the API key's folder, so that logout can clear it and
  // one user's media is never served to the next without the service checking access.
  // It keeps downloads as bytes, as they came: entries of an earlier format (decoded
  // images) are of no type it knows, and go.
  cache_ = std::make_shared<ObjectCache>(
      "KivCache", clientDirectoryWithApiKey(coordinator_->session()->apiKey()) + "/KivCache");
  cache_->setDiskAgeLimit(kCacheAgeLimit);
  if (dataStore_) {
    backgroundWriter_ = KivBackgroundStoreWriter::forConfiguration(dataStore_->configuration());
  }
}

KivClient::~KivClient() = default;

void KivClient::setupKVOUpdates() {
  // The client owns the coordinator and so keeps the session alive; a strong pointer in the
  // session's callback would close a cycle and neither would be freed.
  std::weak_ptr<KivClient> weak = weak_from_this();
  statusObservation_ = coordinator_->session()->observeStatus([weak] {
    auto self = weak.lock();
    if (!self) return;
    self->announceChange("connectionStatus");
    self->newConnectionStatusUpdate(self->coordinator_->session()->statusOfLastChange());
  });
}

void KivClient::newConnectionStatusUpdate(KivConnectionStatus status) {
  // The lock is held while the reading manager runs, and the mutex is not recursive, so
  // connected() must not lead back into this method on the same thread.
  std::lock_guard<std::mutex> lock(statusMutex_);
  // Once per transition to connected: a re-announcement per delayed status callback
  // would send the channels being read twice.
  if (status != KivConnectionStatus::connected) return;
  readingManager_->connected();
  std::weak_ptr<KivClient> weak = weak_from_this();
  MainQueue::shared().asyncAfter(kFirstConnectionSyncDelay, [weak] {
    auto self = weak.lock();
    // The flag is tested when the delayed task runs, not when it is queued. If two connections
    // come within 100 ms, both queue a task, but the first to run clears the flag and the second
    // does nothing.
    if (!self || !self->isFirstTime_) return;
    self->isFirstTime_ = false;
    self->syncInactiveChannels();
  });
}

KivConnectionStatus KivClient::connectionStatus() const {
  return coordinator_->session()->status();
}

std::optional<std::string> KivClient::currentUserId() const {
  return coordinator_->session()->storedUserId();
}

// Gives a new live object at each call, or null when the session has no stored user id.
std::shared_ptr<KivObject> KivClient::currentUser() {
  auto userId = currentUserId();
  if (!userId) return nullptr;
  std::weak_ptr<KivClient> weak = weak_from_this();
  return KivObject::initWithTransaction(
      std::make_shared<KivUserGetTransaction>(*userId), shared_from_this(),
      [weak](const std::shared_ptr<KivStoreModel>& record) -> std::shared_ptr<KivModelProtocol> {
        // A record that is missing or is not a user row makes the cast give null, and the live
        // object then gets no model; the same happens once the client is gone.
        auto self = weak.lock();
        auto user = std::dynamic_pointer_cast<KivUserModel>(record);
        if (!self || !user) return nullptr;
        return KivUser::initWithModel(std::move(user), self);
      });
}

std::shared_ptr<KivUserNotificationsManager> KivClient::notificationManager() {
  return std::make_shared<KivUserNotificationsManager>(weak_from_this());
}

// With no delegate set, the error is dropped.
void KivClient::sendAsyncError(const Error& error) {
  if (auto delegate = clientErrorDelegate()) delegate->didReceiveAsyncError(error);
}

// Without a store the operation still runs, later on the main queue and with a null store, so each
// operation must handle null and its caller can rely on it being called.
void KivClient::kivAsyncBackgroundStoreTransaction(BackgroundOperation operation) {
  if (!backgroundWriter_) {
    MainQueue::shared().async([operation = std::move(operation)] { operation(nullptr); });
    return;
  }
  backgroundWriter_->async(std::move(operation));
}

void KivClient::kivAsyncBackgroundStoreWrite(std::function<void(Store& store)> write) {
  std::weak_ptr<KivClient> weak = weak_from_this();
  kivAsyncBackgroundStoreTransaction([weak, write = std::move(write)](Store* store) {
    auto failure = kivBackgroundTransaction(store, [&] { write(*store); });
    if (!failure) return;
    MainQueue::shared().async([weak, failure = std::move(*failure)] {
      if (auto self = weak.lock()) self->sendAsyncError(failure);
    });
  });
}

}  // namespace kiv
