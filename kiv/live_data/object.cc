/*
 * Drives a live single object through two sets of state: object_ and dataStatus_ change as soon as
 * a step decides, while shown_, which the getters read, follows through steps posted to the main
 * queue. Creation offers the stored record first and then sends the request; the answer goes
 * through the transaction into the store and back to setupStoreWithModel. After that,
 * recordChanged turns the record's own notifications into deliveries. Each posted step carries a
 * copy of the state from when it was scheduled, so observers see the states in order.
 */
#include "kiv/live_data/object.h"

#include "kiv/client/client.h"
#include "kiv/client/error_code.h"
#include "kiv/live_data/object_transaction_protocol.h"
#include "kiv/network/coordinator/network_coordinator.h"
#include "kiv/platform/dispatch/main_queue.h"
#include "kiv/platform/store/store.h"

namespace kiv {

std::shared_ptr<KivObject> KivObject::initWithTransaction(
    std::shared_ptr<KivObjectTransactionProtocol> transaction, std::shared_ptr<KivClient> client,
    KivModelTransformer modelTransformer) {
  KIV_ASSERT_MAIN_QUEUE();
  std::shared_ptr<KivObject> object(
      new KivObject(std::move(transaction), std::move(client), std::move(modelTransformer)));
  // Runs outside the constructor because the steps call shared_from_this and weak_from_this, which
  // work only once a shared_ptr owns the object.
  object->start();
  return object;
}

KivObject::KivObject(std::shared_ptr<KivObjectTransactionProtocol> transaction,
                     std::shared_ptr<KivClient> client, KivModelTransformer modelTransformer)
    : client_(std::move(client)),
      transaction_(std::move(transaction)),
      modelTransformer_(std::move(modelTransformer)) {}

KivObject::~KivObject() = default;

void KivObject::start() {
  if (!transaction_ || !client_ || !client_->dataStore()) return;
  setupStoreWithModel(transaction_->preprocessWithStore(*client_->dataStore()), false);
  // Nobody can observe yet, so nobody is told otherwise: the stored record shows at once.
  shown_ = {object_, dataStatus_};
  processTransaction();
}

void KivObject::setupStoreWithModel(const std::shared_ptr<KivStoreModel>& model, bool fromNetwork) {
  if (!model || model->isInvalidated()) {
    object_.reset();
    dataStatus_ = KivDataStatus::notExist;
    showWithoutDelivery();
    return;
  }
  // The status becomes fresh even if a view already exists, so an observer added after the answer
  // gets no immediate delivery.
  dataStatus_ = fromNetwork ? KivDataStatus::fresh : KivDataStatus::local;
  // A view already shown hears of the answer through the record's own notification.
  if (!object_) object_ = modelTransformer_ ? modelTransformer_(model) : nullptr;
  // The record is registered for once. With a registration in place, only the status may have
  // changed, so it is shown without calling observers.
  if (storeNotificationToken_) {
    showWithoutDelivery();
    return;
  }
  notifySubscribersWithError(std::nullopt);
  std::weak_ptr<KivObject> weakSelf = weak_from_this();
  // The callback holds the object weakly because the object owns this registration; a strong
  // reference could keep the object alive through its own member.
  storeNotificationToken_.emplace(
      model->observe([weakSelf](bool deleted, const std::vector<std::string>& changed,
                                const std::optional<Error>& error) {
        if (auto self = weakSelf.lock()) self->recordChanged(deleted, changed, error);
      }));
}

void KivObject::recordChanged(bool deleted, const std::vector<std::string>& changedProperties,
                              const std::optional<Error>& error) {
  // Changed properties take precedence over the deleted flag, and a call with neither tells
  // nobody.
  if (!changedProperties.empty()) {
    notifySubscribersWithError(error ? std::optional<Error>(kivErrorWithCode(error->code))
                                     : std::nullopt);
  } else if (deleted) {
    object_.reset();
    dataStatus_ = KivDataStatus::error;
    notifySubscribersWithError(kivErrorWithCode(KivErrorCode::invalidResponse));
  }
}

void KivObject::notifySubscribersWithError(const std::optional<Error>& error) {
  auto copy = tokens_.snapshot();
  auto self = shared_from_this();
  ++pendingSteps_;
  // The state is copied when the step is scheduled. If a local delivery is still queued when the
  // status turns fresh, that delivery shows local and a later step shows fresh. The strong self
  // keeps the object alive until the step has run.
  MainQueue::shared().async(
      [self, copy = std::move(copy), error, shown = Shown{object_, dataStatus_}] {
        --self->pendingSteps_;
        // Set before the observers run, so that object() and dataStatus() read inside an observer
        // match this delivery.
        self->shown_ = shown;
        decltype(self->tokens_)::deliver(copy, error.has_value(), false,
                                         [&](const Observer& observer) { observer(self, error); });
        if (error) self->tokens_.clear();
      });
}

void KivObject::showWithoutDelivery() {
  if (pendingSteps_ == 0) {
    shown_ = {object_, dataStatus_};
    return;
  }
  // Behind the deliveries already scheduled, so that none of them shows a later state.
  auto self = shared_from_this();
  ++pendingSteps_;
  MainQueue::shared().async([self, shown = Shown{object_, dataStatus_}] {
    --self->pendingSteps_;
    self->shown_ = shown;
  });
}

void KivObject::processTransaction() {
  if (!loading_.beginLoading()) return;
  auto coordinator = client_ ? client_->coordinator() : nullptr;
  auto request = transaction_ ? transaction_->request() : nullptr;
  if (!coordinator || !request) {
    loading_.set(KivLoadingStatus::notLoading);
    // The object is still being made: its observers come later and must hear of it too.
    unsentError_ = kivErrorWithCode(KivErrorCode::invalidInput);
    notifySubscribersWithError(unsentError_);
    return;
  }
  std::weak_ptr<KivObject> weakSelf = weak_from_this();
  networkRequestToken_ = coordinator->beginRetryableRequest(
      std::move(request),
      [weakSelf](const std::shared_ptr<KivNetworkRequest>&,
                 const std::optional<nlohmann::json>& result, const std::optional<Error>& error) {
        auto self = weakSelf.lock();
        if (!self) return;
        Store& store = *self->client_->dataStore();
        // A failed request leaves object_ and dataStatus_ alone, so a stored record stays in view.
        // The transaction records the failure before the observers' delivery is scheduled.
        if (error) {
          self->transaction_->processError(*error, store);
          self->loading_.set(KivLoadingStatus::notLoading);
          self->notifySubscribersWithError(error);
          return;
        }
        self->setupStoreWithModel(
            self->transaction_->processResult(result.value_or(nlohmann::json::object()), store),
            true);
        self->loading_.set(KivLoadingStatus::loaded);
      });
}

std::shared_ptr<KivNotificationToken> KivObject::observeWithBlock(Observer observer) {
  KIV_ASSERT_MAIN_QUEUE();
  auto token = tokens_.add(shared_from_this(), std::move(observer), false);
  if (unsentError_) {
    // Each new observer schedules its own snapshot, so it still gets the error if an earlier error
    // delivery has emptied the table by then.
    notifySubscribersWithError(unsentError_);
  } else if (dataStatus_ == KivDataStatus::local) {
    notifySubscribersWithError(std::nullopt);
  }
  return token;
}

// The token may sit in several queued snapshots, yet its observer runs once, as the first delivery
// invalidates it. With a local record, adding A here and then B schedules snapshots [A] and [A,
// B]; the second skips A and calls only B.
std::shared_ptr<KivNotificationToken> KivObject::observeOnceWithBlock(Observer observer) {
  auto token = tokens_.add(shared_from_this(), std::move(observer), true);
  if (unsentError_) {
    notifySubscribersWithError(unsentError_);
  } else if (dataStatus_ == KivDataStatus::local) {
    notifySubscribersWithError(std::nullopt);
  }
  return token;
}

}  // namespace kiv
