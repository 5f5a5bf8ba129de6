/*
 * These tests exercise a live list of users that reads the local store through a limited window
 * and fills that store page by page from the development service. A page's transaction writes to
 * the store, and observers learn of the rows from the change this makes. A list is built with the
 * library's own transaction or with a recording one, and connecting lets its first page go out.
 * Moving the window delivers without a change set, while a store write delivers with one.
 * Deliveries are made later on the main queue, so the tests wait for them, or drain the queue
 * before checking that nothing came.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "kiv/live_data/collection.h"
#include "kiv/live_data/store_transaction.h"
#include "kiv/platform/dispatch/main_queue.h"
#include "kiv/platform/store/store.h"
#include "kiv/user/model/user.h"
#include "kiv/user/model/user_model.h"
#include "kiv/user/transactions/users_query_transaction.h"
#include "tests/support/live_test_transactions.h"
#include "tests/support/main_queue_wait.h"
#include "tests/support/user_client_fixture.h"

namespace kiv::testing {
namespace {

using nlohmann::json;

// Zero padding makes text order follow number order among names of one width: u02 comes before
// u10. From 100 on the names are wider, and u0100 sorts between u01 and u02, so tests that read
// row numbers stay below 100.
std::string nthUser(int i) {
  char id[16];
  std::snprintf(id, sizeof id, i < 100 ? "u%02d" : "u%04d", i);
  return id;
}

// Holds one list at a time; a test picks its transaction through makeList or makeRecordedList and
// normally connects afterwards.
class LiveCollectionTest : public UserClientFixture {
 protected:
  // The list goes before the client and store it was built on.
  void TearDown() override {
    list_.reset();
    UserClientFixture::TearDown();
  }

  // The display name equals the id, so a list sorted by display name is also in id order.
  void serveUsers(int n) {
    for (int i = 0; i < n; ++i)
      service_->post("/control/users", {{"userId", nthUser(i)}, {"displayName", nthUser(i)}});
  }
  // Stores from up to but not including to, in one transaction, so observers get a single change
  // for the whole range. These users have no display name until a page brings one.
  void storeLocally(int from, int to) {
    kivTransactionWithBlock(test_->store(), [&] {
      for (int i = from; i < to; ++i)
        KivUserModel::kivCreateOrUpdateInStore(test_->store(), {{"userId", nthUser(i)}});
    });
  }
  // All users by display name, through the library's own list.
  void makeList() {
    makeListWith(
        std::make_shared<KivUsersQueryTransaction>(std::nullopt, KivUserSortType::displayName));
  }
  // The same list, keeping what its transaction was told in transaction_.
  void makeRecordedList() {
    transaction_ = std::make_shared<RecordingUsersQueryTransaction>(std::nullopt,
                                                                    KivUserSortType::displayName);
    makeListWith(transaction_);
  }
  void makeListWith(std::shared_ptr<KivCollectionTransactionProtocol> transaction) {
    list_ = KivCollection::initWithTransaction(std::move(transaction), test_->client(),
                                               repository_->userTransformer());
  }
  // The list must exist already: its first page waits for the connection.
  void loadFirstPage() {
    ASSERT_TRUE(test_->connect());
    ASSERT_TRUE(waitFor([&] { return list_->hasLoadedFirstPage(); }));
  }
  // Counts the user queries that reached the service, which shows whether a dropped page request
  // was really not sent.
  size_t received() { return service_->get("/control/received?endpoint=user.query").size(); }

  std::shared_ptr<RecordingUsersQueryTransaction> transaction_;
  std::shared_ptr<KivCollection> list_;
};

TEST_F(LiveCollectionTest, AFirstPageReachesObserversOnlyThroughTheChangeItsWriteMakes) {
  storeLocally(0, 3);
  serveUsers(25);
  makeList();
  EXPECT_EQ(list_->dataStatus(), KivDataStatus::local);
  EXPECT_EQ(list_->count(), 3u);
  Deliveries seen;
  auto token = list_->observeWithBlock(seen.collectionObserver());
  ASSERT_TRUE(drainMainQueue());
  EXPECT_EQ(seen.size(), 0u);  // the window set at creation was scheduled before it

  loadFirstPage();
  ASSERT_TRUE(waitFor([&] { return seen.size() == 1; }));
  ASSERT_TRUE(seen.calls[0].change);
  EXPECT_EQ(seen.calls[0].change->insertions().size(), 17u);  // u03..u19 join u00..u02
  // The page also holds the three users stored earlier, so their rows are rewritten and not
  // inserted.
  EXPECT_EQ(seen.calls[0].change->modifications(), (std::vector<size_t>{0, 1, 2}));
  EXPECT_EQ(list_->dataStatus(), KivDataStatus::fresh);
  EXPECT_EQ(list_->loadingStatus(), KivLoadingStatus::loaded);
  EXPECT_EQ(list_->count(), 20u);
  // 25 users are served and a page holds 20, so 5 remain.
  EXPECT_TRUE(list_->hasNext());
  EXPECT_FALSE(list_->hasPrevious());
  auto user = list_->objectAtIndexAs<KivUser>(4);
  ASSERT_TRUE(user);
  EXPECT_EQ(user->userId(), "u04");
  EXPECT_NE(list_->objectAtIndex(4), list_->objectAtIndex(4));  // a new view per call
}

// nextPage acts only after a first page succeeded and while the transaction has a
// next page; a request while one is loading is dropped, but the window still grows.
TEST_F(LiveCollectionTest, NextPageFollowsTheFirstPageAndTheLoadingLock) {
  serveUsers(45);
  makeRecordedList();
  Deliveries seen;
  auto token = list_->observeWithBlock(seen.collectionObserver());

  list_->nextPage();  // before the first page: nothing at all
  ASSERT_TRUE(drainMainQueue());
  EXPECT_EQ(list_->displayableLimit(), 20);
  EXPECT_EQ(seen.size(), 0u);

  loadFirstPage();
  ASSERT_TRUE(waitFor([&] { return seen.size() == 1; }));
  // The delay keeps the page loading long enough for the second nextPage to meet the lock.
  service_->post("/control/script",
                 {{"endpoint", "user.query"}, {"mode", "delay"}, {"delayMs", 200}});
  list_->nextPage();
  EXPECT_EQ(list_->loadingStatus(), KivLoadingStatus::loading);
  list_->nextPage();  // dropped: one page is loading
  // Both calls widen the window, 20 + 20 + 20 = 60, although only one request goes out.
  EXPECT_EQ(list_->displayableLimit(), 60);
  ASSERT_TRUE(waitFor([&] { return transaction_->pagesWritten.size() == 2; }));
  ASSERT_TRUE(drainMainQueue());
  EXPECT_EQ(received(), 2u);
  EXPECT_EQ(transaction_->pagesWritten[1], KivPageType::next);
  // Two window changes (no change set), then the page's insertions.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_FALSE(seen.calls[1].change);
  EXPECT_FALSE(seen.calls[2].change);
  ASSERT_TRUE(seen.calls[3].change);
  EXPECT_EQ(seen.calls[3].change->insertions().size(), 20u);
  // The window allows 60 rows, but only two pages of 20 are stored.
  EXPECT_EQ(list_->count(), 40u);

  list_->nextPage();  // the last page
  ASSERT_TRUE(waitFor([&] { return list_->count() == 45u; }));
  ASSERT_TRUE(drainMainQueue());
  EXPECT_FALSE(list_->hasNext());
  const size_t before = seen.size();
  list_->nextPage();  // no next page: nothing at all
  ASSERT_TRUE(drainMainQueue());
  EXPECT_EQ(seen.size(), before);
  // The third page took the window from 60 to 80; the call without a next page leaves it there.
  EXPECT_EQ(list_->displayableLimit(), 80);
}

TEST_F(LiveCollectionTest, ResetWhileLoadingDropsTheFirstPageAndDisablesPaging) {
  serveUsers(45);
  makeRecordedList();
  loadFirstPage();
  service_->post("/control/script",
                 {{"endpoint", "user.query"}, {"mode", "delay"}, {"delayMs", 200}});
  list_->nextPage();
  list_->resetPage();  // dropped: the next page is loading
  // The reset takes hold locally even though its request is dropped: the window falls from 40 back
  // to 20 and the first page counts as not loaded.
  EXPECT_EQ(list_->displayableLimit(), 20);
  EXPECT_FALSE(list_->hasLoadedFirstPage());
  // The page already under way is still written to the store.
  ASSERT_TRUE(waitFor([&] { return transaction_->pagesWritten.size() == 2; }));
  // With no first page loaded, neither direction sends anything or moves the window.
  list_->nextPage();
  list_->previousPage();
  ASSERT_TRUE(drainMainQueue());
  EXPECT_EQ(received(), 2u);
  EXPECT_EQ(list_->displayableLimit(), 20);

  // Nothing is loading now, so this reset does send, as the third request.
  list_->resetPage();
  ASSERT_TRUE(waitFor([&] { return list_->hasLoadedFirstPage(); }));
  EXPECT_EQ(received(), 3u);
}

TEST_F(LiveCollectionTest, APageErrorIsToldToTheTransactionOnly) {
  storeLocally(0, 2);
  // Scripted before connecting, because the first page goes out with the connection.
  service_->post("/control/script", {{"endpoint", "user.query"}, {"mode", "error"}, {"code", 500}});
  makeRecordedList();
  Deliveries seen;
  auto token = list_->observeWithBlock(seen.collectionObserver());
  ASSERT_TRUE(test_->connect());
  ASSERT_TRUE(waitFor([&] { return transaction_->errors.size() == 1; }));
  ASSERT_TRUE(drainMainQueue());
  EXPECT_EQ(transaction_->errors[0].first, KivPageType::first);
  EXPECT_EQ(transaction_->errors[0].second.code, 500);
  // The list's observers hear nothing of the error, and their token stays valid.
  EXPECT_EQ(seen.size(), 0u);
  EXPECT_FALSE(token->invalid());
  EXPECT_EQ(list_->loadingStatus(), KivLoadingStatus::notLoading);
  EXPECT_FALSE(list_->hasLoadedFirstPage());
  EXPECT_EQ(list_->dataStatus(), KivDataStatus::local);
  // The rows stored earlier stay readable after the failed page.
  EXPECT_EQ(list_->count(), 2u);
}

TEST_F(LiveCollectionTest, TheWindowBoundsReadsButNotTheChangeNumbers) {
  storeLocally(0, 30);
  makeList();
  EXPECT_EQ(list_->count(), 20u);
  EXPECT_TRUE(list_->objectAtIndex(19));
  // Row 20 exists in the store, but it lies outside the window of rows 0 to 19.
  EXPECT_FALSE(list_->objectAtIndex(20));
  Deliveries seen;
  auto token = list_->observeWithBlock(seen.collectionObserver());
  storeLocally(30, 31);  // sorts last: row 30 of the whole result
  ASSERT_TRUE(waitFor([&] { return seen.size() == 1; }));
  ASSERT_TRUE(seen.calls[0].change);
  // Change numbers refer to the whole result, so an observer can be told of a row it cannot read
  // yet.
  EXPECT_EQ(seen.calls[0].change->insertions(), (std::vector<size_t>{30}));
  EXPECT_EQ(list_->count(), 20u);
  list_->setDisplayableLimit(40);
  EXPECT_EQ(list_->displayableLimit(), 40);
  EXPECT_EQ(list_->count(), 20u);  // until the window's delivery is made
  ASSERT_TRUE(waitFor([&] { return seen.size() == 2; }));
  EXPECT_FALSE(seen.calls[1].change);
  // The window now allows 40 rows and 31 are stored, so all of them show and index 31 is past the
  // end.
  EXPECT_EQ(list_->count(), 31u);
  EXPECT_FALSE(list_->objectAtIndex(31));
}

// An app applies each change set to the rows it showed before (a table view's batch
// update). However far background commits have moved the store on, every delivery
// must show the rows of the one before with its own change set applied.
TEST_F(LiveCollectionTest, EveryDeliveryShowsTheRowsBeforeItWithItsChangeSetApplied) {
  constexpr int kStored = 1000;
  constexpr int kInserted = 300;
  // Stored users take the even names, inserted ones the odd: inserts land everywhere.
  auto user = [](int n) { return json{{"userId", nthUser(n)}, {"displayName", nthUser(n)}}; };
  kivTransactionWithBlock(test_->store(), [&] {
    for (int i = 0; i < kStored; ++i)
      KivUserModel::kivCreateOrUpdateInStore(test_->store(), user(2 * i));
  });
  makeList();
  // 1048576 is far above the 1300 rows reached at the end, so every row can be read and change
  // numbers match what rows() returns.
  list_->setDisplayableLimit(1 << 20);  // the whole result
  // The window's own delivery has no change set. It must be over before the observer is added, as
  // the observer requires one each time.
  ASSERT_TRUE(drainMainQueue());
  auto rows = [&] {
    std::vector<std::string> ids;
    for (size_t i = 0; i < list_->count(); ++i) {
      auto view = list_->objectAtIndexAs<KivUser>(i);
      // Two different marks keep a missing row apart from a row without an id.
      ids.push_back(view ? view->userId().value_or("?") : "none");
    }
    return ids;
  };
  // The starting point for the replay; each delivery is checked against the rows kept here and
  // then replaces them.
  std::vector<std::string> shown = rows();
  ASSERT_EQ(shown.size(), static_cast<size_t>(kStored));

  int deliveries = 0, disagreed = 0;
  auto token = list_->observeWithBlock([&](const std::shared_ptr<KivCollection>&,
                                           const std::optional<KivCollectionChange>& change,
                                           const std::optional<Error>& error) {
    EXPECT_FALSE(error);
    ++deliveries;
    std::vector<std::string> now = rows();
    ASSERT_TRUE(change);
    // The rows before, less the deletions (old rows), plus the insertions (new rows).
    std::vector<std::string> expected = shown;
    std::vector<size_t> deletions = change->deletions();
    // Highest row first, so that an erase does not shift the ones still to come: with rows 2 and
    // 5, removing 5 leaves 2 where it was.
    std::sort(deletions.rbegin(), deletions.rend());
    for (size_t row : deletions) {
      if (row < expected.size()) expected.erase(expected.begin() + row);
    }
    std::vector<size_t> insertions = change->insertions();
    // Lowest row first, because these are positions in the new list: each is right once the
    // smaller ones are in place.
    std::sort(insertions.begin(), insertions.end());
    for (size_t row : insertions) {
      // A row out of range is skipped and not applied; the lists then differ and the delivery is
      // counted below.
      if (row <= expected.size() && row < now.size())
        expected.insert(expected.begin() + row, now[row]);
    }
    // Counted and not failed on the spot, so the final message can say how many deliveries
    // disagreed.
    if (expected != now) ++disagreed;
    shown = std::move(now);
  });
  int written = 0;
  for (int i = 0; i < kInserted; ++i) {
    // 7 and 1000 share no factor, so the 300 values of 7 * i % 1000 are all different. They give
    // odd names spread over the range: i = 0 gives 1, i = 1 gives 15, i = 143 gives 3.
    test_->client()->kivAsyncBackgroundStoreTransaction(
        [&written, record = user(2 * (7 * i % kStored) + 1)](Store* store) {
          ASSERT_TRUE(store);
          kivTransactionWithBlock(*store,
                                  [&] { KivUserModel::kivCreateOrUpdateInStore(*store, record); });
          // The counter is raised on the main queue, where the test reads it, so it needs no lock.
          MainQueue::shared().async([&written] { ++written; });
        });
  }
  // Both conditions are needed: the writes may all be done while the last deliveries are still to
  // come. The callbacks also refer to locals of this test, so it must not end early.
  ASSERT_TRUE(
      waitFor([&] { return written == kInserted && shown.size() == size_t{kStored + kInserted}; },
              std::chrono::seconds(60)));
  // Commits may be merged into one delivery, so the number is not compared with the 300 writes.
  EXPECT_GT(deliveries, 0);
  EXPECT_EQ(disagreed, 0) << "of " << deliveries << " deliveries";
  EXPECT_EQ(shown, rows());
}

TEST_F(LiveCollectionTest, ObserveOnceAndReleasedTokens) {
  makeList();
  Deliveries once, released, kept;
  auto a = list_->observeOnceWithBlock(once.collectionObserver());
  auto b = list_->observeWithBlock(released.collectionObserver());
  auto c = list_->observeWithBlock(kept.collectionObserver());
  // Released before anything was delivered; the observation ends with its token.
  b.reset();
  list_->setDisplayableLimit(40);  // a window change ends the once-token
  storeLocally(0, 1);
  // One delivery for the wider window and one for the stored user.
  ASSERT_TRUE(waitFor([&] { return kept.size() == 2; }));
  ASSERT_TRUE(drainMainQueue());
  // Only the window change arrived, without a change set; the store write came after the token had
  // ended.
  EXPECT_EQ(once.size(), 1u);
  EXPECT_FALSE(once.calls[0].change);
  EXPECT_TRUE(a->invalid());
  EXPECT_EQ(released.size(), 0u);
  EXPECT_TRUE(kept.calls[1].change);
}

TEST_F(LiveCollectionTest, APageStillQueuedWhenTheListIsReleasedIsNeverSent) {
  makeList();
  std::weak_ptr<KivCollection> weak = list_;
  list_.reset();
  ASSERT_TRUE(drainMainQueue());  // the window delivery posted at creation holds it until it runs
  EXPECT_TRUE(weak.expired());
  ASSERT_TRUE(test_->connect());
  // Its loaded first page proves that queued requests have gone out, so one request in all means
  // the released list sent none.
  makeList();  // the probe
  ASSERT_TRUE(waitFor([&] { return list_->hasLoadedFirstPage(); }));
  EXPECT_EQ(received(), 1u);
}

}  // namespace
}  // namespace kiv::testing
