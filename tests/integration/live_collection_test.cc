#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <random>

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

// A failed first page reaches the transaction, and the observers with its error (an app
// would otherwise wait for it for good); the observation and the rows shown stay.
TEST_F(LiveCollectionTest, AFirstPageErrorIsToldToTheTransactionAndTheObservers) {
  storeLocally(0, 2);
  service_->post("/control/script", {{"endpoint", "user.query"}, {"mode", "error"}, {"code", 500}});
  makeRecordedList();
  Deliveries seen;
  auto token = list_->observeWithBlock(seen.collectionObserver());
  ASSERT_TRUE(test_->connect());
  ASSERT_TRUE(waitFor([&] { return transaction_->errors.size() == 1; }));
  ASSERT_TRUE(drainMainQueue());
  EXPECT_EQ(transaction_->errors[0].first, KivPageType::first);
  EXPECT_EQ(transaction_->errors[0].second.code, 500);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_FALSE(seen.calls[0].change);
  ASSERT_TRUE(seen.calls[0].error);
  EXPECT_EQ(seen.calls[0].error->code, 500);
  EXPECT_FALSE(token->invalid());
  EXPECT_EQ(list_->loadingStatus(), KivLoadingStatus::notLoading);
  EXPECT_FALSE(list_->hasLoadedFirstPage());
  EXPECT_EQ(list_->dataStatus(), KivDataStatus::local);
  EXPECT_EQ(list_->count(), 2u);
}

// The change sets are the window's own: a row past it tells nothing, a row that leaves
// a full window lets the next one slide in (an insertion at its end), and a larger window
// shows its new rows by a delivery of its own.
TEST_F(LiveCollectionTest, ChangeSetsTellWhatTheWindowShows) {
  storeLocally(0, 30);
  makeList();
  EXPECT_EQ(list_->count(), 20u);
  EXPECT_TRUE(list_->objectAtIndex(19));
  EXPECT_FALSE(list_->objectAtIndex(20));
  Deliveries seen;
  auto token = list_->observeWithBlock(seen.collectionObserver());
  storeLocally(30, 31);  // sorts last: past the window
  kivTransactionWithBlock(test_->store(), [&] {
    test_->store().deleteObject(
        *test_->store().objectForPrimaryKey<KivUserModel>(StoreValue(nthUser(0))));
  });
  ASSERT_TRUE(waitFor([&] { return seen.size() == 1; }));
  ASSERT_TRUE(seen.calls[0].change);
  EXPECT_EQ(seen.calls[0].change->deletions(), (std::vector<size_t>{0}));
  EXPECT_EQ(seen.calls[0].change->insertions(), (std::vector<size_t>{19}));
  EXPECT_EQ(list_->count(), 20u);
  EXPECT_EQ(list_->objectAtIndexAs<KivUser>(19)->userId(), nthUser(20));
  list_->setDisplayableLimit(40);
  EXPECT_EQ(list_->displayableLimit(), 40);
  EXPECT_EQ(list_->count(), 20u);  // until the window's delivery is made
  ASSERT_TRUE(waitFor([&] { return seen.size() == 2; }));
  EXPECT_FALSE(seen.calls[1].change);
  EXPECT_EQ(list_->count(), 30u);
  EXPECT_EQ(list_->objectAtIndexAs<KivUser>(29)->userId(), nthUser(30));
  EXPECT_FALSE(list_->objectAtIndex(30));
}

// An app applies each change set to the rows it showed before (a table view's batch
// update) and reads the rows it shows. However far background commits of every kind
// (inserts, deletions, renames that move a row) have moved the store on, every delivery
// must show the rows of the one before with its own change set applied, and every row
// as it was at one commit, the same for all rows, never earlier than the last one shown.
TEST_F(LiveCollectionTest, EveryDeliveryShowsTheRowsBeforeItWithItsChangeSetAppliedAsOfOneCommit) {
  constexpr int kStored = 1000;
  constexpr int kCommits = 300;
  using Row = std::pair<std::string, std::string>;  // userId, displayName
  // Stored users take the even names, inserted ones the odd: inserts land everywhere.
  auto user = [](int n) { return json{{"userId", nthUser(n)}, {"displayName", nthUser(n)}}; };
  kivTransactionWithBlock(test_->store(), [&] {
    for (int i = 0; i < kStored; ++i)
      KivUserModel::kivCreateOrUpdateInStore(test_->store(), user(2 * i));
  });
  makeList();
  list_->setDisplayableLimit(1 << 20);  // the whole result
  ASSERT_TRUE(drainMainQueue());
  auto rowsOf = [](size_t count, const std::function<std::shared_ptr<KivUser>(size_t)>& at) {
    std::vector<Row> rows;
    for (size_t i = 0; i < count; ++i) {
      auto view = at(i);
      rows.emplace_back(view ? view->userId().value_or("none") : "no view",
                        view ? view->displayName().value_or("none") : "");
    }
    return rows;
  };
  auto shownRows = [&] {
    return rowsOf(list_->count(), [&](size_t i) { return list_->objectAtIndexAs<KivUser>(i); });
  };
  auto idsOf = [](const std::vector<Row>& rows) {
    std::vector<std::string> ids;
    for (const auto& row : rows) ids.push_back(row.first);
    return ids;
  };
  std::vector<Row> shown = shownRows();
  ASSERT_EQ(shown.size(), static_cast<size_t>(kStored));

  // The commits, each an insert, a deletion or a rename (which moves the row), and the
  // list's rows after each: names are unique, so the order is the names'.
  struct Commit {
    int kind;  // 0 insert, 1 delete, 2 rename
    std::string userId, name;
  };
  std::vector<Commit> commits;
  std::vector<std::vector<Row>> states = {shown};
  std::map<std::string, std::string> nameOf;  // userId -> displayName
  for (const auto& [id, name] : shown) nameOf[id] = name;
  std::mt19937 random(5);
  for (int i = 0; i < kCommits; ++i) {
    Commit commit{static_cast<int>(random() % 3), nthUser(2 * static_cast<int>(random() % kStored)),
                  "r" + std::to_string(1000 + i)};
    if (commit.kind == 0 || !nameOf.count(commit.userId)) {
      commit.kind = 0;
      commit.userId = nthUser(2 * (7 * i % kStored) + 1);
      commit.name = commit.userId;
    }
    if (commit.kind == 1) {
      nameOf.erase(commit.userId);
    } else {
      nameOf[commit.userId] = commit.name;
    }
    std::vector<Row> rows;
    for (const auto& [id, name] : nameOf) rows.emplace_back(id, name);
    std::sort(rows.begin(), rows.end(),
              [](const Row& a, const Row& b) { return a.second < b.second; });
    states.push_back(std::move(rows));
    commits.push_back(std::move(commit));
  }

  std::vector<std::vector<Row>> delivered;
  int deliveries = 0, disagreed = 0;
  auto token = list_->observeWithBlock([&](const std::shared_ptr<KivCollection>&,
                                           const std::optional<KivCollectionChange>& change,
                                           const std::optional<Error>& error) {
    EXPECT_FALSE(error);
    ++deliveries;
    std::vector<Row> now = shownRows();
    ASSERT_TRUE(change);
    if (withChangeApplied(idsOf(shown), *change, idsOf(now)) != idsOf(now)) ++disagreed;
    delivered.push_back(now);
    shown = std::move(now);
  });
  // Between deliveries the app reads the list too (a redraw): it must show what the last
  // delivery told, however many commits have landed since.
  bool writing = true;
  int reads = 0, changedBetween = 0;
  std::function<void()> redraw = [&] {
    if (!writing) return;
    ++reads;
    if (shownRows() != shown) ++changedBetween;
    MainQueue::shared().async([&redraw] { redraw(); });
  };
  MainQueue::shared().async([&redraw] { redraw(); });
  int written = 0;
  for (const Commit& commit : commits) {
    test_->client()->kivAsyncBackgroundStoreTransaction([&written, commit](Store* store) {
      ASSERT_TRUE(store);
      kivTransactionWithBlock(*store, [&] {
        if (commit.kind == 1) {
          store->deleteObject(
              *store->objectForPrimaryKey<KivUserModel>(StoreValue(commit.userId)));
        } else {
          KivUserModel::kivCreateOrUpdateInStore(
              *store, {{"userId", commit.userId}, {"displayName", commit.name}});
        }
      });
      MainQueue::shared().async([&written] { ++written; });
    });
  }
  const bool finished = waitFor([&] { return written == kCommits && shown == states.back(); },
                                std::chrono::seconds(60));
  writing = false;
  ASSERT_TRUE(drainMainQueue());
  ASSERT_TRUE(finished);
  EXPECT_GT(deliveries, 0);
  EXPECT_EQ(disagreed, 0) << "of " << deliveries << " deliveries";
  EXPECT_EQ(changedBetween, 0) << "of " << reads << " reads between deliveries";
  size_t at = 0;
  for (size_t d = 0; d < delivered.size(); ++d) {
    while (at < states.size() && states[at] != delivered[d]) ++at;
    ASSERT_LT(at, states.size()) << "delivery " << d << " of " << delivered.size()
                                 << " shows the rows of no commit, or of one before the last";
  }
}

// A view an app keeps follows its row delivery by delivery (even as the row moves), and
// reads the store itself once the list is gone.
TEST_F(LiveCollectionTest, AKeptViewFollowsItsRowByDeliveriesAndTheStoreOnceTheListIsGone) {
  storeLocally(0, 3);
  makeList();
  auto view = list_->objectAtIndexAs<KivUser>(1);
  ASSERT_TRUE(view);
  Deliveries seen;
  auto token = list_->observeWithBlock(seen.collectionObserver());
  auto rename = [&](const char* name) {
    kivTransactionWithBlock(test_->store(), [&] {
      KivUserModel::kivCreateOrUpdateInStore(test_->store(),
                                             {{"userId", "u01"}, {"displayName", name}});
    });
  };
  rename("zz");  // sorts last now
  EXPECT_EQ(view->displayName(), std::nullopt);  // as the list was last delivered
  ASSERT_TRUE(waitFor([&] { return seen.size() == 1; }));
  EXPECT_EQ(view->displayName(), "zz");
  EXPECT_EQ(list_->objectAtIndexAs<KivUser>(2)->displayName(), "zz");

  token.reset();
  list_.reset();
  ASSERT_TRUE(drainMainQueue());
  rename("yy");
  EXPECT_EQ(view->displayName(), "yy");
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
