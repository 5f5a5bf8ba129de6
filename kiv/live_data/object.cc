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
  if (transaction_->isMadeByUser() && client_->currentUserId().value_or("").empty()) {
    // Nothing is written or sent for nobody, and nothing waits to go out as the next user.
    unsentError_ = kivErrorWithCode(KivErrorCode::invalidInput);
    notifySubscribersWithError(unsentError_);
    return;
  }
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
  send(std::move(request));
}

namespace {

// Ends one kept call of a live object when the coordinator lets go of the call's
// completion: after the answer, or when a logout drops the queued request without one.
// Posted, so that the object is freed on the main queue and never inside the
// coordinator's own step.
class EndWhenDropped {
 public:
  explicit EndWhenDropped(std::function<void()> end) : end_(std::move(end)) {}
  EndWhenDropped(const EndWhenDropped&) = delete;
  EndWhenDropped& operator=(const EndWhenDropped&) = delete;
  ~EndWhenDropped() { MainQueue::shared().async(std::move(end_)); }

 private:
  std::function<void()> end_;
};

}  // namespace

void KivObject::send(std::shared_ptr<KivNetworkRequest> request) {
  std::weak_ptr<KivObject> weakSelf = weak_from_this();
  std::shared_ptr<void> kept;
  if (transaction_->isMadeByUser()) {
    keepAlive_.begin(shared_from_this());
    kept = std::make_shared<EndWhenDropped>([weakSelf] {
      if (auto self = weakSelf.lock()) self->keepAlive_.end();
    });
  }
  networkRequestToken_ = client_->coordinator()->beginRetryableRequest(
      std::move(request), [weakSelf, kept](const std::shared_ptr<KivNetworkRequest>&,
                                           const std::optional<nlohmann::json>& result,
                                           const std::optional<Error>& error) {
        if (auto self = weakSelf.lock()) self->answered(result, error);
      });
}

void KivObject::answered(const std::optional<nlohmann::json>& result,
                         const std::optional<Error>& error) {
  Store& store = *client_->dataStore();
  std::shared_ptr<KivStoreModel> model;
  if (error) {
    transaction_->processError(*error, store);
  } else {
    model = transaction_->processResult(result.value_or(nlohmann::json::object()), store);
  }
  if (auto next = transaction_->followUpRequest()) return send(std::move(next));
  std::optional<Error> failed = error ? error : transaction_->errorOfResult();
  if (failed) {
    loading_.set(KivLoadingStatus::notLoading);
    notifySubscribersWithError(failed);
    return;
  }
  setupStoreWithModel(model, true);
  loading_.set(KivLoadingStatus::loaded);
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
