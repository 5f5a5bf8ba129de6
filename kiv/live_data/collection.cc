#include "kiv/live_data/collection.h"

#include <algorithm>

#include "kiv/client/client.h"
#include "kiv/client/error_code.h"
#include "kiv/live_data/collection_transaction_protocol.h"
#include "kiv/live_data/store_model.h"
#include "kiv/network/coordinator/network_coordinator.h"
#include "kiv/platform/dispatch/main_queue.h"
#include "kiv/platform/store/store.h"

namespace kiv {

std::shared_ptr<KivCollection> KivCollection::initWithTransaction(
    std::shared_ptr<KivCollectionTransactionProtocol> transaction,
    std::shared_ptr<KivClient> client, KivModelTransformer modelTransformer) {
  KIV_ASSERT_MAIN_QUEUE();
  std::shared_ptr<KivCollection> collection(
      new KivCollection(std::move(transaction), std::move(client), std::move(modelTransformer)));
  // Runs after construction because it takes weak and shared pointers to the list, which exist
  // only once a shared_ptr owns it.
  collection->start();
  return collection;
}

KivCollection::KivCollection(std::shared_ptr<KivCollectionTransactionProtocol> transaction,
                             std::shared_ptr<KivClient> client,
                             KivModelTransformer modelTransformer)
    : client_(std::move(client)),
      transaction_(std::move(transaction)),
      modelTransformer_(std::move(modelTransformer)) {}

KivCollection::~KivCollection() = default;

// The order matters: the keys must be set before the data status reads them, and the store is
// observed before the first page is requested, so that the page's rows arrive as a change. Without
// a transaction, client or store the keys stay null and count() is 0.
void KivCollection::start() {
  if (!transaction_ || !client_ || !client_->dataStore()) return;
  storeResults_ = transaction_->queryFromStore(*client_->dataStore());
  setupStoreNotifiersWithResults(storeResults_);
  dataStatus_ = !shownKeys_->empty() ? KivDataStatus::local : KivDataStatus::notExist;
  resetPage();
}

void KivCollection::setupStoreNotifiersWithResults(const StoreResults& results) {
  if (results.isValid()) {
    keepWindowRecords(results);
    std::weak_ptr<KivCollection> weakSelf = weak_from_this();
    storeNotificationToken_ = results.observe(
        [weakSelf](const StoreResults& results, const std::optional<StoreChangeSet>& changes,
                   const std::optional<Error>& error) {
          if (auto self = weakSelf.lock()) self->resultChanged(results, changes, error);
        });
  }
  // The rows as of the registration: the store's change sets are against them.
  shownKeys_ = results.sharedKeys();
  shownRecords_ = results.keptRecords();
  scheduledKeys_ = shownKeys_;
  scheduledRecords_ = shownRecords_;
}

void KivCollection::keepWindowRecords(const StoreResults& results) {
  // The result holds the window's rows alone: a list costs what it shows.
  results.keepRecords(static_cast<size_t>(std::max<int64_t>(displayableLimit_, 0)), !hasNext(),
                      true);
}

void KivCollection::resultChanged(const StoreResults& results,
                                  const std::optional<StoreChangeSet>& changes,
                                  const std::optional<Error>& error) {
  // The store moves its keys on when it calls; a delivery shows them only when it runs.
  // The store edits a copy of a list someone holds, so the one handed over stays as it is.
  Keys keys = results.sharedKeys();
  if (!changes && error) {
    // A refresh that failed: what the list shows may no longer be the store's.
    scheduleDelivery(std::nullopt, kivErrorWithCode(error->code), std::move(keys),
                     results.keptRecords(), std::nullopt);
    return;
  }
  Records records = results.keptRecords();
  // Every row was shown and no page can bring more: the window grew with the rows.
  std::optional<int64_t> limit;
  if (static_cast<int64_t>(records->size()) > displayableLimit_) {
    displayableLimit_ = static_cast<int64_t>(records->size());
    limit = displayableLimit_;
  }
  if (!changes) {
    // The first call tells the observers nothing, unless commits made after the
    // registration were folded into it: then the rows are delivered afresh, with no
    // change set, or later change sets would not fit what the list shows.
    if ((keys != scheduledKeys_ && *keys != *scheduledKeys_) || records != scheduledRecords_)
      scheduleDelivery(std::nullopt, std::nullopt, std::move(keys), std::move(records), limit);
    return;
  }
  scheduleDelivery(KivCollectionChange(*changes),
                   error ? std::optional<Error>(kivErrorWithCode(error->code)) : std::nullopt,
                   std::move(keys), std::move(records), limit);
}

void KivCollection::setDisplayableLimit(int64_t limit) {
  displayableLimit_ = limit;
  // The result's rows follow the window (it holds the window's rows alone).
  if (storeResults_.isValid()) keepWindowRecords(storeResults_);
  scheduleDelivery(
      std::nullopt, std::nullopt, storeResults_.isValid() ? storeResults_.sharedKeys() : nullptr,
      storeResults_.isValid() ? storeResults_.keptRecords() : nullptr, displayableLimit_);
}

size_t KivCollection::count() const {
  // A limit of zero or less must stop here, since a negative one cast to size_t would become huge.
  // With 35 rows, a window of 20 gives 20 and one of 40 gives 35.
  if (!shownKeys_ || shownLimit_ <= 0) return 0;
  return std::min(shownKeys_->size(), static_cast<size_t>(shownLimit_));
}

std::shared_ptr<KivModelProtocol> KivCollection::objectAtIndex(size_t index) const {
  if (index >= count() || !modelTransformer_) return nullptr;
  // The row as of the delivery shown; a row past the records kept is read as it is now.
  std::shared_ptr<StoreObject> record = shownRecords_ && index < shownRecords_->size()
                                            ? shownRecords_->at(index)
                                            : storeResults_.objectForKey((*shownKeys_)[index]);
  auto model = std::dynamic_pointer_cast<KivStoreModel>(std::move(record));
  if (!model) return nullptr;
  return modelTransformer_(model);
}

bool KivCollection::hasPrevious() const { return transaction_ && transaction_->hasPrevious(); }
bool KivCollection::hasNext() const { return transaction_ && transaction_->hasNext(); }

void KivCollection::resetPage() {
  KIV_ASSERT_MAIN_QUEUE();
  // Blocks nextPage() and previousPage() until a first page has been processed again.
  hasLoadedFirstPage_ = false;
  setDisplayableLimit(kPageWindow);
  if (!transaction_) return;
  std::weak_ptr<KivCollection> weakSelf = weak_from_this();
  processRequestWithRequest(
      transaction_->requestForPageType(KivPageType::first),
      [weakSelf](const std::optional<nlohmann::json>& result, const std::optional<Error>& error) {
        if (auto self = weakSelf.lock()) self->pageAnswered(KivPageType::first, result, error);
      });
}

void KivCollection::nextPage() {
  KIV_ASSERT_MAIN_QUEUE();
  if (!hasLoadedFirstPage_ || !hasNext()) return;
  // The window grows before the request is made, so that the rows the page brings have room when
  // their change is delivered: 20, then 40, then 60.
  setDisplayableLimit(displayableLimit_ + kPageWindow);
  processRequestForPageType(KivPageType::next);
}

void KivCollection::previousPage() {
  KIV_ASSERT_MAIN_QUEUE();
  if (!hasLoadedFirstPage_ || !hasPrevious()) return;
  // The window is counted from the first row, so it grows for previous pages just as for next
  // ones.
  setDisplayableLimit(displayableLimit_ + kPageWindow);
  processRequestForPageType(KivPageType::previous);
}

void KivCollection::processRequestForPageType(KivPageType pageType) {
  if (!transaction_) return;
  std::weak_ptr<KivCollection> weakSelf = weak_from_this();
  processRequestWithRequest(transaction_->requestForPageType(pageType),
                            [weakSelf, pageType](const std::optional<nlohmann::json>& result,
                                                 const std::optional<Error>& error) {
                              if (auto self = weakSelf.lock())
                                self->pageAnswered(pageType, result, error);
                            });
}

void KivCollection::pageAnswered(KivPageType pageType, const std::optional<nlohmann::json>& result,
                                 const std::optional<Error>& error) {
  Store& store = *client_->dataStore();
  if (error) {
    transaction_->processError(*error, pageType, store);
    if (pageType == KivPageType::first) {
      hasLoadedFirstPage_ = false;
      // The rows shown stay, and so do the observations: a new first page may follow.
      scheduleDelivery(std::nullopt, error, nullptr, nullptr, std::nullopt, false);
    }
    return;
  }
  // A page that could not be stored leaves the list showing rows the service no longer
  // vouches for: its observers are told, as for a failed refresh. The failure still
  // reaches the store's own receiver too.
  struct FirstFailure : AsyncErrorSender {
    std::shared_ptr<AsyncErrorSender> next;
    std::optional<Error> failure;
    void sendAsyncError(const Error& error) override {
      if (!failure) failure = error;
      if (next) next->sendAsyncError(error);
    }
  };
  auto failures = std::make_shared<FirstFailure>();
  failures->next = store.errorDelegate();
  store.setErrorDelegate(failures);
  const uint64_t changesBefore = changeDeliveries_;
  transaction_->processResult(result.value_or(nlohmann::json::object()), pageType, store);
  store.setErrorDelegate(failures->next);
  if (failures->failure) {
    notifySubscribersWithChanges(std::nullopt, kivErrorWithCode(failures->failure->code));
    return;
  }
  if (storeResults_.isValid())
    keepWindowRecords(storeResults_);  // a next page may have come or gone
  if (pageType != KivPageType::first) return;
  hasLoadedFirstPage_ = true;
  // The refresh of the page's write was posted as it committed, so it has run when this
  // does: a page that changed nothing (an empty list) is told by a delivery of its own.
  std::weak_ptr<KivCollection> weakSelf = weak_from_this();
  MainQueue::shared().async([weakSelf, changesBefore] {
    auto self = weakSelf.lock();
    if (self && self->changeDeliveries_ == changesBefore)
      self->scheduleDelivery(std::nullopt, std::nullopt, nullptr, nullptr, std::nullopt);
  });
}

void KivCollection::processRequestWithRequest(std::shared_ptr<KivNetworkRequest> request,
                                              PageCompletion completion) {
  auto coordinator = client_ ? client_->coordinator() : nullptr;
  // Checked before loading begins, because without a request no answer would come to end the
  // loading state.
  if (!request || !coordinator) return;
  if (!loading_.beginLoading()) return;
  std::weak_ptr<KivCollection> weakSelf = weak_from_this();
  networkRequestToken_ = coordinator->beginRetryableRequest(
      std::move(request),
      [weakSelf, completion = std::move(completion)](const std::shared_ptr<KivNetworkRequest>&,
                                                     const std::optional<nlohmann::json>& result,
                                                     const std::optional<Error>& error) {
        auto self = weakSelf.lock();
        if (!self) return;
        if (error) {
          // Loading ends before the completion here, so error handling finds the list free for
          // another request. On success it ends after the completion, when the page has been
          // processed. An error leaves the data status unchanged.
          self->loading_.set(KivLoadingStatus::notLoading);
          if (completion) completion(std::nullopt, error);
          return;
        }
        if (completion) completion(result, std::nullopt);
        self->loading_.set(KivLoadingStatus::loaded);
        self->dataStatus_ = KivDataStatus::fresh;
      });
}

void KivCollection::notifySubscribersWithChanges(const std::optional<KivCollectionChange>& change,
                                                 const std::optional<Error>& error) {
  scheduleDelivery(change, error, nullptr, nullptr, std::nullopt);
}

void KivCollection::scheduleDelivery(const std::optional<KivCollectionChange>& change,
                                     const std::optional<Error>& error, Keys keys, Records records,
                                     std::optional<int64_t> limit, bool errorEnds) {
  if (keys) scheduledKeys_ = keys;
  if (records) scheduledRecords_ = records;
  if (change) ++changeDeliveries_;
  const bool ends = error.has_value() && errorEnds;
  auto copy = tokens_.snapshot();
  auto self = shared_from_this();
  MainQueue::shared().async([self, copy = std::move(copy), change, error, keys = std::move(keys),
                             records = std::move(records), limit, ends] {
    if (keys) self->shownKeys_ = keys;
    if (records) {
      records->show();
      self->shownRecords_ = records;
    }
    if (limit) self->shownLimit_ = *limit;
    // An observer that reads its token inside the call already sees the error's end.
    decltype(self->tokens_)::deliver(
        copy, ends, true, [&](const Observer& observer) { observer(self, change, error); });
    if (ends) self->tokens_.clear();
  });
}

std::shared_ptr<KivNotificationToken> KivCollection::addObserver(Observer observer, bool once) {
  return tokens_.add(shared_from_this(), std::move(observer), once);
}

std::shared_ptr<KivNotificationToken> KivCollection::observeWithBlock(Observer observer) {
  KIV_ASSERT_MAIN_QUEUE();
  return addObserver(std::move(observer), false);
}

std::shared_ptr<KivNotificationToken> KivCollection::observeOnceWithBlock(Observer observer) {
  return addObserver(std::move(observer), true);
}

}  // namespace kiv
