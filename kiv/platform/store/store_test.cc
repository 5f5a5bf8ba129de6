#include "kiv/platform/store/store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "kiv/platform/dispatch/dispatch_queue.h"
#include "kiv/platform/dispatch/main_queue.h"
#include "kiv/platform/store/internal/results_state.h"
#include "kiv/platform/store/internal/store_core.h"
#include "kiv/platform/store/store_test_records.h"

namespace kiv {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;
using testing::testConfiguration;
using testing::TestFlag;
using testing::TestUser;
using Json = nlohmann::json;

// Gives each test a fresh store file and a handle opened on the test's own thread. Members are
// destroyed in reverse order, so store_ lets go of its handle before dir_ goes.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The main queue is shared by the whole process: tasks left by an earlier test run here,
    // before this test has a store or observers.
    MainQueue::shared().runPending();
    store_ = Store::open(testConfiguration(dir_.file("test.sqlite")));
    ASSERT_TRUE(store_);
  }
  // Runs what the test still has queued while store_ and dir_ exist.
  void TearDown() override { MainQueue::shared().runPending(); }

  // Each call is a write of its own, so two imports are two commits. The result is null when the
  // record is refused, which by itself does not fail the write; callers that need the record check
  // it.
  std::shared_ptr<TestUser> import(const Json& json,
                                   StoreUpdatePolicy policy = StoreUpdatePolicy::all) {
    std::shared_ptr<TestUser> user;
    EXPECT_FALSE(store_->write([&] { user = store_->createOrUpdate<TestUser>(json, policy); }));
    return user;
  }
  // Pumps the queue until done() holds, for at most five seconds, so a delivery that does not come
  // fails the test instead of hanging it.
  bool run(const std::function<bool()>& done) { return MainQueue::shared().runUntil(done, 5s); }

  TempDir dir_;
  std::shared_ptr<Store> store_;
};

// One import covers text, a list, integers, a nested record, bytes and JSON. The keys left out of
// it (score, membership, createdAt) show the defaults of the schema.
TEST_F(StoreTest, ImportsAndReadsEveryKind) {
  // Taken before the import: createdAt is not in the JSON and gets the moment of insertion, which
  // must not be earlier than this.
  auto before = std::chrono::system_clock::now();
  auto user = import({{"userId", "u1"},
                      {"displayName", "Ann"},
                      {"roles", {"admin", "user"}},
                      {"flagCount", 3},
                      {"hashFlag", {{"bits", 7}, {"hash", Json::binary({1, 2, 3})}}},
                      {"metadata", {{"a", 1}}},
                      {"cachedIsFlagByMe", -1}});
  ASSERT_TRUE(user);
  EXPECT_EQ(user->userId(), "u1");
  EXPECT_EQ(user->displayName(), "Ann");
  EXPECT_EQ(user->roles(), (StoreStringList{"admin", "user"}));
  EXPECT_EQ(user->flagCount(), 3);
  ASSERT_TRUE(user->hashFlag());
  EXPECT_EQ(user->hashFlag()->bits(), 7);
  // Read by property index instead of by a named getter; 1 is the position of hash in the flag's
  // schema.
  EXPECT_EQ(user->hashFlag()->bytesValue(1), (StoreBytes{1, 2, 3}));
  EXPECT_EQ(user->metadata(), (Json{{"a", 1}}));
  EXPECT_EQ(user->cachedIsFlagByMe(), -1);
  EXPECT_DOUBLE_EQ(user->score(), 1.5);
  EXPECT_EQ(user->membership(), "none");
  ASSERT_TRUE(user->createdAt());
  EXPECT_GE(*user->createdAt(), before);
  EXPECT_EQ(store_->count<TestUser>(), 1u);
  // The nested object became a record of its own class, linked from the user.
  EXPECT_EQ(store_->count<TestFlag>(), 1u);
  auto again = store_->objectForPrimaryKey<TestUser>("u1");
  ASSERT_TRUE(again);
  // Two handles of one record share its row key, whether they came from the import or from a
  // lookup.
  EXPECT_EQ(again->storeKey(), user->storeKey());
  EXPECT_FALSE(store_->objectForPrimaryKey<TestUser>("nobody"));
}

TEST_F(StoreTest, CreateOrUpdateRules) {
  // unknownKey names no property of the class; it is passed over and does not refuse the record.
  auto user =
      import({{"userId", "u1"}, {"displayName", "Ann"}, {"flagCount", 2}, {"unknownKey", "x"}});
  ASSERT_TRUE(user);
  // Kept to show below that an update without createdAt does not fill in the moment again, as an
  // insert does.
  auto created = user->createdAt();
  // Missing keys take defaults on insert.
  EXPECT_TRUE(user->roles().empty());
  EXPECT_EQ(user->membership(), "none");
  EXPECT_DOUBLE_EQ(user->score(), 1.5);
  EXPECT_EQ(user->metadata(), std::nullopt);
  EXPECT_FALSE(user->hashFlag());
  ASSERT_TRUE(created);
  // Missing keys keep stored values on update; null on an optional property stores none.
  import({{"userId", "u1"}, { "flagCount", 5 }});
  EXPECT_EQ(user->displayName(), "Ann");
  EXPECT_EQ(user->flagCount(), 5);
  EXPECT_EQ(user->createdAt(), created);
  import({{"userId", "u1"}, { "displayName", nullptr }});
  EXPECT_EQ(user->displayName(), std::nullopt);
  // A JSON-kind property keeps JSON null distinct from none.
  EXPECT_EQ(user->metadata(), std::nullopt);
  import({{"userId", "u1"}, { "metadata", nullptr }});
  ASSERT_TRUE(user->metadata());
  EXPECT_TRUE(user->metadata()->is_null());
  // Dates from the service's text.
  import({{"userId", "u1"}, { "createdAt", "2020-01-31T10:20:30.456+0000" }});
  // 2020-01-31 is day 18292 after 1970-01-01, which is 1580428800 seconds; 10:20:30 adds 37230,
  // and .456 gives the last three digits. The offset +0000 shifts nothing.
  EXPECT_EQ(
      std::chrono::duration_cast<std::chrono::milliseconds>(user->createdAt()->time_since_epoch())
          .count(),
      1580466030456);
  // Five imports under one key have left one row.
  EXPECT_EQ(store_->count<TestUser>(), 1u);
}

// With the modified policy an import of equal values is no change at all; with the policy all each
// property named in the JSON counts as changed, equal or not.
TEST_F(StoreTest, PolicyModifiedWritesOnlyDifferences) {
  auto user = import({{"userId", "u1"}, {"displayName", "Ann"}, {"flagCount", 2}});
  std::vector<std::vector<std::string>> calls;
  auto token = user->observe([&](bool deleted, const std::vector<std::string>& names, const auto&) {
    EXPECT_FALSE(deleted);
    calls.push_back(names);
  });
  import({{"userId", "u1"},
          {"displayName", "Ann"},
          { "flagCount",
            2 }},
         StoreUpdatePolicy::modified);
  // Nothing signals that a call will not come, so the queue runs long enough for a wrong one to
  // show.
  MainQueue::shared().runFor(50ms);
  EXPECT_TRUE(calls.empty());
  import({{"userId", "u1"},
          {"displayName", "Ann"},
          { "flagCount",
            3 }},
         StoreUpdatePolicy::modified);
  ASSERT_TRUE(run([&] { return calls.size() == 1; }));
  // The equal displayName of the same import is not named.
  EXPECT_EQ(calls[0], (std::vector<std::string>{"flagCount"}));
  // Policy all counts equal values as changes.
  import({{"userId", "u1"}, { "displayName", "Ann" }});
  ASSERT_TRUE(run([&] { return calls.size() == 2; }));
  // userId is in the JSON as well but is not reported: it picks the row and is not a changed
  // property.
  EXPECT_EQ(calls[1], (std::vector<std::string>{"displayName"}));
}

// Values that do not come from the JSON are written with it; a setter that writes the
// value a row holds writes nothing to the file and still counts as a change.
TEST_F(StoreTest, ValuesBesideTheJsonAndEqualSetters) {
  // StoreAlsoSet and setValues name a property by its index in the schema, so the tests ask the
  // schema instead of fixing numbers.
  const int flagCount = TestUser::storeSchema().indexOf("flagCount");
  const int membership = TestUser::storeSchema().indexOf("membership");
  std::shared_ptr<TestUser> user;
  ASSERT_FALSE(store_->write([&] {
    // flagCount is given twice, 1 in the JSON and 5 beside it. The value beside it is applied last
    // and stays.
    user = std::dynamic_pointer_cast<TestUser>(store_->createOrUpdate(
        "TestUser", {{"userId", "a"}, {"flagCount", 1}}, StoreUpdatePolicy::all,
        StoreAlsoSet{{flagCount, StoreValue(5)}, {membership, StoreValue("member")}}));
  }));
  ASSERT_TRUE(user);
  EXPECT_EQ(user->flagCount(), 5);  // after the JSON's
  EXPECT_EQ(user->membership(), "member");
  std::optional<Error> error;
  ASSERT_FALSE(store_->write([&] {
    // Text for an integer property refuses the record, just as a wrong value inside the JSON
    // would. The write goes on and commits.
    EXPECT_FALSE(store_->createOrUpdate("TestUser", {{"userId", "b"}}, StoreUpdatePolicy::all,
                                        StoreAlsoSet{{flagCount, StoreValue("many")}}, &error));
    EXPECT_FALSE(store_->createOrUpdate("TestUser", {{"userId", "c"}}, StoreUpdatePolicy::all,
                                        StoreAlsoSet{{0, StoreValue("b")}}, nullptr));  // the key
  }));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, static_cast<int64_t>(StoreErrorCode::invalidValue));
  // Neither b nor c has left a row, though both had a valid key in the JSON.
  EXPECT_EQ(store_->count<TestUser>(), 1u);

  std::vector<std::vector<std::string>> calls;
  auto token = user->observe(
      [&](bool, const std::vector<std::string>& names, const auto&) { calls.push_back(names); });
  ASSERT_FALSE(store_->write([&] {
    // A second record in the same write shows that its setter does not reach the observer of the
    // first.
    auto made = store_->createOrUpdate<TestUser>({{"userId", "d"}});
    made->setMembership("none");  // the default it was given: no row write
    user->setFlagCount(5);        // the value it holds
  }));
  ASSERT_TRUE(run([&] { return calls.size() == 1; }));
  // flagCount held 5 and was set to 5: the row is the same, and the observer is still told.
  EXPECT_EQ(calls[0], (std::vector<std::string>{"flagCount"}));
  EXPECT_EQ(store_->objectForPrimaryKey<TestUser>("d")->membership(), "none");
}

// setValues checks the whole list before it writes the first column, so one bad entry leaves the
// record as it was.
TEST_F(StoreTest, SeveralValuesInOneSetterAreCheckedFirst) {
  const int flagCount = TestUser::storeSchema().indexOf("flagCount");
  const int membership = TestUser::storeSchema().indexOf("membership");
  auto user = import({{"userId", "a"}, {"flagCount", 1}, {"membership", "member"}});
  ASSERT_TRUE(user);
  std::vector<std::vector<std::string>> calls;
  auto token = user->observe(
      [&](bool, const std::vector<std::string>& names, const auto&) { calls.push_back(names); });
  ASSERT_FALSE(store_->write([&] {
    // The membership it holds: no column write, but a change all the same.
    user->setValues({{flagCount, StoreValue(7)}, {membership, StoreValue("member")}});
  }));
  ASSERT_TRUE(run([&] { return calls.size() == 1; }));
  EXPECT_EQ(calls[0], (std::vector<std::string>{"flagCount", "membership"}));
  EXPECT_EQ(user->flagCount(), 7);

  ASSERT_FALSE(store_->write([&] {
    // The valid pair stands first on purpose: had values been written one by one, flagCount would
    // be 8 by the time the bad one is met.
    EXPECT_THROW(user->setValues({{flagCount, StoreValue(8)}, {membership, StoreValue(3)}}),
                 std::invalid_argument);
    // No schema has an index 99, since a class has at most 64 properties.
    EXPECT_THROW(user->setValues({{flagCount, StoreValue(8)}, {99, StoreValue(3)}}),
                 std::invalid_argument);
  }));
  // The exceptions were caught inside the write, which then committed. That 7 is still there comes
  // from the check up front and not from a rollback.
  EXPECT_EQ(store_->objectForPrimaryKey<TestUser>("a")->flagCount(), 7);  // nothing written
  // Values and indexes are fine here; it throws because no write is open.
  EXPECT_THROW(user->setValues({{flagCount, StoreValue(9)}}), std::invalid_argument);
}

// A write looks its record up and reads it before it writes it (the flag rule, then the
// import): whatever the write changed in between, the second lookup or read sees it.
TEST_F(StoreTest, ALookupInAWriteSeesWhatTheWriteChanged) {
  ASSERT_FALSE(store_->write([&] {
    // A lookup that finds nothing comes first, so that a miss remembered by the store would hide
    // the record created next.
    EXPECT_FALSE(store_->objectForPrimaryKey<TestUser>("a"));
    auto made = store_->createOrUpdate<TestUser>({{"userId", "a"}, {"flagCount", 1}});
    EXPECT_TRUE(store_->objectForPrimaryKey<TestUser>("a"));
    store_->deleteObject(*made);
    EXPECT_FALSE(store_->objectForPrimaryKey<TestUser>("a"));
    // The key is free again within the same write, and this makes a new row for it.
    store_->createOrUpdate<TestUser>({{"userId", "a"}, {"flagCount", 2}});
  }));
  EXPECT_EQ(store_->count<TestUser>(), 1u);
  EXPECT_EQ(store_->objectForPrimaryKey<TestUser>("a")->flagCount(), 2);

  // A record read, then written through an import, reads what was written.
  ASSERT_FALSE(store_->write([&] {
    auto held = store_->objectForPrimaryKey<TestUser>("a");
    // Reads the record once before the import, so that the next read would show 2 if the values
    // read here were kept.
    EXPECT_EQ(held->flagCount(), 2);
    store_->createOrUpdate<TestUser>({{"userId", "a"}, {"flagCount", 5}});
    EXPECT_EQ(held->flagCount(), 5);
    // Names only membership. The flagCount of 5 written just before must survive, which fails if
    // the import starts from older values.
    store_->createOrUpdate<TestUser>({{"userId", "a"}, {"membership", "guest"}});
    auto again = store_->objectForPrimaryKey<TestUser>("a");
    EXPECT_EQ(again->flagCount(), 5);
    EXPECT_EQ(again->membership(), "guest");
    held->setFlagCount(6);
    EXPECT_EQ(store_->objectForPrimaryKey<TestUser>("a")->flagCount(), 6);
  }));
  EXPECT_EQ(store_->objectForPrimaryKey<TestUser>("a")->flagCount(), 6);
  EXPECT_EQ(store_->objectForPrimaryKey<TestUser>("a")->membership(), "guest");

  // A write of a group that is taken back leaves no trace for the next write.
  EXPECT_FALSE(store_->groupWrites([&] {
    // The exception is caught inside the group, so the group itself goes on: the first write is
    // undone and the second runs in the same transaction.
    EXPECT_THROW(store_->write([&] {
      store_->createOrUpdate<TestUser>({{"userId", "b"}, {"flagCount", 3}});
      EXPECT_TRUE(store_->objectForPrimaryKey<TestUser>("b"));
      throw std::runtime_error("the write gives up");
    }),
                 std::runtime_error);
    EXPECT_FALSE(store_->write([&] {
      // The lookup in the undone write had found b. It must not be found here, and the create
      // after it must insert a row instead of updating one that is gone.
      EXPECT_FALSE(store_->objectForPrimaryKey<TestUser>("b"));
      store_->createOrUpdate<TestUser>({{"userId", "b"}, {"flagCount", 4}});
    }));
  }));
  EXPECT_EQ(store_->count<TestUser>(), 2u);
  EXPECT_EQ(store_->objectForPrimaryKey<TestUser>("b")->flagCount(), 4);
}

// Each refusal makes createOrUpdate return null, and the surrounding write still commits the
// record that was accepted. The error pointer is optional: the later cases pass nullptr.
TEST_F(StoreTest, RejectedInputWritesNothingOfThatRecord) {
  std::optional<Error> wrongType, noKey, unknownClass, badNested, badList;
  ASSERT_FALSE(store_->write([&] {
    EXPECT_FALSE(store_->createOrUpdate<TestUser>({{"userId", "u1"}, {"flagCount", "many"}},
                                                  StoreUpdatePolicy::all, &wrongType));
    // Without the primary key there is no row to look up or to create.
    EXPECT_FALSE(
        store_->createOrUpdate<TestUser>({{"displayName", "x"}}, StoreUpdatePolicy::all, &noKey));
    EXPECT_FALSE(store_->createOrUpdate("Nope", {{"a", 1}}, StoreUpdatePolicy::all, &unknownClass));
    // The fault sits in the nested flag, and it refuses the user around it as well.
    EXPECT_FALSE(store_->createOrUpdate<TestUser>({{"userId", "u2"}, {"hashFlag", {{"bits", "x"}}}},
                                                  StoreUpdatePolicy::all, &badNested));
    EXPECT_FALSE(store_->createOrUpdate<TestUser>({{"userId", "u3"}, {"roles", {"a", 1}}},
                                                  StoreUpdatePolicy::all, &badList));
    EXPECT_FALSE(store_->createOrUpdate<TestUser>(Json::array(), StoreUpdatePolicy::all, nullptr));
    EXPECT_FALSE(
        store_->createOrUpdate<TestUser>({{"userId", 12}}, StoreUpdatePolicy::all, nullptr));
    // 1 shifted left by 40 is 1099511627776, far above the 32-bit maximum of 2147483647; it is
    // refused and not cut down.
    EXPECT_FALSE(store_->createOrUpdate<TestUser>(
        {{"userId", "u4"}, {"cachedIsFlagByMe", 1ll << 40}}, StoreUpdatePolicy::all, nullptr));
    EXPECT_TRUE(store_->createOrUpdate<TestUser>({{"userId", "ok"}}));
  }));
  ASSERT_TRUE(wrongType && noKey && unknownClass && badNested && badList);
  EXPECT_EQ(wrongType->code, static_cast<int64_t>(StoreErrorCode::invalidValue));
  EXPECT_EQ(noKey->code, static_cast<int64_t>(StoreErrorCode::missingPrimaryKey));
  EXPECT_EQ(unknownClass->code, static_cast<int64_t>(StoreErrorCode::unknownClass));
  // Only the record with the key ok was accepted, so there is one row for all the calls above.
  EXPECT_EQ(store_->count<TestUser>(), 1u);
  EXPECT_EQ(store_->count<TestFlag>(),
            0u);  // the nested flag of the rejected record is not written
  // An existing record is left untouched by a rejected update.
  import({{"userId", "ok"}, { "flagCount", 4 }});
  ASSERT_FALSE(store_->write([&] {
    // flagCount is valid and would become 9, but roles is no list. The whole update is refused, so
    // 4 stays.
    EXPECT_FALSE(
        store_->createOrUpdate<TestUser>({{"userId", "ok"}, {"flagCount", 9}, {"roles", 3}}));
  }));
  EXPECT_EQ(store_->objectForPrimaryKey<TestUser>("ok")->flagCount(), 4);
}

// A step that SQLite refuses (a taken key, a constraint) fails the whole write with
// SQLite's error and rolls it back, whether the step was a setter, an import or an add.
TEST_F(StoreTest, AStepSqliteRefusesFailsTheWriteAndRollsItBack) {
  import({{"userId", "a"}, { "flagCount", 1 }});
  import({{"userId", "b"}, { "flagCount", 2 }});
  // Refuses one display name, as a constraint of the file would.
  sqlite3* raw = nullptr;
  // A second connection, because the triggers have to be in the file without the store taking
  // part.
  ASSERT_EQ(sqlite3_open(store_->configuration().path.c_str(), &raw), SQLITE_OK);
  // Waits up to five seconds for a lock held by the store's connection, where SQLite would
  // otherwise report busy at once.
  sqlite3_busy_timeout(raw, 5000);
  // RAISE(ABORT) makes SQLite refuse the statement with a constraint error. One trigger guards
  // updates and one inserts, since the cases below come in by both ways.
  ASSERT_EQ(sqlite3_exec(raw,
                         "CREATE TRIGGER refuse BEFORE UPDATE OF displayName ON TestUser"
                         " WHEN NEW.displayName = 'refused' BEGIN SELECT RAISE(ABORT, 'no'); END;"
                         "CREATE TRIGGER refuseInsert BEFORE INSERT ON TestUser"
                         " WHEN NEW.displayName = 'refused' BEGIN SELECT RAISE(ABORT, 'no'); END;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(raw);

  // One way to make SQLite refuse a step. The name goes into each failure message, because the
  // cases share one loop.
  struct Case {
    const char* name;
    std::function<void(TestUser& b)> failingStep;
  };
  const std::vector<Case> cases = {
      {"a setter to a taken primary key", [](TestUser& b) { b.setValue("userId", "a"); }},
      {"a setter the file refuses", [](TestUser& b) { b.setDisplayName("refused"); }},
      {"an import the file refuses",
       [this](TestUser&) {
         // The import returns null, as for refused input, but here the error also costs the write:
         // the statement had reached SQLite.
         EXPECT_FALSE(
             store_->createOrUpdate<TestUser>({{"userId", "c"}, {"displayName", "refused"}}));
       }},
      {"an add the file refuses",
       [this](TestUser&) {
         auto user = std::make_shared<TestUser>();
         user->setValue("userId", "d");
         user->setDisplayName("refused");
         // add() reports by an error, so a true value is the expected failure, unlike the null of
         // createOrUpdate.
         EXPECT_TRUE(store_->add(user));
       }},
      {"the same inside a nested write",
       [this](TestUser& b) { EXPECT_TRUE(store_->write([&] { b.setValue("userId", "a"); })); }},
  };
  for (const auto& c : cases) {
    // Looked up anew for each case, and kept across the failed write to show that the same handle
    // follows the rollback.
    auto b = store_->objectForPrimaryKey<TestUser>("b");
    ASSERT_TRUE(b) << c.name;
    std::optional<Error> error = store_->write([&] {
      b->setFlagCount(7);  // an earlier step of the same write, rolled back with it
      c.failingStep(*b);
      // The rollback comes at the end of the write: until then a read still sees the step that
      // worked.
      EXPECT_EQ(b->flagCount(), 7) << c.name;
    });
    ASSERT_TRUE(error) << c.name;
    EXPECT_EQ(error->domain, "sqlite") << c.name;
    // SQLite may return an extended code, which keeps the primary one in its low byte. For a taken
    // primary key 1555 is 6 * 256 + 19, and the mask leaves 19, SQLITE_CONSTRAINT.
    EXPECT_EQ(error->code & 0xff, SQLITE_CONSTRAINT) << c.name;
    EXPECT_EQ(b->userId(), "b") << c.name;
    EXPECT_EQ(b->flagCount(), 2) << c.name;
    // The import and add cases work on other rows, so for them this checks that b was not touched.
    EXPECT_EQ(b->displayName(), std::nullopt) << c.name;
    EXPECT_EQ(store_->count<TestUser>(), 2u) << c.name;
    // The next write of the handle works again.
    EXPECT_FALSE(store_->write([&] { b->setFlagCount(3); })) << c.name;
    EXPECT_EQ(b->flagCount(), 3) << c.name;
    // Puts back the value that the next case expects to find after its rollback.
    EXPECT_FALSE(store_->write([&] { b->setFlagCount(2); })) << c.name;
  }
}

// A failed write leaves nothing behind: its row keys are not handed out again (SQLite's
// counter rolls back with the write), so a record made in it reads no other row later,
// and a result observed inside it shows the rows as they are, not the rolled-back ones.
TEST_F(StoreTest, AFailedWriteLeavesNoTraceAndItsKeysAreNotReused) {
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(store_->configuration().path.c_str(), &raw), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(raw,
                         "CREATE TRIGGER refuse BEFORE INSERT ON TestUser WHEN NEW.flagCount = 13"
                         " BEGIN SELECT RAISE(ABORT, 'no'); END;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(raw);
  auto insert = [&](Store& store, const std::string& id, int flags) {
    std::shared_ptr<TestUser> user;
    auto failure = store.write([&] {
      user = store.createOrUpdate<TestUser>({{"userId", id}, {"flagCount", flags}});
    });
    return failure ? nullptr : user;
  };
  // From a handle of another thread, as the background writer writes.
  auto insertElsewhere = [&](const std::string& id, int flags) {
    int64_t key = 0;
    std::thread([&] {
      auto other = Store::open(store_->configuration());
      ASSERT_TRUE(other);
      if (auto user = insert(*other, id, flags)) key = user->storeKey();
    }).join();
    return key;
  };
  for (const bool inGroup : {false, true}) {
    SCOPED_TRACE(inGroup ? "in a group" : "a write alone");
    ASSERT_FALSE(store_->write([&] { store_->deleteAllObjects(); }));
    for (int i : {1, 2, 3}) ASSERT_TRUE(insert(*store_, "u" + std::to_string(i), i * 10));
    StoreResults results = store_->objects<TestUser>().sorted("flagCount");
    std::shared_ptr<TestUser> ghost;
    std::vector<std::pair<size_t, std::optional<StoreChangeSet>>> calls;  // count, changes
    StoreNotificationToken token;
    auto failing = [&] {
      EXPECT_TRUE(store_->write([&] {
        ghost = store_->createOrUpdate<TestUser>({{"userId", "ghost"}, {"flagCount", 15}});
        token = results.observe([&](const StoreResults& r, const auto& c, const auto&) {
          calls.emplace_back(r.count(), c);
        });
        EXPECT_FALSE(store_->createOrUpdate<TestUser>({{"userId", "bad"}, {"flagCount", 13}}));
      }));
    };
    int64_t next = 0;
    if (inGroup) {
      EXPECT_FALSE(store_->groupWrites([&] {
        EXPECT_TRUE(insert(*store_, "before", 5));
        failing();
        auto after = insert(*store_, "after", 25);
        ASSERT_TRUE(after);
        next = after->storeKey();
      }));
    } else {
      failing();
      next = insertElsewhere("after", 25);
    }
    ASSERT_TRUE(ghost);
    EXPECT_NE(next, ghost->storeKey());
    EXPECT_TRUE(ghost->isInvalidated());
    EXPECT_EQ(ghost->userId(), "");
    const size_t rows = inGroup ? 5 : 4;
    ASSERT_TRUE(run([&] { return !calls.empty() && calls.back().first == rows; }));
    EXPECT_EQ(calls.front().first, inGroup ? 4u : 3u);  // never the rolled-back row
    EXPECT_EQ(results.keys().toVector(),
              store_->objects<TestUser>().sorted("flagCount").keys().toVector());
    for (size_t i = 0; i < results.count(); ++i)
      EXPECT_NE(results.at<TestUser>(i)->userId(), "ghost");
  }
}

// Writes grouped in one transaction: each fails alone, the others commit together and
// are seen in one change set; a write that costs the group its transaction fails the
// group, and nothing of it is committed. Without savepoints, any failing write does.
TEST_F(StoreTest, GroupedWritesCommitTogetherAndFailAlone) {
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(store_->configuration().path.c_str(), &raw), SQLITE_OK);
  // The two triggers fail in different ways. flagCount 13 raises ABORT, which undoes the statement
  // and leaves the transaction open; 666 raises ROLLBACK, which ends the transaction itself.
  ASSERT_EQ(sqlite3_exec(raw,
                         "CREATE TRIGGER refuse BEFORE INSERT ON TestUser WHEN NEW.flagCount = 13"
                         " BEGIN SELECT RAISE(ABORT, 'no'); END;"
                         "CREATE TRIGGER lose BEFORE INSERT ON TestUser WHEN NEW.flagCount = 666"
                         " BEGIN SELECT RAISE(ROLLBACK, 'no'); END;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(raw);
  auto results = store_->objects<TestUser>();
  std::vector<std::optional<StoreChangeSet>> calls;
  auto token =
      results.observe([&](const StoreResults&, const auto& c, const auto&) { calls.push_back(c); });
  // Waits for the initial call, which has no change set, so that each later entry of calls belongs
  // to a commit.
  ASSERT_TRUE(run([&] { return calls.size() == 1; }));
  // One write for each record. Called inside a group it joins the group's transaction, and called
  // alone it commits by itself.
  auto insert = [&](const std::string& id, int flags) {
    return store_->write([&] {
      store_->createOrUpdate<TestUser>({{"userId", id}, {"flagCount", flags}});
    });
  };
  std::optional<Error> refused, between;
  EXPECT_FALSE(store_->groupWrites([&] {
    EXPECT_FALSE(insert("a", 1));
    refused = insert("b", 13);
    // Between two writes of a group the handle counts as outside a write, even though the
    // transaction of the group is open. A record can therefore not slip in without a write of its
    // own, as the notInWrite error below shows.
    EXPECT_FALSE(store_->isInWriteTransaction());
    EXPECT_FALSE(
        store_->createOrUpdate<TestUser>({{"userId", "x"}}, StoreUpdatePolicy::all, &between));
    EXPECT_FALSE(insert("c", 3));
    EXPECT_EQ(store_->count<TestUser>(), 2u);  // the group sees its own writes
  }));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->code & 0xff, SQLITE_CONSTRAINT);
  ASSERT_TRUE(between);
  EXPECT_EQ(between->code, static_cast<int64_t>(StoreErrorCode::notInWrite));
  ASSERT_TRUE(run([&] { return calls.size() == 2; }));
  // a and c arrive as one change at positions 0 and 1. The refused b leaves neither a row nor a
  // gap.
  EXPECT_EQ(*calls[1], (StoreChangeSet{{}, {0, 1}, {}}));
  EXPECT_EQ(store_->count<TestUser>(), 2u);

  std::optional<Error> lost, after;
  auto failed = store_->groupWrites([&] {
    EXPECT_FALSE(insert("d", 4));
    // SQLite drops the whole transaction here, and with it the d that had been written without
    // error.
    lost = insert("e", 666);
    after = insert("f", 6);
  });
  ASSERT_TRUE(failed);
  ASSERT_TRUE(lost);
  EXPECT_EQ(after, lost);  // not run: it would have committed on its own
  EXPECT_EQ(store_->count<TestUser>(), 2u);
  EXPECT_FALSE(insert("g", 7));  // the handle writes again
  EXPECT_EQ(store_->count<TestUser>(), 3u);
  // The call is for g. Had the failed group been announced, it would have come before and made one
  // more.
  ASSERT_TRUE(run([&] { return calls.size() == 3; }));

  // Without a savepoint for each write, the first write that fails gives up the group.
  bool writeFailed = false;
  std::optional<Error> wholeRefused, afterRefused;
  // The outcome comes in two parts: the returned error says that the group was not committed, and
  // writeFailed says that one of its writes was the cause.
  auto whole = store_->groupWritesWhole(
      [&] {
        EXPECT_FALSE(insert("h", 8));
        wholeRefused = insert("i", 13);
        afterRefused = insert("j", 9);
      },
      writeFailed);
  ASSERT_TRUE(whole);
  EXPECT_TRUE(writeFailed);
  ASSERT_TRUE(wholeRefused);
  EXPECT_EQ(wholeRefused->code & 0xff, SQLITE_CONSTRAINT);
  // j is not run; it gets the error of the write that gave up the group.
  EXPECT_EQ(afterRefused, wholeRefused);
  EXPECT_EQ(store_->count<TestUser>(), 3u);
  // writeFailed is still true from the group before, so the false below shows that a good group
  // resets it.
  EXPECT_FALSE(store_->groupWritesWhole(
      [&] {
        EXPECT_FALSE(insert("k", 10));
        EXPECT_FALSE(insert("l", 11));
      },
      writeFailed));
  EXPECT_FALSE(writeFailed);
  ASSERT_TRUE(run([&] { return calls.size() == 4; }));
  EXPECT_EQ(calls[3]->insertions.size(), 2u);  // one change set for the group
  // a, c, g, k and l are left. Nothing of the groups that failed was committed.
  EXPECT_EQ(store_->count<TestUser>(), 5u);
}

TEST_F(StoreTest, SchemaMismatchDeletesTheFile) {
  // A file apart from that of the fixture, because it is opened with another set of classes and
  // replaced.
  const std::string path = dir_.file("m.sqlite");
  {
    auto store = Store::open(testConfiguration(path));
    ASSERT_TRUE(store);
    // Leaves a record behind, so that the count of 0 further down can tell a new file from the old
    // one.
    store->write([&] { store->createOrUpdate<TestUser>({{"userId", "u1"}}); });
    EXPECT_EQ(store->count<TestUser>(), 1u);
  }
  StoreConfiguration other;
  other.path = path;
  other.objectClasses = StoreConfiguration::classes<testing::TestUserV2>();
  // With this off, a file of another schema is refused with an error; with it on, the same file
  // gives way to an empty one.
  other.deleteIfMigrationNeeded = false;
  std::optional<Error> error;
  EXPECT_FALSE(Store::open(other, &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, static_cast<int64_t>(StoreErrorCode::schemaMismatch));
  other.deleteIfMigrationNeeded = true;
  auto store = Store::open(other);
  ASSERT_TRUE(store);
  EXPECT_EQ(store->count<testing::TestUserV2>(), 0u);
  // Reopening with the same classes keeps the records.
  store->write([&] { store->createOrUpdate<testing::TestUserV2>({{"userId", "x"}}); });
  // Gives up this handle before the next open, so the record counted below has to come from the
  // file.
  store.reset();
  store = Store::open(other);
  EXPECT_EQ(store->count<testing::TestUserV2>(), 1u);
  // A file that is no database at all is replaced too.
  const std::string junk = dir_.file("junk.sqlite");
  {
    FILE* f = std::fopen(junk.c_str(), "w");
    std::fputs("this is not a database, not at all, really", f);
    std::fclose(f);
  }
  EXPECT_TRUE(Store::open(testConfiguration(junk)));
  // The directory does not exist, so no file can be made. open() then gives null instead of
  // throwing.
  EXPECT_FALSE(Store::open(testConfiguration("/nonexistent-dir/x/y.sqlite")));
}

// A missing value takes part in comparisons as a value of its own, unlike a SQL NULL, which would
// make both a test and its negation drop the row.
TEST_F(StoreTest, NullSemanticsAndUnicodeContains) {
  ASSERT_FALSE(store_->write([&] {
    store_->createOrUpdate<TestUser>(
        {{"userId", "a"}, {"displayName", "Ærøskøbing"}, {"membership", "member"}});
    store_->createOrUpdate<TestUser>(
        {{"userId", "b"}, {"displayName", "ÆRØ"}, {"membership", "banned"}});
    store_->createOrUpdate<TestUser>({{"userId", "c"}, {"displayName", nullptr}});
    // The name consists of characters that LIKE or GLOB would read as wildcards, for the searches
    // below.
    store_->createOrUpdate<TestUser>({{"userId", "d"}, {"displayName", "100%_*?"}});
    store_->createOrUpdate<TestUser>({{"userId", "e"}, {"displayName", "plain ΣΊΣΥΦΟΣ"}});
  }));
  // Joins the ids of the matches in the order of userId, so "ab" means that a and b matched and
  // nothing else did.
  auto ids = [&](const StorePredicate& p) {
    std::string out;
    auto results = store_->objects<TestUser>().where(p).sorted("userId");
    for (size_t i = 0; i < results.count(); ++i) out += results.at<TestUser>(i)->userId();
    return out;
  };
  using P = StorePredicate;
  EXPECT_EQ(ids(P::containsCaseInsensitive("displayName", "ærø")), "ab");
  EXPECT_EQ(ids(P::containsCaseInsensitive("displayName", "RØSK")), "a");
  // The search text ends in the final form of sigma, while the stored capitals have one form for
  // both. A match needs the two small forms to compare as equal.
  EXPECT_EQ(ids(P::containsCaseInsensitive("displayName", "σίσυφος")), "e");
  EXPECT_EQ(ids(!P::containsCaseInsensitive("displayName", "ærø")),
            "cde");  // none counts as not containing
  EXPECT_EQ(ids(P::containsCaseInsensitive("displayName", "%")), "d");
  EXPECT_EQ(ids(P::containsCaseInsensitive("displayName", "_")), "d");
  EXPECT_EQ(ids(P::containsCaseInsensitive("displayName", "*")), "d");
  EXPECT_EQ(ids(P::containsCaseInsensitive("displayName", "?")), "d");
  EXPECT_EQ(ids(P::containsCaseInsensitive("displayName", "0%_")), "d");
  // As a LIKE pattern 1%0 would match the 100 at the start of d. Taken as plain text it occurs
  // nowhere.
  EXPECT_EQ(ids(P::containsCaseInsensitive("displayName", "1%0")), "");
  // The plain form minds the case: both stored names begin with the capital letter.
  EXPECT_EQ(ids(P::contains("displayName", "ærø")), "");
  // c, d and e were imported without membership and hold its default, the text none, which differs
  // from member.
  EXPECT_EQ(ids(P::notEqual("membership", "member")), "bcde");
  EXPECT_EQ(ids(P::equal("displayName", StoreValue())), "c");
  EXPECT_EQ(ids(P::notEqual("displayName", "ÆRØ")), "acde");  // none != value is true
  EXPECT_EQ(ids(!P::equal("displayName", "ÆRØ")), "acde");
  EXPECT_EQ(ids(P::isNotNull("displayName") && P::notEqual("userId", "a")), "bde");
  EXPECT_EQ(ids(P::equal("userId", "a") || P::equal("userId", "e")), "ae");
  EXPECT_EQ(ids(P::in("userId", {"b", "d", "zz"})), "bd");
  EXPECT_EQ(ids(P::in("userId", {})), "");
  // By bytes the names of a and b start with 0xC3 and that of e with 0x70, all above 0x61 for the
  // letter a. The name of d starts with 0x31 and stays below.
  EXPECT_EQ(ids(P::greater("displayName", "a")), "abe");  // byte order; none is never greater
  // Together with the line above this covers every row once: the record without a name falls on
  // the negated side.
  EXPECT_EQ(ids(!P::greater("displayName", "a")), "cd");
  // A bound value is never SQL text.
  EXPECT_EQ(ids(P::equal("userId", "a' OR '1'='1")), "");
}

TEST_F(StoreTest, SortsWithNullsFirstAndRowKeyTieBreaker) {
  ASSERT_FALSE(store_->write([&] {
    store_->createOrUpdate<TestUser>({{"userId", "x"}, {"flagCount", 2}, {"displayName", "b"}});
    store_->createOrUpdate<TestUser>({{"userId", "y"}, {"flagCount", 1}});
    store_->createOrUpdate<TestUser>({{"userId", "z"}, {"flagCount", 2}, {"displayName", "a"}});
    store_->createOrUpdate<TestUser>({{"userId", "w"}, {"flagCount", 2}, {"displayName", "a"}});
  }));
  auto order = [&](const StoreResults& r) {
    std::string out;
    for (size_t i = 0; i < r.count(); ++i) out += r.at<TestUser>(i)->userId();
    return out;
  };
  EXPECT_EQ(order(store_->objects<TestUser>()), "xyzw");  // insertion order
  EXPECT_EQ(order(store_->objects<TestUser>().sorted("flagCount")), "yxzw");
  // Ties break by the row key in the direction of the last key: stored last, first in
  // a descending order.
  EXPECT_EQ(order(store_->objects<TestUser>().sorted("flagCount", false)), "wzxy");
  EXPECT_EQ(order(store_->objects<TestUser>().sorted("displayName")), "yzwx");
  EXPECT_EQ(order(store_->objects<TestUser>().sorted("displayName", false)), "xwzy");
  EXPECT_EQ(
      order(store_->objects<TestUser>().sorted({{"flagCount", false}, {"displayName", true}})),
      "zwxy");
}

// Follows one sorted result through an insert, a change, two merged commits and the end of the
// observation.
TEST_F(StoreTest, LiveResultsDeliverChangeSets) {
  import({{"userId", "a"}, { "flagCount", 1 }});
  import({{"userId", "b"}, { "flagCount", 2 }});
  auto results = store_->objects<TestUser>().sorted("flagCount");
  std::vector<std::optional<StoreChangeSet>> calls;
  std::vector<size_t> counts;
  auto token = results.observe(
      [&](const StoreResults& r, const std::optional<StoreChangeSet>& c, const auto& e) {
        EXPECT_FALSE(e);
        calls.push_back(c);
        counts.push_back(r.count());
      });
  EXPECT_TRUE(calls.empty());  // never inside the registration
  ASSERT_TRUE(run([&] { return calls.size() == 1; }));
  // The first call hands over the list as it stands and has no change set.
  EXPECT_FALSE(calls[0]);
  EXPECT_EQ(counts[0], 2u);

  import({{"userId", "c"}, { "flagCount", 0 }});
  ASSERT_TRUE(run([&] { return calls.size() == 2; }));
  // c has flagCount 0 and sorts before a with 1 and b with 2, so it is inserted at position 0.
  EXPECT_EQ(*calls[1], (StoreChangeSet{{}, {0}, {}}));
  EXPECT_EQ(counts[1], 3u);

  import({{"userId", "a"}, { "displayName", "Ann" }});
  ASSERT_TRUE(run([&] { return calls.size() == 3; }));
  // The list is now c, a, b. displayName is not the sort key, so a stays at position 1 and counts
  // as modified.
  EXPECT_EQ(*calls[2], (StoreChangeSet{{}, {}, {1}}));

  // Two commits before a refresh: one merged change set, counted against the old list.
  import({{"userId", "b"}, { "flagCount", -1 }});  // moves b to the front
  ASSERT_FALSE(
      store_->write([&] { store_->deleteObject(*store_->objectForPrimaryKey<TestUser>("c")); }));
  EXPECT_EQ(results.count(), 3u);  // the observed list changes only with a delivery
  ASSERT_TRUE(run([&] { return calls.size() == 4; }));
  // Gives a second call the time to come, so that the check after it shows the two commits made
  // just one.
  MainQueue::shared().runFor(30ms);
  ASSERT_EQ(calls.size(), 4u);
  // old [c, a, b] -> new [b, a]
  EXPECT_EQ(*calls[3], (StoreChangeSet{{0, 2}, {0}, {}}));
  EXPECT_EQ(results.count(), 2u);

  // A write to another class does not call the observer; releasing the token ends it.
  ASSERT_FALSE(store_->write([&] { store_->add(std::make_shared<TestFlag>()); }));
  MainQueue::shared().runFor(30ms);
  EXPECT_EQ(calls.size(), 4u);
  token.invalidate();
  import({{ "userId", "d" }});
  MainQueue::shared().runFor(30ms);
  EXPECT_EQ(calls.size(), 4u);
  // b, a and d: the result no longer waits for a delivery and reads the new row by itself.
  EXPECT_EQ(results.count(), 3u);  // unobserved again, it follows the file
}

// An observed result has its key index before its first change. A change that reads the
// rows afresh drops it, and it is made again later, after what the observers post as
// they are called: a live list hands a change on that way, and the change must not wait
// for the index.
TEST_F(StoreTest, WorkARefreshPutsOffRunsAfterWhatItsObserversPost) {
  import({{"userId", "a"}, { "flagCount", 1 }});
  import({{"userId", "b"}, { "flagCount", 2 }});
  auto results = store_->objects<TestUser>().sorted("flagCount");
  int calls = 0;
  std::optional<bool> indexedWhenHandedOn;
  auto token = results.observe([&](const StoreResults& r, const auto& c, const auto&) {
    ++calls;
    // The initial call brings no change, and the state of the index is wanted at the moment a
    // change is handed on.
    if (!c) return;
    // Posts to the queue from inside the observer, as a live list would. r is captured by value so
    // that the result is still there when the task runs.
    MainQueue::shared().async([&, r] { indexedWhenHandedOn = r.internalState()->rows.indexed(); });
  });
  ASSERT_TRUE(run([&] { return calls == 1; }));
  // The index is made in a task of its own, which may still be waiting once the first call has
  // come.
  MainQueue::shared().runPending();
  EXPECT_TRUE(results.internalState()->rows.indexed());

  // More rows than are placed one by one: the query runs again.
  ASSERT_FALSE(store_->write([&] {
    for (int i = 0; i < 10; ++i)
      store_->createOrUpdate<TestUser>({{"userId", "n" + std::to_string(i)}, {"flagCount", -i}});
  }));
  ASSERT_TRUE(run([&] { return indexedWhenHandedOn.has_value(); }));
  // The posted task ran before the index was made again. If the order were turned round, this
  // would be true.
  EXPECT_FALSE(*indexedWhenHandedOn);
  MainQueue::shared().runPending();
  EXPECT_TRUE(results.internalState()->rows.indexed());
  EXPECT_EQ(results.count(), 12u);
  // The new rows have flag counts from 0 down to -9, so n9 leads the ascending list.
  EXPECT_EQ(results.at<TestUser>(0)->userId(), "n9");
}

// A result read and then observed with no commit between runs its query once: the list
// that counts its rows before it observes them does not pay for the query twice.
TEST_F(StoreTest, AResultReadThenObservedRunsItsQueryOnce) {
  import({{"userId", "a"}, { "flagCount", 2 }});
  import({{"userId", "b"}, { "flagCount", 1 }});
  int queries = 0;
  // Traces the store's own connection and counts the statements that contain ORDER BY, which the
  // sorted query has. The counter is passed as a plain pointer, for the callback cannot capture.
  sqlite3_trace_v2(
      store_->core()->db(), SQLITE_TRACE_STMT,
      [](unsigned, void* context, void* stmt, void*) {
        const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
        if (sql && std::string_view(sql).find("ORDER BY") != std::string_view::npos)
          ++*static_cast<int*>(context);
        return 0;
      },
      &queries);
  auto results = store_->objects<TestUser>().sorted("flagCount");
  // Runs the query. The observation below must take over these rows, so the counter stays at 1.
  EXPECT_EQ(results.count(), 2u);
  std::vector<std::optional<StoreChangeSet>> calls;
  auto token =
      results.observe([&](const StoreResults&, const auto& c, const auto&) { calls.push_back(c); });
  ASSERT_TRUE(run([&] { return calls.size() == 1; }));
  EXPECT_EQ(queries, 1);
  // A commit of another class leaves the result alone.
  ASSERT_FALSE(store_->write([&] { store_->add(std::make_shared<TestFlag>()); }));
  MainQueue::shared().runFor(30ms);
  EXPECT_EQ(queries, 1);
  // A commit between the read and the observation is not missed.
  auto second = store_->objects<TestUser>().sorted("flagCount", false);
  // Read before the import of c, so the rows held here are out of date when the observation
  // starts.
  EXPECT_EQ(second.count(), 2u);
  import({{"userId", "c"}, { "flagCount", 3 }});
  std::vector<size_t> counts;
  auto secondToken = second.observe(
      [&](const StoreResults& r, const auto&, const auto&) { counts.push_back(r.count()); });
  ASSERT_TRUE(run([&] { return !counts.empty(); }));
  // The initial call already has c in it, and with the order descending its flagCount of 3 puts it
  // first.
  EXPECT_EQ(counts[0], 3u);
  EXPECT_EQ(second.at<TestUser>(0)->userId(), "c");
  // Ends the trace while the counter still exists: the callback holds a pointer to this local, and
  // the store outlives it.
  sqlite3_trace_v2(store_->core()->db(), 0, nullptr, nullptr);
}

TEST_F(StoreTest, CommitsBeforeRegistrationAreNeverReported) {
  // The result exists before the first import, but its observation starts after it. What counts is
  // the moment of registration.
  auto results = store_->objects<TestUser>();
  import({{ "userId", "a" }});  // committed and published before anyone observes
  std::vector<std::optional<StoreChangeSet>> calls;
  auto token =
      results.observe([&](const StoreResults&, const auto& c, const auto&) { calls.push_back(c); });
  import({{ "userId", "b" }});  // after: reported (or folded into the first call)
  MainQueue::shared().runFor(50ms);
  // The commit of b may be read together with the initial list or come as a change of its own, so
  // the number of calls is left open.
  ASSERT_GE(calls.size(), 1u);
  EXPECT_FALSE(calls[0]);
  EXPECT_EQ(results.count(), 2u);
  // A later call, if there is one, may report b at position 1 and nothing else. An insertion at 0
  // would be a, which was committed earlier.
  for (size_t i = 1; i < calls.size(); ++i) EXPECT_EQ(*calls[i], (StoreChangeSet{{}, {1}, {}}));
}

// A result of users also reports changes in the flags that its rows link to, although no column of
// the user changed.
TEST_F(StoreTest, ModificationOfALinkedRecordModifiesTheRow) {
  auto user = import({{"userId", "a"}, {"hashFlag", {{"bits", 1}}}});
  import({{ "userId", "b" }});
  auto results = store_->objects<TestUser>();
  std::vector<std::optional<StoreChangeSet>> calls;
  auto token =
      results.observe([&](const StoreResults&, const auto& c, const auto&) { calls.push_back(c); });
  ASSERT_TRUE(run([&] { return calls.size() == 1; }));
  ASSERT_FALSE(store_->write([&] { user->hashFlag()->setBits(5); }));
  ASSERT_TRUE(run([&] { return calls.size() == 2; }));
  // a is at position 0; b has no flag and is not reported.
  EXPECT_EQ(*calls[1], (StoreChangeSet{{}, {}, {0}}));
  // Deleting the target makes the link none, which modifies the row as well.
  auto flag = user->hashFlag();
  ASSERT_FALSE(store_->write([&] { store_->deleteObject(*flag); }));
  ASSERT_TRUE(run([&] { return calls.size() == 3; }));
  EXPECT_EQ(*calls[2], (StoreChangeSet{{}, {}, {0}}));
  EXPECT_FALSE(user->hashFlag());
  EXPECT_TRUE(flag->isInvalidated());
}

TEST_F(StoreTest, SingleRecordNotifications) {
  auto user = import({{"userId", "a"}});
  // Each entry is the deleted flag together with the names of the changed properties.
  std::vector<std::pair<bool, std::vector<std::string>>> calls;
  auto token = user->observe([&](bool deleted, const std::vector<std::string>& names, const auto&) {
    calls.emplace_back(deleted, names);
  });
  MainQueue::shared().runFor(30ms);
  EXPECT_TRUE(calls.empty());  // no initial call
  ASSERT_FALSE(store_->write([&] {
    user->setFlagCount(3);
    user->setMembership("member");
  }));
  ASSERT_TRUE(run([&] { return calls.size() == 1; }));
  EXPECT_FALSE(calls[0].first);
  // Two setters in one write make one call that names both.
  EXPECT_EQ(calls[0].second, (std::vector<std::string>{"flagCount", "membership"}));
  import({{ "userId", "other" }});  // another row: nothing
  ASSERT_FALSE(store_->write([&] { store_->deleteObject(*user); }));
  ASSERT_TRUE(run([&] { return calls.size() == 2; }));
  // The second call is the deletion, so the import of another record before it made none.
  EXPECT_TRUE(calls[1].first);
  EXPECT_TRUE(calls[1].second.empty());
  import({{ "userId", "a" }});  // a new record under the same key is another row
  MainQueue::shared().runFor(30ms);
  // The observation belongs to the row and not to the key, so it does not pass on to the new
  // record with the key a.
  EXPECT_EQ(calls.size(), 2u);
}

// A handle may outlive its row. Its getters then give empty values instead of failing, and its
// setters throw.
TEST_F(StoreTest, InvalidatedRecordsReadEmpty) {
  auto user = import({{"userId", "a"}, {"displayName", "Ann"}, {"roles", {"r"}}, {"flagCount", 4}});
  EXPECT_FALSE(user->isInvalidated());
  // Deletes through the store and not through the handle, which has to find out on its next read.
  ASSERT_FALSE(store_->write([&] { store_->deleteObjects(store_->objects<TestUser>()); }));
  EXPECT_TRUE(user->isInvalidated());
  EXPECT_EQ(user->userId(), "");
  EXPECT_EQ(user->displayName(), std::nullopt);
  EXPECT_TRUE(user->roles().empty());
  EXPECT_EQ(user->flagCount(), 0);
  EXPECT_EQ(user->createdAt(), std::nullopt);
  // A write is open here, so the cause is the deleted row. The exception passes through write() to
  // the caller.
  EXPECT_THROW(store_->write([&] { user->setFlagCount(1); }), std::invalid_argument);
}

// A record can be filled before it belongs to a store. After add() the same object is bound to a
// row, and the rule that setters need a write applies to it.
TEST_F(StoreTest, UnmanagedRecordsAddAndSettersOnlyInWrites) {
  auto user = std::make_shared<TestUser>();
  user->setValue("userId", "u");
  user->setDisplayName("Un");
  auto flag = std::make_shared<TestFlag>();
  flag->setBits(9);
  // The flag is unmanaged as well; adding the user brings it into the store.
  user->setHashFlag(flag);
  EXPECT_FALSE(user->isManaged());
  EXPECT_EQ(user->displayName(), "Un");
  EXPECT_EQ(user->membership(), "none");  // defaults before add
  ASSERT_FALSE(store_->write([&] { EXPECT_FALSE(store_->add(user)); }));
  EXPECT_TRUE(user->isManaged());
  EXPECT_TRUE(flag->isManaged());
  EXPECT_EQ(user->hashFlag()->bits(), 9);
  EXPECT_THROW(user->setFlagCount(2), std::invalid_argument);  // outside a write
  auto twin = std::make_shared<TestUser>();
  twin->setValue("userId", "u");
  std::optional<Error> error;
  // add() inserts and does not update: a key that is in use is an error, where createOrUpdate
  // would have changed the row.
  store_->write([&] { error = store_->add(twin); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, static_cast<int64_t>(StoreErrorCode::primaryKeyExists));
  // Nested writes join the outer transaction; an exception rolls everything back.
  EXPECT_THROW(store_->write([&] {
    // The inner write ends without an error, but nothing is committed before the outer one ends,
    // so the exception takes this value back too.
    store_->write([&] { user->setFlagCount(7); });
    EXPECT_TRUE(store_->isInWriteTransaction());
    EXPECT_EQ(user->flagCount(), 7);  // reads see the write's own changes
    throw std::runtime_error("abandon");
  }),
               std::runtime_error);
  // The value from before the write, and not the 7 that was read inside it.
  EXPECT_EQ(user->flagCount(), 0);
}

TEST_F(StoreTest, ABackgroundCommitReachesAMainQueueObserver) {
  auto results = store_->objects<TestUser>();
  std::vector<std::optional<StoreChangeSet>> calls;
  bool onMain = true;
  auto token = results.observe([&](const StoreResults&, const auto& c, const auto&) {
    // Gathers the answer over all the calls, since a single one on another thread would be wrong.
    onMain = onMain && MainQueue::shared().isCurrent();
    calls.push_back(c);
  });
  ASSERT_TRUE(run([&] { return calls.size() == 1; }));
  auto queue = std::make_shared<DispatchQueue>("test.background");
  std::atomic<bool> written{false};
  auto config = store_->configuration();
  queue->async([&, queue, config] {
    // Opened inside the task and bound to this queue: a handle belongs to the thread or queue that
    // opens it, so store_ cannot be used here.
    auto background = Store::open(config, queue);
    ASSERT_TRUE(background);
    background->write([&] { background->createOrUpdate<TestUser>({{"userId", "bg"}}); });
    written = true;
  });
  // Pumps the main queue while the background one writes. The second call can come from nowhere
  // but the commit made there.
  ASSERT_TRUE(run([&] { return calls.size() == 2; }));
  queue->sync([] {});  // the notification may overtake the rest of the background task
  EXPECT_TRUE(written);
  EXPECT_TRUE(onMain);
  EXPECT_EQ(*calls[1], (StoreChangeSet{{}, {0}, {}}));
  EXPECT_EQ(results.at<TestUser>(0)->userId(), "bg");
}

// Two threads write to one file at the same time, each through its own handle, and each write must
// succeed without a retry by the caller.
TEST_F(StoreTest, ConcurrentWritersOnTwoHandlesNeverSeeBusy) {
  auto config = store_->configuration();
  std::atomic<int> failures{0};
  auto writer = [&](const std::string& prefix) {
    auto store = Store::open(config);
    // Counted and not asserted, so that both threads finish and the failure shows in the check
    // after the joins.
    if (!store) {
      ++failures;
      return;
    }
    for (int i = 0; i < 150; ++i) {
      auto e = store->write([&] {
        // Read first, then write: a deferred transaction would fail here under contention.
        (void)store->count<TestUser>();
        store->createOrUpdate<TestUser>({{"userId", prefix + std::to_string(i)}});
      });
      if (e) ++failures;
    }
  };
  // The prefixes keep the keys apart: 150 records from each thread make the 300 counted at the
  // end.
  std::thread a(writer, "a"), b(writer, "b");
  a.join();
  b.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(store_->count<TestUser>(), 300u);
}

// A handle on a plain thread has no queue that could call its observers, so they are called from
// inside refresh().
TEST_F(StoreTest, ThreadHandleDeliversOnRefresh) {
  auto config = store_->configuration();
  std::thread t([&] {
    auto store = Store::open(config);
    ASSERT_TRUE(store);
    auto results = store->objects<TestUser>();
    int calls = 0;
    std::optional<StoreChangeSet> last;
    auto token = results.observe([&](const StoreResults&, const auto& c, const auto&) {
      ++calls;
      last = c;
    });
    // Delivers the initial call, which no queue would bring here.
    store->refresh();
    EXPECT_EQ(calls, 1);
    store->write([&] { store->createOrUpdate<TestUser>({{"userId", "t"}}); });
    // The commit alone calls nobody. The change waits for the next refresh, where it arrives as an
    // insertion at 0.
    EXPECT_EQ(calls, 1);
    store->refresh();
    EXPECT_EQ(calls, 2);
    ASSERT_TRUE(last);
    EXPECT_EQ(*last, (StoreChangeSet{{}, {0}, {}}));
  });
  t.join();
}

TEST_F(StoreTest, WarmReadsUseTheCacheUntilTheNextCommit) {
  auto user = import({{"userId", "a"}, {"flagCount", 1}});
  // Two handles for one row, both read after the foreign commit, so the check is not about the
  // object that made the write.
  auto other = store_->objectForPrimaryKey<TestUser>("a");
  EXPECT_EQ(other->flagCount(), 1);
  // Another handle's commit is seen by the next read.
  auto second = Store::open(store_->configuration());
  // The write goes through another handle of the file, and store_ must notice it without a
  // refresh.
  second->write([&] { second->objectForPrimaryKey<TestUser>("a")->setFlagCount(8); });
  EXPECT_EQ(other->flagCount(), 8);
  EXPECT_EQ(user->flagCount(), 8);
}

TEST_F(StoreTest, AWarmReadDoesNotTouchSqlite) {
  auto user = import({{"userId", "a"}, {"flagCount", 1}});
  EXPECT_EQ(user->flagCount(), 1);  // warm now
  // Change the row behind the store's back (a raw connection, no commit of a handle):
  // the warm read still answers from the cache, so it never reached SQLite.
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(store_->configuration().path.c_str(), &raw), SQLITE_OK);
  sqlite3_busy_timeout(raw, 5000);
  ASSERT_EQ(sqlite3_exec(raw, "UPDATE TestUser SET flagCount = 99", nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(raw);
  // The file holds 99 by now. An answer of 1 therefore comes from memory.
  EXPECT_EQ(user->flagCount(), 1);
  // The next commit of any handle of the file makes the cache cold again.
  import({{ "userId", "other" }});
  // The import touched another row, and still the values kept for this one were dropped and read
  // again.
  EXPECT_EQ(user->flagCount(), 99);
}

TEST_F(StoreTest, TheTokenKeepsTheObservedResultAlive) {
  std::vector<std::optional<StoreChangeSet>> calls;
  // Declared after calls and so destroyed before it, which ends the observation while the vector
  // it writes to still exists.
  StoreNotificationToken token;
  {
    // The record imported below has the default membership, so it passes this filter and is
    // reported.
    auto results =
        store_->objects<TestUser>().where(StorePredicate::notEqual("membership", "banned"));
    token = results.observe([&](const StoreResults& r, const auto& c, const auto&) {
      calls.push_back(c);
      EXPECT_TRUE(r.isValid());
    });
  }
  // results is gone by now, and the token alone holds what the observation needs.
  ASSERT_TRUE(run([&] { return calls.size() == 1; }));
  import({{ "userId", "a" }});
  ASSERT_TRUE(run([&] { return calls.size() == 2; }));
  EXPECT_EQ(*calls[1], (StoreChangeSet{{}, {0}, {}}));
  // An unknown property is caught when the query is put together and not when it is first read.
  EXPECT_THROW(store_->objects<TestUser>().where(StorePredicate::equal("noSuchProperty", 1)),
               std::invalid_argument);
  EXPECT_THROW(store_->objects<TestUser>().sorted("noSuchProperty"), std::invalid_argument);
}

#ifndef NDEBUG
TEST_F(StoreTest, UseOffTheOpeningThreadIsCaughtInDebugBuilds) {
  // With this style the child process runs the test afresh from its start instead of going on from
  // a fork, which matters when the process may have other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The block runs in the child, whose end leaves the store of this process alone. The text is
  // looked for in what the child writes to its error output, so that a crash of another kind does
  // not pass.
  EXPECT_DEATH(
      {
        std::thread t([&] { (void)store_->count<TestUser>(); });
        t.join();
      },
      "used off the thread or queue");
}
#endif

}  // namespace
}  // namespace kiv
