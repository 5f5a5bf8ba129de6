/*
 * Exercises importing dictionaries into records, reporting failed writes and writing from a
 * background queue, against SQLite files in temporary directories. A small record class is the
 * subject of the imports, which run inside kivTransactionWithBlock. In the queue tests the test's
 * own store observes the records while the writer changes them through another handle on the same
 * path, so commits, change sets and completions have to cross from the writer's queue to the main
 * queue. Those tests wait by running the main queue until a condition on the collected results
 * holds.
 */
#include "kiv/live_data/store_model.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <thread>

#include "kiv/kiv_queue.h"
#include "kiv/live_data/background_store_writer.h"
#include "kiv/live_data/store_transaction.h"
#include "kiv/platform/dispatch/main_queue.h"
#include "kiv/platform/store/store_test_records.h"

namespace kiv {
namespace {

using namespace std::chrono_literals;

// Gets _lastFetchTime from its base: the schema holds that property though the builder calls below
// do not list it.
class TestChannelModel : public StoreRecord<TestChannelModel, KivStoreModel> {
 public:
  static const StoreObjectSchema& storeSchema() {
    // Built on the first call and never deleted, so a reference to it stays valid until the
    // process ends. C++ initializes a local static once even when the test's thread and the
    // writer's queue ask at the same time.
    static const StoreObjectSchema& schema =
        *new StoreObjectSchema(schemaBuilder("TestChannelModel")
                                   .string("channelId")
                                   .primaryKey("channelId")
                                   .string("displayName")
                                   .optional()
                                   .int64("memberCount")
                                   .build<TestChannelModel>());
    return schema;
  }
  std::optional<std::string> displayName() const {
    return optionalStringValue(index("displayName"));
  }
  int64_t memberCount() const { return intValue(index("memberCount")); }
};

StoreConfiguration channelConfiguration(const std::string& path) {
  StoreConfiguration c;
  c.path = path;
  c.objectClasses = StoreConfiguration::classes<TestChannelModel>();
  c.deleteIfMigrationNeeded = true;
  return c;
}

// Has no lock, so `errors` may be read only once the write that reports into it has returned.
struct RecordingSender : AsyncErrorSender {
  std::vector<Error> errors;
  void sendAsyncError(const Error& e) override { errors.push_back(e); }
};

TEST(KivStoreModelTest, ImportStampsTheFetchTimeAndKeepsOneRecord) {
  testing::TempDir dir;
  auto store = Store::open(channelConfiguration(dir.file("s.sqlite")));
  ASSERT_TRUE(store);
  EXPECT_FALSE(KivStoreModel::shouldIncludeInDefaultSchema());
  EXPECT_EQ(TestChannelModel::storeSchema().properties[0].name, "_lastFetchTime");
  std::shared_ptr<TestChannelModel> first, second;
  kivTransactionWithBlock(*store, [&] {
    // The key notAProperty matches no property and must be ignored: the import still has to give a
    // record.
    first = KivStoreModel::kivCreateOrUpdateInStore<TestChannelModel>(
        *store, {{"channelId", "c1"}, {"displayName", "One"}, {"notAProperty", 1}});
  });
  ASSERT_TRUE(first);
  auto firstStamp = first->_lastFetchTime();
  ASSERT_TRUE(firstStamp);
  // Two imports within one clock tick could carry equal stamps, and the strict comparison below
  // would fail.
  std::this_thread::sleep_for(2ms);
  kivTransactionWithBlock(*store, [&] {
    // Leaves out displayName, so the update must keep the stored "One" while it sets memberCount
    // to 3.
    second = KivStoreModel::kivCreateOrUpdateInStore<TestChannelModel>(
        *store, {{"channelId", "c1"}, {"memberCount", 3}});
  });
  EXPECT_EQ(store->count<TestChannelModel>(), 1u);
  EXPECT_GT(*second->_lastFetchTime(), *firstStamp);
  // `first` came from the earlier import yet must show the count of 3, since both pointers stand
  // for the same live row.
  EXPECT_EQ(first->displayName(), "One");
  EXPECT_EQ(first->memberCount(), 3);
  std::optional<Error> error;
  kivTransactionWithBlock(*store, [&] {
    // Without channelId there is no primary key to find or create a record by: the import gives
    // null and fills `error`.
    EXPECT_FALSE(KivStoreModel::kivCreateOrUpdateModifiedInStore<TestChannelModel>(
        *store, {{"memberCount", 1}}, &error));
  });
  EXPECT_TRUE(error);
}

TEST(KivStoreModelTest, AFailedWriteReachesTheErrorDelegate) {
  testing::TempDir dir;
  auto config = channelConfiguration(dir.file("s.sqlite"));
  // The holder is released only after the blocked write has returned, so that write must give up
  // by itself; with an endless wait both threads would hang.
  config.busyTimeout = std::chrono::milliseconds(20);
  auto store = Store::open(config);
  ASSERT_TRUE(store);
  auto sender = std::make_shared<RecordingSender>();
  store->setErrorDelegate(sender);
  std::mutex mutex;
  std::condition_variable cv;
  bool holding = false, release = false;
  std::thread holder([&] {
    // A connection of its own is needed, because SQLite's write lock is contended between
    // connections.
    auto other = Store::open(config);
    other->write([&] {
      std::unique_lock<std::mutex> lock(mutex);
      // Set inside the write block, so the test's thread goes on only when the other transaction
      // has really begun.
      holding = true;
      cv.notify_all();
      // Waiting gives up the mutex but not the database lock, so the test's thread can still set
      // `release`.
      cv.wait(lock, [&] { return release; });
    });
  });
  {
    std::unique_lock<std::mutex> lock(mutex);
    cv.wait(lock, [&] { return holding; });
  }
  bool ran = false;
  kivTransactionWithBlock(*store, [&] { ran = true; });
  {
    std::lock_guard<std::mutex> lock(mutex);
    release = true;
  }
  cv.notify_all();
  // Joined before the next ASSERT, which may return from the test: destroying a joinable
  // std::thread terminates the process.
  holder.join();
  EXPECT_FALSE(ran);
  ASSERT_EQ(sender->errors.size(), 1u);
  EXPECT_EQ(sender->errors[0].domain, "sqlite");
  // SQLite's extended codes keep the primary code in the low byte: 261 (SQLITE_BUSY_RECOVERY) &
  // 0xff is 5.
  EXPECT_EQ(sender->errors[0].code & 0xff, 5);  // SQLITE_BUSY
  // Without a receiver nothing is reported and nothing breaks.
  sender.reset();
  kivTransactionWithBlock(*store, [&] { ran = true; });
  EXPECT_TRUE(ran);
}

TEST(KivBackgroundStoreWriterTest, OneQueuePerFileWritesInOrderAndReachesTheMainQueue) {
  testing::TempDir dir;
  auto config = channelConfiguration(dir.file("s.sqlite"));
  auto main = Store::open(config);
  ASSERT_TRUE(main);
  auto writer = KivBackgroundStoreWriter::forConfiguration(config);
  EXPECT_EQ(writer, KivBackgroundStoreWriter::forConfiguration(config));
  EXPECT_EQ(writer->queue().label(), KivQueue::storeQueueName());
  auto results = main->objects<TestChannelModel>();
  std::vector<std::optional<StoreChangeSet>> calls;
  auto token =
      results.observe([&](const StoreResults&, const auto& c, const auto&) { calls.push_back(c); });
  std::vector<int> order;
  std::atomic<int> done{0};
  for (int i = 0; i < 5; ++i) {
    writer->async([&, i](Store* store) {
      // ASSERT leaves only this lambda, not the test; `done` would then stay below 5 and the wait
      // below would time out.
      ASSERT_TRUE(store);
      EXPECT_TRUE(writer->queue().isCurrent());
      kivTransactionWithBlock(*store, [&] {
        KivStoreModel::kivCreateOrUpdateInStore<TestChannelModel>(
            *store, {{"channelId", "c"}, {"memberCount", i}});
      });
      // Comes before the atomic increment, so the test's thread may read `order` without a lock
      // once it has seen `done` at 5.
      order.push_back(i);
      ++done;
    });
  }
  // A finished operation does not mean that its change set has been delivered, so both are
  // awaited.
  ASSERT_TRUE(MainQueue::shared().runUntil([&] { return done == 5 && calls.size() >= 2; }, 5s));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(results.count(), 1u);
  EXPECT_EQ(main->objectForPrimaryKey<TestChannelModel>("c")->memberCount(), 4);
  EXPECT_FALSE(calls[0]);
  // Measured against the empty starting list, "c" is one insertion at index 0, even if the change
  // set covers several of the five writes to it.
  EXPECT_EQ(*calls[1], (StoreChangeSet{{}, {0}, {}}));
  // The operations capture locals by reference; this waits for the queue to finish them before
  // those locals go.
  writer->queue().sync([] {});
}

TEST(KivBackgroundStoreWriterTest, AFailedOpenGivesNoHandle) {
  auto writer =
      std::make_shared<KivBackgroundStoreWriter>(channelConfiguration("/nonexistent/dir/s.sqlite"));
  std::atomic<bool> called{false}, gotNull{false};
  writer->async([&](Store* store) {
    // An operation runs even when the store cannot be opened, so its owner can still report an
    // outcome; it has to check for null.
    gotNull = store == nullptr;
    called = true;
  });
  writer->queue().sync([] {});
  EXPECT_TRUE(called);
  EXPECT_TRUE(gotNull);
}

// Refuses a member count: 13 as a constraint would (the write fails alone), 666 by
// rolling back the whole transaction (SQLite gives up the group's transaction).
void refuseCounts(const std::string& path) {
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
  // Triggers are kept in the database file, so those made on this raw connection also act on the
  // writer's inserts.
  ASSERT_EQ(sqlite3_exec(raw,
                         "CREATE TRIGGER refuse BEFORE INSERT ON TestChannelModel"
                         " WHEN NEW.memberCount = 13 BEGIN SELECT RAISE(ABORT, 'no'); END;"
                         "CREATE TRIGGER lose BEFORE INSERT ON TestChannelModel"
                         " WHEN NEW.memberCount = 666 BEGIN SELECT RAISE(ROLLBACK, 'no'); END;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(raw);
}

// What one operation of the writer reported on the main queue.
struct Outcome {
  bool reported = false, failed = false, storedWhenReported = false;
  // Counted apart from `reported`, as a flag could not show a completion that ran twice.
  int reports = 0;
};

// Operations that wait while the writer is busy commit in one transaction: one change
// set for all of them; the one that fails rolls back alone with its own error; every
// completion runs after its write is committed, and runs once, also when the operation
// moves its completion on as it posts it. When the group loses its transaction, each
// operation runs again alone, with the same outcome.
TEST(KivBackgroundStoreWriterTest, WaitingOperationsCommitTogetherAndFailAlone) {
  for (int lost : {0, 1}) {
    testing::TempDir dir;
    auto config = channelConfiguration(dir.file("s.sqlite"));
    auto main = Store::open(config);
    ASSERT_TRUE(main);
    // Has to follow Store::open: SQLite refuses a trigger on a table that does not exist yet.
    refuseCounts(config.path);
    auto writer = std::make_shared<KivBackgroundStoreWriter>(config);
    auto results = main->objects<TestChannelModel>();
    std::vector<std::optional<StoreChangeSet>> calls;
    auto token = results.observe(
        [&](const StoreResults&, const auto& c, const auto&) { calls.push_back(c); });
    // The initial call must be over before the writes start; otherwise it could already include
    // them and the count of two calls below would not hold.
    ASSERT_TRUE(MainQueue::shared().runUntil([&] { return calls.size() == 1; }, 5s));

    std::promise<void> go, busy;
    // A shared_future can be captured by copy, which keeps the lambda copyable; a plain future can
    // only be moved.
    std::shared_future<void> released = go.get_future().share();
    writer->async([released, &busy](Store*) {  // keeps the queue busy
      busy.set_value();
      released.wait();
    });
    // Waits until the blocker is running, not just queued, so that the operations below pile up
    // behind it.
    busy.get_future().wait();
    constexpr int kOperations = 20;
    // Sized once and written only by completions on the main queue, so it needs no lock.
    std::vector<Outcome> outcomes(kOperations);
    for (int i = 0; i < kOperations; ++i) {
      // With lost = 1, i = 7 gives 13, i = 12 gives 666 and i = 8 gives 108; the ordinary counts,
      // 100 to 119, meet neither trigger.
      const int count = i == 7 ? 13 : (i == 12 && lost ? 666 : 100 + i);
      std::function<void(bool)> completion = [&, i, main](bool failed) {
        Outcome& o = outcomes[i];
        o.reported = true;
        o.failed = failed;
        ++o.reports;
        // Read through the main store's own handle, which cannot see uncommitted rows of the
        // writer's connection.
        o.storedWhenReported =
            main->objectForPrimaryKey<TestChannelModel>("c" + std::to_string(i)) != nullptr;
      };
      writer->async([i, count, completion = std::move(completion)](Store* store) mutable {
        auto sender = std::make_shared<RecordingSender>();
        // A sender for each operation keeps its errors apart from its neighbours', who may use the
        // same store handle; hence it is also taken off right after the write.
        store->setErrorDelegate(sender);
        kivTransactionWithBlock(*store, [&] {
          KivStoreModel::kivCreateOrUpdateInStore<TestChannelModel>(
              *store, {{"channelId", "c" + std::to_string(i)}, {"memberCount", count}});
        });
        store->setErrorDelegate({});
        // The delegate is called before kivTransactionWithBlock returns, so the list is complete
        // here.
        const bool failed = !sender->errors.empty();
        MainQueue::shared().async([completion = std::move(completion), failed] {
          if (completion) completion(failed);
        });
      });
    }
    go.set_value();
    ASSERT_TRUE(MainQueue::shared().runUntil(
        [&] {
          return std::all_of(outcomes.begin(), outcomes.end(),
                             [](const Outcome& o) { return o.reported; });
        },
        10s));
    // A surplus completion would come after the first ones, so the queue is emptied and the main
    // queue runs on before `reports` is checked.
    writer->drain();
    MainQueue::shared().runFor(50ms);
    for (int i = 0; i < kOperations; ++i) {
      const bool refused = i == 7 || (lost && i == 12);
      EXPECT_EQ(outcomes[i].reports, 1) << i;
      EXPECT_EQ(outcomes[i].failed, refused) << i;
      EXPECT_EQ(outcomes[i].storedWhenReported, !refused) << i;
    }
    // 19 records when only operation 7 is refused, 18 when operation 12 is refused too.
    const size_t stored = lost ? kOperations - 2 : kOperations - 1;
    EXPECT_EQ(main->count<TestChannelModel>(), stored);
    // After a lost transaction the operations commit one by one, so the number of change sets
    // depends on timing and is not checked.
    if (!lost) {
      ASSERT_EQ(calls.size(), 2u);  // one change set for the group
      EXPECT_EQ(calls[1]->insertions.size(), stored);
    }
  }
}

}  // namespace
}  // namespace kiv
