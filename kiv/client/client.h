#ifndef KIV_CLIENT_CLIENT_H_
#define KIV_CLIENT_CLIENT_H_

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "kiv/client/client_error_delegate.h"
#include "kiv/client/connection_status.h"
#include "kiv/platform/error/error.h"
#include "kiv/platform/observe/observable.h"

namespace kiv {

class KivBackgroundStoreWriter;
class KivObject;
struct StoreObjectSchema;
class KivNetworkCoordinator;
class KivNetworkRequestToken;
class KivReadingChannelsManager;
class KivUserNotificationsManager;
class ObjectCache;
class Store;

// The app's entry object: one per API key. It owns the data store handle (used on the
// main queue only), the request coordinator (which owns the network session), the
// object cache of downloaded media, the table of its own ongoing requests and the
// reading-channels manager, and gives every other part the current user.
//
// Observable key: "connectionStatus", announced on the main queue after every change
// of the session's status (the new value is already in place).
class KivClient : public AsyncErrorSender,
                  public Observable,
                  public std::enable_shared_from_this<KivClient> {
 public:
  using BackgroundOperation = std::function<void(Store* store)>;
  using Completion = std::function<void(bool success, const std::optional<Error>& error)>;
  using PushUnregisterCompletion = std::function<void(
      const std::optional<std::string>& userId, bool success, const std::optional<Error>& error)>;

  // The client of an API key: opens the key's two store files (in the caches folder
  // "com.kiv.sdk.<key>"), builds the session and coordinator and wires them to the
  // client. Nothing touches the network yet. An empty key throws std::invalid_argument
  // ("Invalid key passed to KivClient::clientWithApiKey"); a store that does not open
  // gives none.
  static std::shared_ptr<KivClient> clientWithApiKey(const std::string& apiKey);
  static std::string clientDirectoryWithApiKey(const std::string& apiKey);
  static std::shared_ptr<Store> initializeStoreAtURL(
      const std::string& path, const std::vector<const StoreObjectSchema*>& objectClasses);
  // The data store with the library's record classes, after its clean-up for the user
  // registered at the time (none: nothing is removed) has run and its echoes left
  // syncing are marked failed (their ids into `unsentEchoIds` when given).
  static std::shared_ptr<Store> initializeDataStoreAtURL(
      const std::string& path, const std::optional<std::string>& currentUserId = std::nullopt,
      std::vector<std::string>* unsentEchoIds = nullptr);
  static std::shared_ptr<Store> initializeAuthStoreAtURL(const std::string& path);
  // The record classes of the data store, in their order.
  static std::vector<const StoreObjectSchema*> dataStoreClasses();

  static std::shared_ptr<KivClient> initWithWithCoordinator(
      std::shared_ptr<KivNetworkCoordinator> coordinator, std::shared_ptr<Store> dataStore);
  ~KivClient() override;
  KivClient(const KivClient&) = delete;
  KivClient& operator=(const KivClient&) = delete;

  const std::shared_ptr<Store>& dataStore() const { return dataStore_; }
  const std::shared_ptr<KivNetworkCoordinator>& coordinator() const { return coordinator_; }
  const std::shared_ptr<ObjectCache>& cache() const { return cache_; }
  KivReadingChannelsManager& readingManager() const { return *readingManager_; }
  // The client's own retryable requests, one per operation name: a new request of a
  // name drops the earlier one if it has not been sent.
  std::map<std::string, std::shared_ptr<KivNetworkRequestToken>>& ongoingRequests() {
    return ongoingRequests_;
  }

  KivConnectionStatus connectionStatus() const;
  // The registered user's id, read from the auth store's session record on every call;
  // none before registration and after logout.
  std::optional<std::string> currentUserId() const;
  // A new live object of the current user on every call (it shows the stored record
  // and asks the service again); none while no user is registered.
  std::shared_ptr<KivObject> currentUser();
  // A new manager of the user's push setting on every call.
  std::shared_ptr<KivUserNotificationsManager> notificationManager();

  // Held weakly on purpose: the app owns its delegate and keeps it as long as it wants errors.
  std::shared_ptr<KivClientErrorDelegate> clientErrorDelegate() const {
    return clientErrorDelegate_.lock();
  }
  void setClientErrorDelegate(std::weak_ptr<KivClientErrorDelegate> delegate) {
    clientErrorDelegate_ = std::move(delegate);
  }
  // Hands the error to the app's delegate at once, on this thread; dropped without one.
  void sendAsyncError(const Error& error) override;

  // Runs `operation` later on the data store file's background write queue with a
  // handle of its own (null when the file could not be opened); returns at once.
  void kivAsyncBackgroundStoreTransaction(BackgroundOperation operation);
  // A background write that belongs to no operation (a pushed event): `write` runs
  // inside one write transaction of the background handle, and a failed write (or a
  // handle that did not open) reaches the error delegate, on the main queue.
  void kivAsyncBackgroundStoreWrite(std::function<void(Store& store)> write);

  // Registers the device's user: logs out first when another user is stored, connects
  // at once when this user's token is stored, else registers over HTTPS and connects.
  // The display name is trimmed; an empty user id reports 800110 to the error delegate.
  // Refusals log out and reach the error delegate. A registration that could not reach
  // the service reports 800210 there and keeps the user: it is made again, as often as the
  // socket reconnects, until the service answers it or the user logs out.
  void registerDeviceWithUserId(const std::optional<std::string>& userId,
                                const std::optional<std::string>& displayName);
  // The local logout: drops every queued request without its completion, disconnects,
  // empties both stores, forgets the channels being read and the downloaded media.
  // Nothing is sent to the service.
  void unregisterDevice();
  void registerDeviceForPushNotificationWithDeviceToken(const std::string& deviceToken,
                                                        Completion completion);
  void unregisterDevicePushNotificationForUserId(const std::optional<std::string>& userId,
                                                 PushUnregisterCompletion completion);
  // Deletes every record of the data store.
  void clearLocalData();

  // Profile updates of the current user ("user.update"). Each waits for a connection;
  // calling one again before it was sent drops the earlier call, whose completion then
  // never runs. No registered user: (false, 800110).
  void setDisplayName(const std::optional<std::string>& displayName, Completion completion);
  void setRoles(const std::optional<std::vector<std::string>>& roles, Completion completion);
  void setUserMetadata(const nlohmann::json& metadata, Completion completion);

  bool isFirstTime() const { return isFirstTime_; }
  // What runs on every status change: on connected, the reading channels are announced
  // again, and the first connection of this client object starts the inactive-channel
  // sync 0.1 s later.
  void newConnectionStatusUpdate(KivConnectionStatus status);
  // The first-connection sync: the channels the service names as no longer active for
  // the user are marked "none" for the user then registered (the next start-up's
  // clean-up removes their data).
  void syncInactiveChannels();
  using InactiveChannelsHandler =
      std::function<void(const std::optional<std::vector<std::string>>& channelIds)>;
  // Asks "channel.getInactiveChannelIds" (waiting for a connection), sending the marker
  // "since" of the last answer when one is stored. An answer stores its "since" and
  // gives the handler its "channelIds". When "exceeded" is true the service cannot name
  // them: the user's member channels are listed again ("channel.query", every page) and
  // the handler gets the stored channels missing from that list. An error (of any page),
  // or a client that is gone, calls nothing; the marker of an answer stays stored.
  void getInactiveChannelsWithCompletionHandler(InactiveChannelsHandler handler);

 private:
  KivClient(std::shared_ptr<KivNetworkCoordinator> coordinator, std::shared_ptr<Store> dataStore);
  void setupKVOUpdates();
  void sendProfileUpdate(const std::string& operation, const std::string& key, nlohmann::json value,
                         std::function<void(const std::optional<nlohmann::json>& result,
                                            const std::optional<Error>& error)>
                             written,
                         Completion completion);

  std::mutex statusMutex_;
  bool isFirstTime_ = true;
  std::weak_ptr<KivClientErrorDelegate> clientErrorDelegate_;
  std::shared_ptr<Store> dataStore_;
  std::shared_ptr<KivNetworkCoordinator> coordinator_;
  std::map<std::string, std::shared_ptr<KivNetworkRequestToken>> ongoingRequests_;
  ObservationToken statusObservation_;
  std::shared_ptr<ObjectCache> cache_;
  std::shared_ptr<KivBackgroundStoreWriter> backgroundWriter_;
  std::unique_ptr<KivReadingChannelsManager> readingManager_;
};

}  // namespace kiv

#endif  // KIV_CLIENT_CLIENT_H_
