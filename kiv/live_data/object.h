#ifndef KIV_LIVE_DATA_OBJECT_H_
#define KIV_LIVE_DATA_OBJECT_H_

#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "kiv/live_data/data_status.h"
#include "kiv/live_data/internal/keep_alive.h"
#include "kiv/live_data/internal/loading_state.h"
#include "kiv/live_data/internal/observer_table.h"
#include "kiv/live_data/model_protocol.h"
#include "kiv/live_data/notification_token.h"
#include "kiv/platform/error/error.h"
#include "kiv/platform/store/store_notification_token.h"

namespace kiv {

class KivClient;
class KivNetworkRequest;
class KivNetworkRequestToken;
class KivObjectTransactionProtocol;
class KivStoreModel;

// A live single object: shows the stored record the transaction offers at once, sends
// the transaction's request as a retryable request, lets the transaction write the
// answer, and from then on follows the shown record, telling its observers of every
// change and of its deletion. Made and used on the main queue; every observer call is
// posted to the main queue, never made inside the call that caused it.
//
// What object() and dataStatus() show changes only with the delivery that tells of it
// (a deletion shows when its 800130 is delivered, not before); a change that comes
// without a delivery (an answer that yields no record, or a record shown again) shows
// at once, or after the deliveries scheduled before it. The record shown at creation
// shows at once. The view itself reads the live record.
//
// Lifetime: the app holds the live object or a valid token of it. The request token,
// the record registration and the request's completion go with it, so a request still
// waiting for a connection is dropped and a late answer is not written. An operation the
// user makes (a send, a create: KivObjectTransactionProtocol::isMadeByUser) is the
// exception: its live object keeps itself until the request is answered (or a logout
// drops it), so that the app may let go of it at once.
class KivObject : public std::enable_shared_from_this<KivObject> {
 public:
  // (the live object, an error or none). The observer reads the view from object().
  using Observer = std::function<void(const std::shared_ptr<KivObject>& object,
                                      const std::optional<Error>& error)>;

  // The live object, already working: it has shown the transaction's stored record and
  // sent its request.
  static std::shared_ptr<KivObject> initWithTransaction(
      std::shared_ptr<KivObjectTransactionProtocol> transaction, std::shared_ptr<KivClient> client,
      KivModelTransformer modelTransformer);
  ~KivObject();
  KivObject(const KivObject&) = delete;
  KivObject& operator=(const KivObject&) = delete;

  KivDataStatus dataStatus() const { return shown_.dataStatus; }
  KivLoadingStatus loadingStatus() const { return loading_.get(); }
  // The view of the shown record; none when no record is shown or it was deleted.
  const std::shared_ptr<KivModelProtocol>& object() const { return shown_.object; }
  template <class View>
  std::shared_ptr<View> objectAs() const {
    return std::dynamic_pointer_cast<View>(shown_.object);
  }
  const std::shared_ptr<KivClient>& client() const { return client_; }
  const std::shared_ptr<KivObjectTransactionProtocol>& transaction() const { return transaction_; }
  const std::shared_ptr<KivNetworkRequestToken>& networkRequestToken() const {
    return networkRequestToken_;
  }

  // Adds an observer. When a stored record is shown and the service has not answered
  // yet, every observer (the new one included) gets a delivery; otherwise the new one
  // hears of the next change. When the transaction could make no request (input it
  // needs is missing), every new observer gets that error, 800110, and its observation
  // ends. The observation lasts while the token is held and valid.
  [[nodiscard]] std::shared_ptr<KivNotificationToken> observeWithBlock(Observer observer);
  // The same; the token ends after its first delivery.
  [[nodiscard]] std::shared_ptr<KivNotificationToken> observeOnceWithBlock(Observer observer);

  // Shows a record (the object's own step, public as the other live types use it).
  void setupStoreWithModel(const std::shared_ptr<KivStoreModel>& model, bool fromNetwork);
  // Schedules one delivery to the observers present now; an error ends them all.
  void notifySubscribersWithError(const std::optional<Error>& error);
  // Sends the request; does nothing while one is loading.
  void processTransaction();

 private:
  KivObject(std::shared_ptr<KivObjectTransactionProtocol> transaction,
            std::shared_ptr<KivClient> client, KivModelTransformer modelTransformer);
  void start();
  void send(std::shared_ptr<KivNetworkRequest> request);
  void answered(const std::optional<nlohmann::json>& result, const std::optional<Error>& error);
  void recordChanged(bool deleted, const std::vector<std::string>& changedProperties,
                     const std::optional<Error>& error);
  // Shows the current state without a delivery: now, or after the deliveries pending.
  void showWithoutDelivery();

  struct Shown {
    std::shared_ptr<KivModelProtocol> object;
    KivDataStatus dataStatus = KivDataStatus::notExist;
  };
  // The state the object's own steps decide on; what the getters read (as of the last
  // delivery, or the last change without one); posted steps that will change shown_.
  KivDataStatus dataStatus_ = KivDataStatus::notExist;
  std::shared_ptr<KivModelProtocol> object_;
  Shown shown_;
  int pendingSteps_ = 0;
  live_internal::LoadingState loading_;
  std::shared_ptr<KivClient> client_;
  std::shared_ptr<KivObjectTransactionProtocol> transaction_;
  std::shared_ptr<KivNetworkRequestToken> networkRequestToken_;
  std::optional<StoreNotificationToken> storeNotificationToken_;
  // Set when no request could be made: nothing was sent, and no answer will come.
  std::optional<Error> unsentError_;
  live_internal::ObserverTable<Observer> tokens_;
  KivModelTransformer modelTransformer_;
  // Held while a request of an operation the user made is queued or in flight.
  live_internal::KeepAlive<KivObject> keepAlive_;
};

}  // namespace kiv

#endif  // KIV_LIVE_DATA_OBJECT_H_
