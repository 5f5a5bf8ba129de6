#ifndef KIV_LIVE_DATA_COLLECTION_H_
#define KIV_LIVE_DATA_COLLECTION_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <vector>

#include "kiv/live_data/collection_change.h"
#include "kiv/live_data/data_status.h"
#include "kiv/live_data/internal/loading_state.h"
#include "kiv/live_data/internal/observer_table.h"
#include "kiv/live_data/model_protocol.h"
#include "kiv/live_data/notification_token.h"
#include "kiv/live_data/page_type.h"
#include "kiv/platform/store/store_results.h"

namespace kiv {

class KivClient;
class KivCollectionTransactionProtocol;
class KivNetworkRequest;
class KivNetworkRequestToken;

// A live paged list: shows the transaction's live query through a window of at most
// displayableLimit() rows (20, and 20 more per accepted next or previous page), fetches
// pages as retryable requests (at most one in flight), lets the transaction write each
// page, and tells its observers of every change of the result and of the window. Page
// answers and page errors reach observers only through the changes a write makes.
// Made and used on the main queue; observer calls are always posted to it.
//
// What count() and objectAtIndex() show is the result's rows and the window as of the
// last delivery: it changes only when a delivery is made, by exactly what that delivery
// tells (its change set, or the window), however far the store has moved on meanwhile.
// The views read each row as it was when the rows were brought up to date for that
// delivery: a row that a commit not yet delivered deleted or changed still reads as it
// was, until the delivery of that commit (the result keeps the records of the rows in
// the window, and reads again only the rows a change set touches).
//
// When every row is shown and there is no next page to ask for, rows that arrive are
// shown too: the window grows with them, so that the change set that inserts them is
// what the app sees (new rows past the first page of a short list, or the oldest rows
// of a newest-first list, stay in reach).
//
// The first page always ends in a delivery: its change set, or, when its write changed
// nothing (an empty list), a delivery with no change set; a failed first page, a
// delivery with its error, which ends no observation.
//
// Lifetime: the app holds the list or a valid token of it; the page request token and
// completions go with it, so a page waiting for a connection is dropped when it goes.
class KivCollection : public std::enable_shared_from_this<KivCollection> {
 public:
  using Observer = std::function<void(const std::shared_ptr<KivCollection>& collection,
                                      const std::optional<KivCollectionChange>& change,
                                      const std::optional<Error>& error)>;
  using PageCompletion = std::function<void(const std::optional<nlohmann::json>& result,
                                            const std::optional<Error>& error)>;

  static constexpr int64_t kPageWindow = 20;

  // The list, already asking for its first page.
  static std::shared_ptr<KivCollection> initWithTransaction(
      std::shared_ptr<KivCollectionTransactionProtocol> transaction,
      std::shared_ptr<KivClient> client, KivModelTransformer modelTransformer);
  ~KivCollection();
  KivCollection(const KivCollection&) = delete;
  KivCollection& operator=(const KivCollection&) = delete;

  // Nothing is delivered at registration.
  [[nodiscard]] std::shared_ptr<KivNotificationToken> observeWithBlock(Observer observer);
  [[nodiscard]] std::shared_ptr<KivNotificationToken> observeOnceWithBlock(Observer observer);

  // The smaller of the result's row count and the window, as last delivered.
  size_t count() const;
  // A new view of row `index` of the result as last delivered; none at or beyond the
  // window (and beyond the result).
  std::shared_ptr<KivModelProtocol> objectAtIndex(size_t index) const;
  template <class View>
  std::shared_ptr<View> objectAtIndexAs(size_t index) const {
    return std::dynamic_pointer_cast<View>(objectAtIndex(index));
  }

  bool hasPrevious() const;
  bool hasNext() const;
  // Window back to 20 and the first page asked for again.
  void resetPage();
  // Only after the first page succeeded and when the transaction has such a page: the
  // window grows by 20 and the page is asked for.
  void nextPage();
  void previousPage();

  bool hasLoadedFirstPage() const { return hasLoadedFirstPage_; }
  KivDataStatus dataStatus() const { return dataStatus_; }
  KivLoadingStatus loadingStatus() const { return loading_.get(); }
  int64_t displayableLimit() const { return displayableLimit_; }
  // Sets the window and schedules a delivery with no change and no error; count() and
  // objectAtIndex() follow the new window from that delivery on.
  void setDisplayableLimit(int64_t limit);
  const std::shared_ptr<KivClient>& client() const { return client_; }
  const std::shared_ptr<KivCollectionTransactionProtocol>& transaction() const {
    return transaction_;
  }
  const StoreResults& storeResults() const { return storeResults_; }
  const std::shared_ptr<KivNetworkRequestToken>& networkRequestToken() const {
    return networkRequestToken_;
  }

  // The list's own steps.
  void setupStoreNotifiersWithResults(const StoreResults& results);
  void processRequestForPageType(KivPageType pageType);
  // Sends the request unless one is loading (then it is dropped and `completion` is
  // never called).
  void processRequestWithRequest(std::shared_ptr<KivNetworkRequest> request,
                                 PageCompletion completion);
  void notifySubscribersWithChanges(const std::optional<KivCollectionChange>& change,
                                    const std::optional<Error>& error);

 private:
  KivCollection(std::shared_ptr<KivCollectionTransactionProtocol> transaction,
                std::shared_ptr<KivClient> client, KivModelTransformer modelTransformer);
  void start();
  void pageAnswered(KivPageType pageType, const std::optional<nlohmann::json>& result,
                    const std::optional<Error>& error);
  std::shared_ptr<KivNotificationToken> addObserver(Observer observer, bool once);
  using Keys = std::shared_ptr<const StoreRowKeys>;
  // The store's call: a change set, or its first call (none).
  void resultChanged(const StoreResults& results, const std::optional<StoreChangeSet>& changes,
                     const std::optional<Error>& error);
  using Records = std::shared_ptr<const StoreKeptRows>;
  // Schedules one delivery, which shows `keys`, `records` and `limit` (each when given)
  // from then on. An error ends every observation unless `errorEnds` is false.
  void scheduleDelivery(const std::optional<KivCollectionChange>& change,
                        const std::optional<Error>& error, Keys keys, Records records,
                        std::optional<int64_t> limit, bool errorEnds = true);
  // Tells the result how many rows' records to keep: the window, and all rows while all
  // are shown and no next page can be asked for.
  void keepWindowRecords(const StoreResults& results);

  bool hasLoadedFirstPage_ = false;
  KivDataStatus dataStatus_ = KivDataStatus::notExist;
  live_internal::LoadingState loading_;
  std::shared_ptr<KivClient> client_;
  std::shared_ptr<KivCollectionTransactionProtocol> transaction_;
  std::shared_ptr<KivNetworkRequestToken> networkRequestToken_;
  StoreResults storeResults_;
  StoreNotificationToken storeNotificationToken_;
  live_internal::ObserverTable<Observer> tokens_;
  KivModelTransformer modelTransformer_;
  int64_t displayableLimit_ = kPageWindow;
  // What the observers were last told (read by count() and objectAtIndex()), and the
  // keys of the last delivery scheduled, which the next change set is against.
  Keys shownKeys_;
  Records shownRecords_;
  int64_t shownLimit_ = kPageWindow;
  Keys scheduledKeys_;
  Records scheduledRecords_;
  // Change deliveries scheduled so far: a first page whose write scheduled none is told
  // by a delivery of its own.
  uint64_t changeDeliveries_ = 0;
};

}  // namespace kiv

#endif  // KIV_LIVE_DATA_COLLECTION_H_
