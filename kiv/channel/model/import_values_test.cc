// Ids and counts from outside, through every record import that takes them.
#include "kiv/channel/model/import_values.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "kiv/channel/model/channel.h"
#include "kiv/channel/model/channel_model.h"
#include "kiv/channel/model/channel_user_model.h"
#include "kiv/client/client.h"
#include "kiv/client/store_files.h"
#include "kiv/feed/model/post_model.h"
#include "kiv/live_data/store_transaction.h"
#include "kiv/message/model/message.h"
#include "kiv/message/model/message_model.h"
#include "kiv/platform/store/store_test_records.h"
#include "kiv/user/model/user.h"
#include "kiv/user/model/user_model.h"

namespace kiv {
namespace {

using nlohmann::json;
using Import = std::function<std::shared_ptr<StoreObject>(Store&, const json&)>;

// Wraps a model's static import in one common function type, so that models with different return
// types can sit in the same table. The model's pointer converts to the base record pointer, and a
// null result stays null.
template <class Model>
Import importOf() {
  return [](Store& store, const json& values) -> std::shared_ptr<StoreObject> {
    return Model::kivCreateOrUpdateInStore(store, values);
  };
}

// One record kind: its import and a dictionary that names one record of it.
struct Kind {
  // Only used in trace messages, to tell which case of a loop failed.
  const char* name;
  Import import;
  // The smallest dictionary the import accepts. A braced list of pairs that each start with a
  // string becomes a JSON object, so {{"userId", "u"}} is {"userId": "u"} and not an array.
  json identity;
};

// Built at the first call and kept until the program ends, so the case tables below can hold its
// address.
const Kind& channelKind() {
  static const Kind kind{"channel", importOf<KivChannelModel>(), {{"channelId", "c"}}};
  return kind;
}
const Kind& memberKind() {
  // A member row is identified by channel and user together, so both ids are given here and the
  // empty-id test blanks them one at a time.
  static const Kind kind{
      "member", importOf<KivChannelUserModel>(), {{"channelId", "c"}, {"userId", "u"}}};
  return kind;
}
const Kind& messageKind() {
  static const Kind kind{
      "message", importOf<KivMessageModel>(), {{"messageId", "m"}, {"channelId", "c"}}};
  return kind;
}
const Kind& userKind() {
  static const Kind kind{"user", importOf<KivUserModel>(), {{"userId", "u"}}};
  return kind;
}
const Kind& postKind() {
  static const Kind kind{
      "post", importOf<KivPostModel>(), {{"postId", "p"}, {"postedUserId", "u"}}};
  return kind;
}

class ImportValuesTest : public ::testing::Test {
 protected:
  // Each test gets its own fixture object, hence an empty store in a new directory. A fatal
  // failure here keeps the test body from running, which is why the tests use store_ without
  // checking it.
  void SetUp() override {
    store_ = initializeDataStoreAtURL(dir_.file("store.sqlite"), KivClient::dataStoreClasses(),
                                      std::nullopt);
    ASSERT_TRUE(store_);
  }
  // Runs one import in its own write and expects the write to report no error. The result is null
  // when the import took no record, so callers check it. A function that returns a value cannot
  // use the ASSERT macros, so a failed write is recorded and the test goes on.
  std::shared_ptr<StoreObject> import(const Kind& kind, const json& values) {
    std::shared_ptr<StoreObject> record;
    EXPECT_FALSE(kivTransactionWithBlock(*store_, [&] { record = kind.import(*store_, values); }));
    return record;
  }
  // Works on its own copy, so the shared identity of a kind is never changed. A key that is
  // already there is replaced, as the empty-id test needs, and a new one is added.
  static json with(json values, const char* key, json value) {
    values[key] = std::move(value);
    return values;
  }

  // Declared before store_ because members are destroyed in reverse order: the fixture lets go of
  // the store before the directory goes away.
  testing::TempDir dir_;
  std::shared_ptr<Store> store_;
};

// An empty id is a missing id: nothing is stored under it, in any record kind.
TEST_F(ImportValuesTest, AnEmptyIdIsNoId) {
  const std::pair<const Kind*, const char*> cases[] = {
      {&channelKind(), "channelId"}, {&memberKind(), "channelId"}, {&memberKind(), "userId"},
      {&messageKind(), "messageId"}, {&userKind(), "userId"},
  };
  for (const auto& [kind, key] : cases) {
    SCOPED_TRACE(std::string(kind->name) + "." + key);
    EXPECT_EQ(import(*kind, with(kind->identity, key, "")), nullptr);
  }
  // The store started empty, so a sum of zero unsigned counts proves that none of the four tables
  // got a row, even if an import returned null after writing one.
  EXPECT_EQ(store_->count<KivChannelModel>() + store_->count<KivChannelUserModel>() +
                store_->count<KivMessageModel>() + store_->count<KivUserModel>(),
            0u);
}

// A count or position outside 0 to 2^53 (the integers a JSON number holds exactly) is a
// value of the wrong kind: the stored value stays; 2^53 itself is taken.
TEST_F(ImportValuesTest, CountsOutsideTheExactRangeAreNotTaken) {
  constexpr int64_t kStored = 7;
  constexpr int64_t kLargest = int64_t{1} << 53;
  const std::pair<const Kind*, const char*> fields[] = {
      {&channelKind(), "memberCount"},    {&channelKind(), "messageCount"},
      {&channelKind(), "readToSegment"},  {&memberKind(), "readToSegment"},
      {&messageKind(), "channelSegment"}, {&messageKind(), "childrenNumber"},
      {&messageKind(), "flagCount"},      {&messageKind(), "reactionsCount"},
      {&messageKind(), "readByCount"},    {&userKind(), "flagCount"},
      {&postKind(), "sharedCount"},       {&postKind(), "reactionsCount"},
  };
  // The nearest integer on each side of the range, then the extremes. The last value is held by
  // the JSON library as unsigned and would turn into -1 if it were cast to int64_t before the
  // range check.
  const json outOfRange[] = {json(-1), json(std::numeric_limits<int64_t>::min()),
                             json(kLargest + 1), json(std::numeric_limits<int64_t>::max()),
                             json(std::numeric_limits<uint64_t>::max())};
  for (const auto& [kind, key] : fields) {
    SCOPED_TRACE(std::string(kind->name) + "." + key);
    // Creates the row with 7, or sets the property to 7 on the row an earlier case left behind.
    // Later imports name the same identity, so they reach this same record.
    auto record = import(*kind, with(kind->identity, key, kStored));
    ASSERT_TRUE(record);
    const int index = record->objectSchema().indexOf(key);
    for (const json& value : outOfRange) {
      SCOPED_TRACE(value.dump());
      // The import must still answer a record: an odd count costs only that property, not the
      // whole update.
      EXPECT_TRUE(import(*kind, with(kind->identity, key, value)));
      EXPECT_EQ(record->intValue(index), kStored);
    }
    // Comes after the loop because it overwrites the 7 that the loop compares with.
    EXPECT_TRUE(import(*kind, with(kind->identity, key, kLargest)));
    EXPECT_EQ(record->intValue(index), kLargest);
  }
}

// Views never show a negative count, whatever a store holds.
TEST_F(ImportValuesTest, ViewsReadStoredNegativeCountsAsZero) {
  auto message =
      std::dynamic_pointer_cast<KivMessageModel>(import(messageKind(), messageKind().identity));
  auto user = std::dynamic_pointer_cast<KivUserModel>(import(userKind(), userKind().identity));
  auto channel =
      std::dynamic_pointer_cast<KivChannelModel>(import(channelKind(), channelKind().identity));
  ASSERT_TRUE(message && user && channel);
  // The negative counts are set on the rows directly, since an import would drop them and leave
  // the views nothing to correct.
  ASSERT_FALSE(kivTransactionWithBlock(*store_, [&] {
    for (const char* key : {"flagCount", "reactionsCount", "readByCount", "childrenNumber"}) {
      message->setValue(key, StoreValue(int64_t{-1}));
    }
    // Each reaction is corrected by itself: "like" at -1 must read as 0 and keep its key, while
    // "wow" stays 2.
    message->setReactionsValue(json{{"like", -1}, {"wow", 2}});
    user->setValue("flagCount", StoreValue(int64_t{-1}));
    channel->setValue("memberCount", StoreValue(int64_t{-3}));
    channel->setValue("messageCount", StoreValue(int64_t{-3}));
  }));
  KivMessage messageView(message, nullptr);
  // Converted to an unsigned type, -1 would become a huge count, so a view has to raise it to 0
  // first.
  EXPECT_EQ(messageView.flagCount(), 0u);
  EXPECT_EQ(messageView.reactionsCount(), 0u);
  EXPECT_EQ(messageView.readByCount(), 0u);
  EXPECT_EQ(messageView.childrenNumber(), 0u);
  EXPECT_EQ(messageView.reactions(), (json{{"like", 0}, {"wow", 2}}));
  EXPECT_EQ(KivUser::initWithModel(user, nullptr)->flagCount(), 0u);
  KivChannel channelView(channel, nullptr);
  EXPECT_EQ(channelView.memberCount(), 0);
  EXPECT_EQ(channelView.messageCount(), 0);
}

}  // namespace
}  // namespace kiv
