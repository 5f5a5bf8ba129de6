/*
 * Tests the import of reactions and the equality of the views over them, on a real store file in a
 * temporary directory. Each import runs in a transaction of its own and hands back the stored
 * record, which the tests read directly or wrap in views.
 */
#include "kiv/message/model/message_reaction.h"

#include <gtest/gtest.h>

#include "kiv/live_data/store_transaction.h"
#include "kiv/message/model/message_reaction_model.h"
#include "kiv/platform/store/store_test_records.h"
#include "kiv/platform/time/iso8601.h"

namespace kiv {
namespace {

using nlohmann::json;

class MessageReactionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StoreConfiguration c;
    c.path = dir_.file("store.sqlite");
    c.objectClasses = StoreConfiguration::classes<KivMessageReactionModel>();
    store_ = Store::open(c);
    // A fatal failure here keeps the test body from running with a null store.
    ASSERT_TRUE(store_);
  }
  std::shared_ptr<KivMessageReactionModel> import(const json& dictionary,
                                                  std::optional<Error>* error = nullptr) {
    std::shared_ptr<KivMessageReactionModel> record;
    // The block fills the outer variable, so the record is used after its transaction has ended.
    kivTransactionWithBlock(*store_, [&] {
      record = KivMessageReactionModel::kivCreateOrUpdateInStore(*store_, dictionary, error);
    });
    return record;
  }

  // Declared before the store and therefore destroyed after it: the store pointer is released
  // while the directory still exists.
  testing::TempDir dir_;
  std::shared_ptr<Store> store_;
};

// The import takes the reference as the message, parses the date, and refuses a
// reaction without an id.
TEST_F(MessageReactionTest, Import) {
  auto record = import({{"_id", "r"},
                        {"referenceId", "m"},
                        {"referenceType", "message"},
                        {"reactionName", "like"},
                        {"createdAt", "2021-05-01T10:00:00.000Z"},
                        {"reactorId", "u"}});
  ASSERT_TRUE(record);
  EXPECT_EQ(record->messageId(), "m");
  EXPECT_EQ(record->type(), "message");
  EXPECT_EQ(record->createdAt(),
            kivDateFromISO8601String(std::string_view("2021-05-01T10:00:00.000Z")));
  // The result is dereferenced at once, so this also relies on a bad date not costing the whole
  // reaction.
  EXPECT_EQ(import({{"_id", "bad date"}, {"createdAt", "yesterday"}})->createdAt(), std::nullopt);

  // An absent id and an empty one are refused alike, each with a reason.
  for (const json& keyless : {json{{"reactionName", "like"}}, json{{"_id", ""}}}) {
    std::optional<Error> error;
    EXPECT_FALSE(import(keyless, &error));
    EXPECT_TRUE(error);
  }
}

// Views are equal when they show one reaction; two reactions on one message differ.
TEST_F(MessageReactionTest, EqualityIsByReaction) {
  auto like = import({{"_id", "r1"}, {"referenceId", "m"}, {"reactionName", "like"}});
  auto wow = import({{"_id", "r2"}, {"referenceId", "m"}, {"reactionName", "wow"}});
  // a and sameAsA are separate views of one record; b shares only the message with them.
  KivMessageReaction a(like, nullptr), sameAsA(like, nullptr), b(wow, nullptr);
  EXPECT_TRUE(a.isEqual(&sameAsA));
  EXPECT_EQ(a.hash(), sameAsA.hash());
  EXPECT_FALSE(a.isEqual(&b));
  EXPECT_FALSE(a.isEqual(nullptr));
  EXPECT_EQ(b.referenceType(), KivReactionReferenceType::message);

  // Once deleted, the view reads nothing and equals only itself.
  kivTransactionWithBlock(*store_, [&] { store_->deleteObject(*like); });
  EXPECT_FALSE(a.reactionId());
  EXPECT_FALSE(a.messageId());
  EXPECT_TRUE(a.isEqual(&a));
  // Both views have lost their id by now, and two missing ids do not count as equal. The line
  // above holds only because isEqual compares addresses first.
  EXPECT_FALSE(a.isEqual(&sameAsA));
  EXPECT_EQ(a.referenceType(), KivReactionReferenceType::message);
}

}  // namespace
}  // namespace kiv
