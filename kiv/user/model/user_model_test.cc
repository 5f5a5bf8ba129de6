/*
 * Checks how user dictionaries are imported, how the view reads the stored record, and that the
 * user list is served from indexes. Each test opens its own store file in a temporary directory.
 * Imports run inside a write transaction and hand back a live record, so a record from an early
 * import shows what later imports of the same userId changed.
 */
#include "kiv/user/model/user_model.h"

#include <gtest/gtest.h>

#include "kiv/live_data/store_transaction.h"
#include "kiv/platform/json/json_reader.h"
#include "kiv/platform/store/internal/store_core.h"
#include "kiv/platform/store/store_test_records.h"
#include "kiv/platform/time/iso8601.h"
#include "kiv/user/model/user.h"
#include "kiv/user/transactions/users_query_transaction.h"

namespace kiv {
namespace {

using nlohmann::json;

class KivUserModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StoreConfiguration c;
    c.path = dir_.file("store.sqlite");
    // Both classes are needed, as the user schema links to the hash flag model.
    c.objectClasses = StoreConfiguration::classes<KivHashFlagModel, KivUserModel>();
    c.deleteIfMigrationNeeded = true;
    store_ = Store::open(c);
    // A fatal failure here keeps the test body from running with a null store_.
    ASSERT_TRUE(store_);
  }
  std::shared_ptr<KivUserModel> import(const json& dictionary,
                                       std::optional<Error>* error = nullptr) {
    std::shared_ptr<KivUserModel> record;
    // The record is assigned inside the block and returned after it, which relies on the block
    // having run by the time the call returns.
    kivTransactionWithBlock(*store_, [&] {
      record = KivUserModel::kivCreateOrUpdateInStore(*store_, dictionary, error);
    });
    return record;
  }
  std::shared_ptr<KivUserModel> stored(const std::string& id) {
    return store_->objectForPrimaryKey<KivUserModel>(StoreValue(id));
  }

  // Declared before store_, so it is destroyed after it: the store lets go of its file before the
  // directory object goes.
  testing::TempDir dir_;
  std::shared_ptr<Store> store_;
};

TEST_F(KivUserModelTest, ImportKeepsWhatAKeyDoesNotCarry) {
  auto created = import({{"userId", "u"},
                         {"displayName", ""},
                         {"roles", {"b", "a"}},
                         {"flagCount", 2},
                         {"metadata", nullptr}});
  ASSERT_TRUE(created);
  // The record keeps "" as it was sent; only the view turns it into none.
  EXPECT_EQ(created->displayName(), "");
  EXPECT_EQ(created->roles(), (StoreStringList{"b", "a"}));
  ASSERT_TRUE(created->metadata());  // a JSON null is stored, distinct from none
  EXPECT_TRUE(created->metadata()->is_null());
  ASSERT_TRUE(created->createdAt());
  ASSERT_TRUE(created->_lastFetchTime());
  // Copied out, because `created` is live and would show whatever date a later import writes.
  const StoreDate createdAt = *created->createdAt();

  // Missing keys, and dates that do not parse or are not text, keep the stored values.
  import({{"userId", "u"}, {"createdAt", "yesterday"}, { "updatedAt", 12345 }});
  EXPECT_EQ(created->createdAt(), createdAt);
  EXPECT_EQ(created->displayName(), "");
  EXPECT_TRUE(created->metadata() && created->metadata()->is_null());
  EXPECT_EQ(created->flagCount(), 2);

  import({{"userId", "u"},
          {"createdAt", "2020-01-02T03:04:05.678Z"},
          { "metadata",
            {
              { "k",
                1 }
            } }});
  // A date that parses does replace the stored one, as does a new metadata value, which takes the
  // place of the stored null.
  EXPECT_EQ(created->createdAt(),
            kivDateFromISO8601String(std::string_view("2020-01-02T03:04:05.678Z")));
  EXPECT_EQ(created->metadata(), (json{{"k", 1}}));
  // Three imports with userId "u" updated one record and inserted no others.
  EXPECT_EQ(store_->count<KivUserModel>(), 1u);

  // A new userId has no stored date to fall back on, unlike the second import of "u" above.
  auto fresh = import({{"userId", "v"}, {"createdAt", "not a date"}});
  ASSERT_TRUE(fresh && fresh->createdAt());  // the default: the moment of insertion
  EXPECT_FALSE(fresh->metadata());
}

TEST_F(KivUserModelTest, ImportRejectsADictionaryItCannotStore) {
  // The first three have no string userId and are turned away before anything is handed to the
  // generic import. The last has one, and fails there on the number given as displayName.
  for (const json& bad : {json{{"displayName", "x"}}, json{{"userId", 7}}, json::array(),
                          json{{"userId", "w"}, {"displayName", 3}}}) {
    SCOPED_TRACE(bad.dump());
    std::optional<Error> error;
    EXPECT_FALSE(import(bad, &error));
    EXPECT_TRUE(error);
  }
  // A rejected import leaves nothing behind, neither a user nor a flag record.
  EXPECT_EQ(store_->count<KivUserModel>(), 0u);
  EXPECT_EQ(store_->count<KivHashFlagModel>(), 0u);
}

// One user imported again and again: what each import does to the flag link, the
// own-flag cache and the stored flag records.
TEST_F(KivUserModelTest, TheHashFlagRuleSetsTheCacheAndKeepsOneFlagRecord) {
  // An empty object marks the step that leaves the key out, since a null flag is a case of its own
  // and has to be sent.
  const json absent = json::object();
  struct Step {
    const char* name;
    json flag;  // absent: no "hashFlag" key
    int32_t cachedBefore;
    int32_t cachedAfter;
    bool linked;
  } steps[] = {
      {"no flag", absent, 0, -1, false},
      {"a first text", {{"bits", 8}, {"hashes", 1}, {"hash", "AA=="}}, -1, 0, true},
      {"the same text keeps the cache", {{"bits", 8}, {"hashes", 1}, {"hash", "AA=="}}, 1, 1, true},
      {"another text resets it", {{"bits", 8}, {"hashes", 1}, {"hash", "AQ=="}}, 1, 0, true},
      {"a flag without text", {{"bits", 8}, {"hashes", 1}}, -1, 0, true},
      {"again without text", {{"bits", 8}, {"hashes", 1}}, 1, 0, true},
      {"a null flag", nullptr, 1, -1, false},
      {"not a dictionary", "AA==", 1, -1, false},
  };
  import({{ "userId", "u" }});
  // The steps share one user and depend on their order: each starts from the flag the step before
  // it left. The third sends "AA==" again, the text stored by the second, so the cache stays 1;
  // the fourth sends "AQ==", so 1 falls to 0.
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    auto before = stored("u");
    // Sets a known value first, so a reset can be told from a cache left alone. With 1 before, the
    // outcome is 1 for the same text, 0 for a changed or missing text and -1 for no usable flag.
    kivTransactionWithBlock(*store_, [&] { before->setCachedIsFlagByMe(step.cachedBefore); });
    // Fetched before the import, because afterwards the link leads to another record or to none.
    auto replaced = before->hashFlag();
    json dictionary = {{"userId", "u"}};
    if (step.flag != absent) dictionary["hashFlag"] = step.flag;
    auto user = import(dictionary);
    ASSERT_TRUE(user);
    EXPECT_EQ(user->cachedIsFlagByMe(), step.cachedAfter);
    EXPECT_EQ(user->hashFlag() != nullptr, step.linked);
    if (user->hashFlag()) {
      // For a flag without "hash" both sides are none.
      EXPECT_EQ(user->hashFlag()->kivHash(), kiv::json::stringAt(step.flag, "hash"));
    }
    // The replaced flag record goes in the same write; only the linked one is stored.
    if (replaced) {
      // This holds for the same text too: the cached answer survives, but the flag record behind
      // it is a new one.
      EXPECT_TRUE(replaced->isInvalidated());
    }
    EXPECT_EQ(store_->count<KivHashFlagModel>(), step.linked ? 1u : 0u);
  }
}

TEST_F(KivUserModelTest, TheViewReadsTheRecordAndEmptyValuesOnceItIsDeleted) {
  auto record = import({{"userId", "u"},
                        {"displayName", ""},
                        {"roles", {"r"}},
                        {"flagCount", 3},
                        {"metadata", {{"a", 1}}},
                        {"hashFlag", {{"bits", 8}, {"hashes", 0}, {"hash", "AA=="}}}});
  auto view = KivUser::initWithModel(record, nullptr);
  // A second view object, so the equality below has to come from the userId and not from the
  // address.
  auto again = KivUser::initWithModel(stored("u"), nullptr);
  EXPECT_EQ(view->userId(), "u");
  EXPECT_EQ(view->displayName(), std::nullopt);
  EXPECT_EQ(view->flagCount(), 3u);
  EXPECT_EQ(view->roles(), (std::vector<std::string>{"r"}));
  EXPECT_EQ(view->metadata(), (json{{"a", 1}}));
  EXPECT_TRUE(view->bloomFilterIsFlagByMe());  // k = 0: maybe, for anyone
  EXPECT_EQ(*view, *again);
  EXPECT_EQ(view->hash(), again->hash());
  // While the record lives, model() hands out the very record the view was made with.
  EXPECT_EQ(view->model(), record);
  kivTransactionWithBlock(*store_, [&] { record->setDisplayName("Named"); });
  EXPECT_EQ(again->displayName(), "Named");  // read when asked, not copied

  // One delete empties both views, as each reads the same stored user.
  kivTransactionWithBlock(*store_, [&] { store_->deleteObject(*record); });
  for (const auto& deleted : {view, again}) {
    EXPECT_EQ(deleted->model(), nullptr);
    EXPECT_EQ(deleted->userId(), std::nullopt);
    EXPECT_EQ(deleted->displayName(), std::nullopt);
    EXPECT_EQ(deleted->createdAt(), std::nullopt);
    EXPECT_EQ(deleted->updatedAt(), std::nullopt);
    EXPECT_EQ(deleted->metadata(), std::nullopt);
    EXPECT_EQ(deleted->flagCount(), 0u);
    EXPECT_EQ(deleted->cachedIsFlagByMe(), 0);
    EXPECT_FALSE(deleted->bloomFilterIsFlagByMe());
    EXPECT_TRUE(deleted->roles().empty());
    EXPECT_EQ(deleted->hash(), 0u);
  }
  EXPECT_FALSE(*view == *again);  // no userId on either side
  // Only the address check in operator== makes this true, as isEqualToUser() fails without an id.
  EXPECT_TRUE(*view == *view);
}

// Every order of the user list is read from an index, never sorted at each refresh
// (at 100,000 users a sort costs some 45 ms a commit).
TEST_F(KivUserModelTest, EveryOrderOfTheUserListHasAnIndex) {
  for (auto sortBy : {KivUserSortType::displayName, KivUserSortType::firstCreated,
                      KivUserSortType::lastCreated}) {
    // With and without a keyword, the three orders give six query plans.
    for (std::optional<std::string> keyword : {std::optional<std::string>(), {"ann"}}) {
      KivUsersQueryTransaction transaction(keyword, sortBy);
      std::string plan = store_internal::queryPlanOf(transaction.queryFromStore(*store_));
      // SQLite names the index it reads in the plan, as in "USING INDEX", and reports a separate
      // sorting step as "USE TEMP B-TREE FOR ORDER BY". The first must appear and the second must
      // not.
      EXPECT_NE(plan.find(" INDEX "), std::string::npos) << plan;
      EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos)
          << KivUsersQueryTransaction::valueForSortType(sortBy) << ": " << plan;
    }
  }
}

}  // namespace
}  // namespace kiv
