/*
 * Exercises the repository's setters, which report through a completion, and its unread total.
 * Setter tests compare the completion record, the requests the service received and the local
 * rows; the edited channels start with no local row unless a test stores one, so a row that
 * appears came from an answer. One test releases repositories while answers are pending to pin
 * down which setter keeps its repository alive. The last test writes channels directly into the
 * store and follows the total without connecting.
 */
#include "kiv/channel/channel_repository.h"

#include <gtest/gtest.h>

#include <functional>

#include "kiv/channel/model/channel_model.h"
#include "kiv/client/error_code.h"
#include "kiv/live_data/store_transaction.h"
#include "tests/support/channel_client_fixture.h"
#include "tests/support/completion_record.h"
#include "tests/support/live_test_transactions.h"
#include "tests/support/main_queue_wait.h"

namespace kiv::testing {
namespace {

using nlohmann::json;

class ChannelRepositoryTest : public ChannelClientFixture {
 protected:
  // "me" is a member of "A" and "B" and may change them; "theirs" is there to be refused.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ChannelClientFixture::SetUp());
    for (const char* id : {"A", "B"}) {
      seedChannel({{"channelId", id}, {"type", "standard"}, {"members", {"me"}}});
    }
    seedChannel({{"channelId", "theirs"}, {"type", "standard"}, {"members", {"other"}}});
  }
  std::shared_ptr<KivChannelModel> stored(const std::string& id) {
    return test_->store().objectForPrimaryKey<KivChannelModel>(StoreValue(id));
  }
  // Stores a channel locally without the service. Fields not given keep their values, which the
  // unread steps below depend on.
  void storeChannel(const json& channel) {
    kivTransactionWithBlock(test_->store(), [&] {
      KivChannelModel::kivCreateOrUpdateInStore(test_->store(), channel);
    });
  }
};

using Setter = std::function<void(KivChannelRepository&, const std::string& channelId,
                                  KivChannelRepository::Completion)>;

// Edits of two channels made while offline all go out once connected, and each answer
// is stored; a second edit of the same setting of the same channel replaces the first.
TEST_F(ChannelRepositoryTest, OfflineSettingsOfTwoChannelsBothReachTheService) {
  // The first setter should never reach the service, so only the second one has an expected
  // request and an expected stored result.
  struct Case {
    const char* name;
    const char* endpoint;
    Setter first, second;
    std::function<json(const std::string& channelId)> sent;  // by the second call
    std::function<bool(const KivChannelModel&)> storedAnswer;
  } cases[] = {
      {"metadata", "channel.setMetadata",
       [](auto& r, const auto& id, auto done) {
         r.setMetadataForChannel(id, {{"v", 1}}, done);
       },
       [](auto& r, const auto& id, auto done) {
         // The channel's own id is the value, so an answer stored under the wrong channel would be
         // noticed.
         r.setMetadataForChannel(id, {{"v", id}}, done);
       },
       [](const std::string& id) {
         return json{{"channelId", id}, {"metadata", {{"v", id}}}};
       },
       [](const KivChannelModel& c) {
         return c.metadataValue() == json{{"v", c.channelId()}};
       }},
      {"display name", "channel.setDisplayName",
       [](auto& r, const auto& id, auto done) { r.setDisplayNameForChannel(id, "first", done); },
       [](auto& r, const auto& id, auto done) {
         // No display name means clearing it: it is sent as an empty string, not left out.
         r.setDisplayNameForChannel(id, std::nullopt, done);
       },
       [](const std::string& id) {
         return json{{"channelId", id}, {"displayName", ""}};
       },
       [](const KivChannelModel& c) { return c.displayName() == ""; }},
      {"tags", "channel.setTags",
       [](auto& r, const auto& id, auto done) {
         r.setTagsForChannel(id, std::vector<std::string>{"old"}, done);
       },
       [](auto& r, const auto& id, auto done) { r.setTagsForChannel(id, std::nullopt, done); },
       [](const std::string& id) {
         // No tags are sent as an empty array, and the stored row then reads as an empty string.
         return json{{"channelId", id}, {"tags", json::array()}};
       },
       [](const KivChannelModel& c) { return c.tags() == ""; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh fixture for each setting; the framework's own SetUp has already run once before the
    // loop.
    SetUp();
    CompletionRecord replacedA, a, b;
    c.first(*channels_, "A", replacedA.completion());
    c.second(*channels_, "A", a.completion());
    c.second(*channels_, "B", b.completion());
    // Three calls but two pending requests: the second edit of "A" took the place of the first,
    // while "B" with the same setting has its own.
    EXPECT_EQ(channels_->ongoingRequestCount(), 2u);
    ASSERT_TRUE(test_->connect());
    ASSERT_TRUE(waitFor([&] { return a.calls == 1 && b.calls == 1; }));
    ASSERT_TRUE(drainMainQueue());
    // The replaced edit's completion is not called at all, neither with success nor with an error,
    // so a caller must not wait for it.
    EXPECT_EQ(replacedA.calls, 0);
    for (const CompletionRecord* o : {&a, &b}) {
      EXPECT_TRUE(o->success);
      EXPECT_FALSE(o->error);
    }
    auto calls = received(c.endpoint);
    ASSERT_EQ(calls.size(), 2u);
    // The requests are expected in the order "A", "B".
    for (size_t i = 0; i < 2; ++i) {
      const std::string id = i == 0 ? "A" : "B";
      EXPECT_EQ(calls[i], c.sent(id));
      ASSERT_TRUE(stored(id));
      EXPECT_TRUE(c.storedAnswer(*stored(id)));
    }
    EXPECT_EQ(channels_->ongoingRequestCount(), 0u);
    TearDown();
  }
}

TEST_F(ChannelRepositoryTest, RefusedSettingsReportAndWriteNothing) {
  storeChannel({{"channelId", "theirs"}, {"displayName", "Stored"}});
  ASSERT_TRUE(test_->connect());
  // The flag "sent" separates a refusal by the service (403 for a non-member) from input stopped
  // in the client (800110).
  struct Case {
    const char* name;
    std::function<void(KivChannelRepository::Completion)> call;
    int64_t code;
    const char* endpoint;
    bool sent;
  } cases[] = {
      {"not a member",
       [&](auto done) { channels_->setDisplayNameForChannel("theirs", "Mine", done); }, 403,
       "channel.setDisplayName", true},
      {"tags without a channel id", [&](auto done) { channels_->setTagsForChannel("", {}, done); },
       800110, "channel.setTags", false},
      {"metadata that is no dictionary",
       [&](auto done) { channels_->setMetadataForChannel("A", json::array({1}), done); }, 800110,
       "channel.setMetadata", false},
      {"a display name without a channel id",
       [&](auto done) { channels_->setDisplayNameForChannel("", "x", done); }, 800110,
       "channel.setDisplayName", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Counted anew for each case because two of them share an endpoint: the non-member's rename
    // adds one request there, the rename without a channel id adds none.
    const size_t before = received(c.endpoint).size();
    CompletionRecord outcome;
    c.call(outcome.completion());
    // Waited for even when nothing is sent, as the completion need not come within the call.
    ASSERT_TRUE(waitFor([&] { return outcome.calls == 1; }));
    EXPECT_FALSE(outcome.success);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->code, c.code);
    EXPECT_EQ(received(c.endpoint).size(), before + (c.sent ? 1 : 0));
  }
  // The refused name was not written over the stored one, and the rejected metadata did not create
  // a row for "A".
  EXPECT_EQ(stored("theirs")->displayName(), "Stored");
  EXPECT_FALSE(stored("A"));
  channels_->setTagsForChannel("", {}, nullptr);  // no completion: nothing to call
  ASSERT_TRUE(drainMainQueue());
}

TEST_F(ChannelRepositoryTest, AnAnswerOlderThanTheStoredChannelStillReportsSuccess) {
  // The date lies far ahead, so the service's answer to the edit is bound to count as older than
  // the stored row.
  storeChannel(
      {{"channelId", "A"}, {"displayName", "Newer"}, {"updatedAt", "2100-01-01T00:00:00.000Z"}});
  ASSERT_TRUE(test_->connect());
  CompletionRecord outcome;
  channels_->setDisplayNameForChannel("A", "Older", outcome.completion());
  ASSERT_TRUE(waitFor([&] { return outcome.calls == 1; }));
  // Success means that the service accepted the edit, not that the local row changed: afterwards
  // the store says "Newer" and the service "Older".
  EXPECT_TRUE(outcome.success);
  EXPECT_EQ(stored("A")->displayName(), "Newer");
  EXPECT_EQ(serviceChannel("A")["displayName"], "Older");
}

// The tag setter does not keep its repository: released before the answer, it neither
// writes nor calls back. The display-name setter does (seen from a second repository).
TEST_F(ChannelRepositoryTest, ATagAnswerForAReleasedRepositoryIsDropped) {
  ASSERT_TRUE(test_->connect());
  // The delay leaves time to release both repositories while their answers are still pending.
  for (const char* endpoint : {"channel.setTags", "channel.setDisplayName"}) {
    service_->post("/control/script",
                   {{"endpoint", endpoint}, {"mode", "delay"}, {"delayMs", 200}});
  }
  CompletionRecord tags, name;
  channels_->setTagsForChannel("A", std::vector<std::string>{"t"}, tags.completion());
  auto other = KivChannelRepository::initWithClient(test_->client());
  // Watches the second repository without keeping it alive.
  std::weak_ptr<KivChannelRepository> weak = other;
  other->setDisplayNameForChannel("B", "Named", name.completion());
  other.reset();
  EXPECT_FALSE(weak.expired());  // its display-name answer holds it
  // Gives up the fixture's repository while its tag request is pending.
  channels_.reset();
  // The tag request was made first and has the same delay, so waiting for the name's answer and
  // draining the queue gives the tag answer its chance to show up before the checks.
  ASSERT_TRUE(waitFor([&] { return name.calls == 1; }));
  ASSERT_TRUE(drainMainQueue());
  // The pending answer held the repository only until it was handled; a longer hold would be a
  // leak.
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(tags.calls, 0);
  EXPECT_FALSE(stored("A"));
  EXPECT_EQ(stored("B")->displayName(), "Named");
  // The request itself was not cancelled: the service has the tag, and just the answer was dropped
  // on this side.
  EXPECT_EQ(serviceChannel("A")["tags"], json{"t"});
}

// The unread total follows the member channels' records and is announced only when it
// changes.
TEST_F(ChannelRepositoryTest, TheUnreadTotalFollowsMemberChannels) {
  int notices = 0;
  auto observation = channels_->observe("totalUnreadCount", [&] { ++notices; });
  // The steps build on one another. A member channel adds messageCount minus readToSegment, but
  // not less than zero: 5 - 2 = 3, then 1 - 4 counts as 0. With 7 messages the second channel adds
  // 7 - 4 = 3, for 6 in all; leaving the first gives 3; rejoining it while the second grows to 9
  // gives 3 + 5 = 8.
  struct Step {
    const char* name;
    std::vector<json> channels;  // written in one write
    uint64_t total;
    int notices;
  } steps[] = {
      {"a member channel, 5 - 2",
       {{{"channelId", "one"},
         {"currentUserMembership", "member"},
         {"messageCount", 5},
         {"readToSegment", 2}}},
       3,
       1},
      {"a second one read beyond its count",
       {{{"channelId", "two"},
         {"currentUserMembership", "member"},
         {"messageCount", 1},
         {"readToSegment", 4}}},
       3,
       1},
      {"a channel of which the user is no member",
       {{{"channelId", "three"}, {"messageCount", 10}}},
       3,
       1},
      {"more messages", {{{"channelId", "two"}, {"messageCount", 7}}}, 6, 2},
      {"the first is left", {{{"channelId", "one"}, {"currentUserMembership", "none"}}}, 3, 3},
      {"joined again while another changes",
       {{{"channelId", "one"}, {"currentUserMembership", "member"}},
        {{"channelId", "two"}, {"messageCount", 9}}},
       8,
       4},
      {"a change that leaves the sum", {{{"channelId", "one"}, {"displayName", "One"}}}, 8, 4},
  };
  EXPECT_EQ(channels_->totalUnreadCount(), 0u);
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    // Both channels of the rejoining step change in a single write, so the total goes from 3 to 8
    // with one notice and no value in between.
    kivTransactionWithBlock(test_->store(), [&] {
      for (const auto& channel : s.channels) {
        KivChannelModel::kivCreateOrUpdateInStore(test_->store(), channel);
      }
    });
    // In steps that leave the total as it was, this holds at once; draining the queue afterwards
    // gives an unwanted notice the chance to be counted.
    ASSERT_TRUE(waitFor([&] { return channels_->totalUnreadCount() == s.total; }));
    ASSERT_TRUE(drainMainQueue());
    EXPECT_EQ(channels_->totalUnreadCount(), s.total);
    EXPECT_EQ(notices, s.notices);
  }
  auto later = KivChannelRepository::initWithClient(test_->client());
  EXPECT_EQ(later->totalUnreadCount(), 8u);  // at once, from what is stored
}

}  // namespace
}  // namespace kiv::testing
