#include <gtest/gtest.h>

#include <functional>

#include "kiv/channel/channel_participation.h"
#include "kiv/channel/channel_repository.h"
#include "kiv/channel/model/channel.h"
#include "kiv/channel/model/channel_model.h"
#include "kiv/channel/model/channel_user_model.h"
#include "kiv/channel/model/channel_user_privileges_model.h"
#include "kiv/channel/transactions/channel_get_privileges_transaction.h"
#include "kiv/client/error_code.h"
#include "kiv/live_data/collection.h"
#include "kiv/live_data/object.h"
#include "kiv/live_data/store_transaction.h"
#include "tests/support/channel_client_fixture.h"
#include "tests/support/live_test_transactions.h"
#include "tests/support/main_queue_wait.h"

namespace kiv::testing {
namespace {

using nlohmann::json;

// Neither seeded channel has "me" as a member, so a membership of "member" in a later check can
// only stem from the operation under test.
class ChannelObjectTransactionsTest : public ChannelClientFixture {
 protected:
  // The table test calls this by hand as well. If the base set-up fails, the macro returns here
  // before anything is seeded.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ChannelClientFixture::SetUp());
    seedChannel({{"channelId", "open"},
                 {"type", "standard"},
                 {"displayName", "Open"},
                 {"members", {"other"}}});
    seedChannel({{"channelId", "closed"}, {"type", "private"}, {"members", {"other"}}});
  }
  // Writes to the local store alone; the service is not told. The upsert has to run inside a write
  // transaction, and fields left out of the JSON keep their stored values.
  void storeLocally(const json& channel) {
    kivTransactionWithBlock(test_->store(), [&] {
      KivChannelModel::kivCreateOrUpdateInStore(test_->store(), channel);
    });
  }
  std::shared_ptr<KivChannelModel> stored(const std::string& id) {
    return test_->store().objectForPrimaryKey<KivChannelModel>(StoreValue(id));
  }
  // The member row is separate from the channel row and has a key made of user and channel, so the
  // two can be checked independently.
  std::shared_ptr<KivChannelUserModel> storedMember(const std::string& channelId) {
    return test_->store().objectForPrimaryKey<KivChannelUserModel>(
        StoreValue(KivChannelUserModel::primaryKeyForUser("me", channelId)));
  }
  // The callback that would turn a stored row into a model returns null, because the tests judge
  // privileges by the object's status and by reading the row from the store.
  std::shared_ptr<KivObject> privileges(const std::string& channelId, const std::string& userId) {
    return KivObject::initWithTransaction(
        std::make_shared<KivChannelGetPrivilegesTransaction>(channelId, userId), test_->client(),
        [](const std::shared_ptr<KivStoreModel>&) { return std::shared_ptr<KivModelProtocol>(); });
  }
};

// Every channel operation made while offline: what it shows before the connection, what
// it sends once connected, and what it shows (or the error it reports) after the answer.
TEST_F(ChannelObjectTransactionsTest, EachOperationWaitsForTheConnectionAndShowsTheAnswer) {
  // One row per operation. The request body is compared as a whole, so an extra or missing field
  // fails the case. The membership is looked at only when an id is expected.
  struct Case {
    const char* name;
    std::function<std::shared_ptr<KivObject>(KivChannelRepository&)> make;
    const char* endpoint;
    json params;
    bool shownAtOnce;     // the stored "open" is shown before the answer
    const char* shownId;  // after the answer; "*": an id the service chose; null: none
    const char* membership;
    int64_t errorCode;  // 0: none
  } cases[] = {
      {"get, found",
       [](auto& r) { return r.getChannel("open"); },
       "channel.get",
       {{"channelIds", {"open"}}},
       true,
       "open",
       "none",
       0},
      {"get, not found",
       [](auto& r) { return r.getChannel("missing"); },
       "channel.get",
       {{"channelIds", {"missing"}}},
       false,
       nullptr,
       nullptr,
       0},
      {"join, found",
       [](auto& r) { return r.joinChannel("open", KivChannelType::standard); },
       "channel.join",
       {{"channelId", "open"}, {"type", "standard"}},
       true,
       "open",
       "member",
       0},
      {"join, not found",
       [](auto& r) { return r.joinChannel("missing", KivChannelType::broadcast); },
       "channel.join",
       {{"channelId", "missing"}, {"type", "broadcast"}},
       false,
       nullptr,
       nullptr,
       404},
      {"join, private",
       [](auto& r) { return r.joinChannel("closed", KivChannelType::private_); },
       "channel.join",
       {{"channelId", "closed"}, {"type", "private"}},
       false,
       nullptr,
       nullptr,
       403},
      {"create, every value",
       [](auto& r) {
         // The arguments are id, display name, type, metadata, tags and user ids; the expected
         // body has a field for each of the six.
         return r.createChannel("new", "New", KivChannelCreateType::private_, {{"k", 1}}, {"t"},
                                {"other"});
       },
       "channel.create",
       {{"channelId", "new"},
        {"type", "private"},
        {"metadata", {{"k", 1}}},
        {"tags", {"t"}},
        {"userIds", {"other"}},
        {"displayName", "New"}},
       false,
       "new",
       "member",
       0},
      {"create, short form",
       [](auto& r) {
         // With no id and no display name, both keys are absent from the request, whereas metadata
         // and tags are still sent as an empty object and an empty array.
         return r.createChannel(std::nullopt, KivChannelCreateType::standard, {"other"});
       },
       "channel.create",
       {{"type", "standard"},
        {"metadata", json::object()},
        {"tags", json::array()},
        {"userIds", {"other"}}},
       false,
       "*",
       "member",
       0},
      {"create, id taken",
       [](auto& r) { return r.createChannel("open", KivChannelCreateType::standard, {}); },
       "channel.create",
       {{"channelId", "open"},
        {"type", "standard"},
        {"metadata", json::object()},
        {"tags", json::array()},
        {"userIds", json::array()}},
       false,
       nullptr,
       nullptr,
       409},
      {"distinct",
       [](auto& r) {
         // The local row "open" must not be shown here: which channel belongs to these users is
         // known only once the service has answered.
         return r.getDistinctChannelWithUsers({"other"}, KivChannelType::conversation);
       },
       "channel.getByDistinct",
       {{"userIds", {"other"}}, {"type", "conversation"}},
       false,
       "*",
       "member",
       0},
      {"conversation, its display name sent",
       [](auto& r) {
         // The other user goes out as a single "userId", not as a list, and the tags keep the
         // order given, "b" before "a".
         return r.createConversation("other", "Chat", json::object(), {"b", "a"});
       },
       "channel.createConversation",
       {{"type", "conversation"},
        {"userId", "other"},
        {"metadata", json::object()},
        {"tags", {"b", "a"}},
        {"displayName", "Chat"}},
       false,
       "*",
       "member",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The framework has already run SetUp once, and it runs TearDown again after the loop, so the
    // fixture has to bear both being called twice in a row. Starting afresh is what lets a case
    // expect exactly one request, although several cases use the same endpoint.
    SetUp();
    // Makes "open" known locally under a name the service does not use. Get and join show this row
    // at once; creating with the id "open" must not, even though the id matches.
    storeLocally({{"channelId", "open"}, {"displayName", "Stored"}});
    auto object = c.make(*channels_);
    Deliveries seen;
    auto token = object->observeWithBlock(seen.objectObserver());
    // The status is read before the queue is drained, so the local row has to be found while the
    // object is made and observed, not later.
    EXPECT_EQ(object->dataStatus(), c.shownAtOnce ? KivDataStatus::local : KivDataStatus::notExist);
    ASSERT_TRUE(drainMainQueue());
    // One delivery for the stored row, none when there is nothing to show: being offline is not
    // itself reported.
    EXPECT_EQ(seen.size(), c.shownAtOnce ? 1u : 0u);
    EXPECT_TRUE(received(c.endpoint).empty());

    ASSERT_TRUE(test_->connect());
    // An operation can end in two ways. A refusal is recognised by the error in the last delivery,
    // so the wait accepts that as well as the loaded status.
    ASSERT_TRUE(waitFor([&] {
      return object->loadingStatus() == KivLoadingStatus::loaded ||
             (!seen.calls.empty() && seen.calls.back().error);
    }));
    // Lets deliveries that are already posted arrive before the record of them is read.
    ASSERT_TRUE(drainMainQueue());
    ASSERT_EQ(received(c.endpoint).size(), 1u);
    EXPECT_EQ(received(c.endpoint).front(), c.params);
    // Refused operations are checked for their code alone, and this branch needs its own TearDown
    // because it skips the one at the end of the loop.
    if (c.errorCode) {
      ASSERT_FALSE(seen.calls.empty());
      ASSERT_TRUE(seen.calls.back().error);
      EXPECT_EQ(seen.calls.back().error->code, c.errorCode);
      TearDown();
      continue;
    }
    auto channel = object->objectAs<KivChannel>();
    // A get for an unknown id is no error: it loads, and the object stays nonexistent. Joining the
    // same unknown id gives 404 instead.
    if (!c.shownId) {
      EXPECT_FALSE(channel);
      EXPECT_EQ(object->dataStatus(), KivDataStatus::notExist);
    } else {
      ASSERT_TRUE(channel);
      ASSERT_TRUE(channel->channelId());
      // When the service picks the id, its value cannot be predicted, so it is enough that there
      // is one; the checks below look up the row and the service's channel by it.
      if (std::string(c.shownId) != "*") {
        EXPECT_EQ(*channel->channelId(), c.shownId);
      }
      EXPECT_EQ(object->dataStatus(), KivDataStatus::fresh);
      // Membership is read from the stored channel row, which shows that the answer was written to
      // the store and not merely handed to the object.
      EXPECT_EQ(stored(*channel->channelId())->currentUserMembership(), c.membership);
      EXPECT_TRUE(serviceChannel(*channel->channelId()).is_object());
      EXPECT_FALSE(seen.calls.empty());
    }
    TearDown();
  }
}

// Without the id or users the call needs, nothing is sent and every observer, also one
// that comes later, hears 800110.
TEST_F(ChannelObjectTransactionsTest, MissingInputIsReportedWith800110AndNothingIsSent) {
  struct Case {
    const char* name;
    std::function<std::shared_ptr<KivObject>()> make;
    const char* endpoint;
  } cases[] = {
      {"get without an id", [&] { return channels_->getChannel(""); }, "channel.get"},
      {"distinct without users",
       [&] { return channels_->getDistinctChannelWithUsers({}, KivChannelType::standard); },
       "channel.getByDistinct"},
      {"privileges without a channel", [&] { return privileges("", "me"); },
       "channel.getPermissions"},
      {"privileges without a user", [&] { return privileges("open", ""); },
       "channel.getPermissions"},
  };
  // Connected beforehand, so that an empty list of requests means the input held the call back,
  // not the missing connection. One connection serves all four cases, as none of them sends
  // anything.
  ASSERT_TRUE(test_->connect());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto object = c.make();
    Deliveries first, later;
    auto a = object->observeWithBlock(first.objectObserver());
    ASSERT_TRUE(drainMainQueue());
    // This observer joins after the error has been delivered to the first one, so the object has
    // to remember the error and hand it over again.
    auto b = object->observeOnceWithBlock(later.objectObserver());
    ASSERT_TRUE(drainMainQueue());
    for (const Deliveries* seen : {&first, &later}) {
      // One delivery each: the arrival of the second observer must not repeat the error to the
      // first.
      ASSERT_EQ(seen->size(), 1u);
      ASSERT_TRUE(seen->calls[0].error);
      EXPECT_EQ(seen->calls[0].error->code, static_cast<int64_t>(KivErrorCode::invalidInput));
    }
    // The error ends the continuing observation too, not just the one-time one.
    EXPECT_TRUE(a->invalid());
    EXPECT_TRUE(b->invalid());
    // The object returns to not loading; it never counts as loaded, so waiting for that status
    // would time out.
    EXPECT_EQ(object->loadingStatus(), KivLoadingStatus::notLoading);
    EXPECT_TRUE(received(c.endpoint).empty());
  }
}

// The service grants "read" before the join and "read", "write" after it. Both answers land in the
// same row, while another user's answer for the same channel makes a second row.
TEST_F(ChannelObjectTransactionsTest, PrivilegesAreOneRowPerUserAndChannel) {
  ASSERT_TRUE(test_->connect());
  auto first = privileges("open", "me");
  ASSERT_TRUE(waitFor([&] { return first->loadingStatus() == KivLoadingStatus::loaded; }));
  // The key takes the user first and the channel second, the reverse of the helper above.
  auto key = KivChannelUserPrivilegesModel::primaryKeyForUser("me", "open");
  // This row is kept and read again after later answers, so the checks below also rely on it
  // following the store.
  auto row = test_->store().objectForPrimaryKey<KivChannelUserPrivilegesModel>(StoreValue(key));
  ASSERT_TRUE(row);
  EXPECT_EQ(row->privilegesValue(), (json{"read"}));

  // The join has to be complete before privileges are asked for again, otherwise the service could
  // still answer as for a non-member.
  auto joined = channels_->joinChannel("open", KivChannelType::standard);
  ASSERT_TRUE(waitFor([&] { return joined->loadingStatus() == KivLoadingStatus::loaded; }));
  auto again = privileges("open", "me");
  EXPECT_EQ(again->dataStatus(), KivDataStatus::local);  // the stored row, at once
  ASSERT_TRUE(waitFor([&] { return again->loadingStatus() == KivLoadingStatus::loaded; }));
  EXPECT_EQ(row->privilegesValue(), (json{"read", "write"}));
  // The body holds the channel id and nothing else; the user id does not go out with it.
  EXPECT_EQ(received("channel.getPermissions").back(), (json{{"channelId", "open"}}));

  // Whatever the service lists is kept whole.
  service_->post("/control/script", {{"endpoint", "channel.getPermissions"},
                                     {"mode", "success"},
                                     {"data", {{"results", {{{"name", "x"}}, 2}}}}});
  // Uses the scripted answer, a list with an object and a number in it. It must be stored
  // unchanged under the key of "someone".
  auto other = privileges("open", "someone");
  ASSERT_TRUE(waitFor([&] { return other->loadingStatus() == KivLoadingStatus::loaded; }));
  // Two rows, one for "me" and one for "someone"; asking twice for "me" added none.
  EXPECT_EQ(test_->store().count<KivChannelUserPrivilegesModel>(), 2u);
  EXPECT_EQ(row->privilegesValue(), (json{"read", "write"}));
  EXPECT_EQ(test_->store()
                .objectForPrimaryKey<KivChannelUserPrivilegesModel>(
                    StoreValue(KivChannelUserPrivilegesModel::primaryKeyForUser("someone", "open")))
                ->privilegesValue(),
            (json{{{"name", "x"}}, 2}));
}

// An answer older than the stored channel leaves the channel row as it is, but for the
// user's own membership, which follows the member item (stored too); and a member item
// without a read position keeps the stored one.
TEST_F(ChannelObjectTransactionsTest, AnOlderChannelInAnAnswerChangesOnlyTheMemberRow) {
  storeLocally({{"channelId", "open"},
                {"displayName", "Newer"},
                {"readToSegment", 6},
                {"updatedAt", "2021-06-01T00:00:00.000Z"}});
  service_->post(
      "/control/script",
      {{"endpoint", "channel.join"},
       {"mode", "success"},
       {"data",
        {{"channel",
          {{"channelId", "open"},
           {"displayName", "Older"},
           {"updatedAt", "2021-05-01T00:00:00.000Z"}}},
         {"channelUser", {{"channelId", "open"}, {"userId", "me"}, {"membership", "member"}}}}}});
  ASSERT_TRUE(test_->connect());
  auto object = channels_->joinChannel("open", KivChannelType::standard);
  ASSERT_TRUE(waitFor([&] { return object->loadingStatus() == KivLoadingStatus::loaded; }));
  EXPECT_EQ(stored("open")->displayName(), "Newer");
  EXPECT_EQ(stored("open")->currentUserMembership(), "member");
  ASSERT_TRUE(storedMember("open"));
  EXPECT_EQ(storedMember("open")->membership(), "member");

  service_->post(
      "/control/script",
      {{"endpoint", "channel.join"},
       {"mode", "success"},
       {"data",
        {{"channel",
          {{"channelId", "open"},
           {"readToSegment", 50},
           {"updatedAt", "2021-07-01T00:00:00.000Z"}}},
         {"channelUser", {{"channelId", "open"}, {"userId", "me"}, {"membership", "member"}}}}}});
  auto newer = channels_->joinChannel("open", KivChannelType::standard);
  ASSERT_TRUE(waitFor([&] { return newer->loadingStatus() == KivLoadingStatus::loaded; }));
  EXPECT_EQ(stored("open")->currentUserMembership(), "member");
  EXPECT_EQ(stored("open")->readToSegment(), 6);
}

// One answer decides only what it is about: a member page of "open" or an answer for
// "open" that carries rows of another channel, or another user's item as the user's
// own, changes nothing else, and the next start-up removes nothing for it.
TEST_F(ChannelObjectTransactionsTest, AnAnswerTakesOnlyRowsOfWhatWasAsked) {
  for (const char* id : {"open", "closed"}) {
    storeLocally({{"channelId", id}, {"currentUserMembership", "member"}});
    kivTransactionWithBlock(test_->store(), [&] {
      KivChannelUserModel::kivCreateOrUpdateInStore(
          test_->store(), {{"channelId", id}, {"userId", "me"}, {"membership", "member"}});
    });
  }
  const json bannedInClosed = {
      {"channelId", "closed"}, {"userId", "me"}, {"membership", "banned"}, {"isBanned", true}};
  service_->post("/control/script",
                 {{"endpoint", "channel.queryUsers"},
                  {"mode", "success"},
                  {"data",
                   {{"results",
                     {{{"channelId", "open"}, {"userId", "other"}, {"membership", "member"}},
                      bannedInClosed}}}}});
  ASSERT_TRUE(test_->connect());
  auto members = KivChannelParticipation::initWithClient(test_->client(), "open")->memberships();
  ASSERT_TRUE(waitFor([&] { return members->hasLoadedFirstPage(); }));

  const json answers[] = {
      {{"channel", {{"channelId", "closed"}, {"displayName", "Elsewhere"}}},
       {"channelUser", bannedInClosed}},
      {{"channel", {{"channelId", "open"}}},
       {"channelUser", {{"channelId", "open"}, {"userId", "other"}, {"membership", "banned"}}}},
      {{"channel", {{"channelId", "open"}}}, {"channelUser", bannedInClosed}},
  };
  for (const json& answer : answers) {
    SCOPED_TRACE(answer.dump());
    service_->post(
        "/control/script",
        {{"endpoint", "channel.get"}, {"mode", "success"}, {"data", {{"results", {answer}}}}});
    auto object = channels_->getChannel("open");
    ASSERT_TRUE(waitFor([&] { return object->loadingStatus() == KivLoadingStatus::loaded; }));
    EXPECT_EQ(stored("open")->currentUserMembership(), "member");
  }
  EXPECT_EQ(stored("closed")->currentUserMembership(), "member");
  EXPECT_FALSE(stored("closed")->displayName());
  EXPECT_EQ(storedMember("closed")->membership(), "member");
  EXPECT_EQ(test_->store()
                .objectForPrimaryKey<KivChannelUserModel>(
                    StoreValue(KivChannelUserModel::primaryKeyForUser("other", "open")))
                ->membership(),
            "member");
}

}  // namespace
}  // namespace kiv::testing
