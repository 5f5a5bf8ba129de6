// The inactive-channel sync against the development service: what is asked, what is
// stored, and which channels are marked.
#include <gtest/gtest.h>

#include <algorithm>

#include "kiv/channel/channel_participation.h"
#include "kiv/client/inactive_channels_date_model.h"
#include "kiv/platform/json/json_reader.h"
#include "tests/support/channel_clients_fixture.h"
#include "tests/support/live_test_transactions.h"

namespace kiv::testing {
namespace {

using nlohmann::json;
using Ids = std::vector<std::string>;

class InactiveChannelsTest : public ChannelClientsFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ChannelClientsFixture::SetUp());
    // Each client's own first-connection sync has gone out.
    ASSERT_TRUE(waitFor([&] { return received("channel.getInactiveChannelIds").size() == 3; }));
    ASSERT_TRUE(drainMainQueue());
  }
  void storeMemberChannel(const Side& side, const std::string& id) {
    side.storeChannel({{"channelId", id}, {"currentUserMembership", "member"}});
    side.storeMember({{"channelId", id}, {"userId", side.userId}, {"membership", "member"}});
  }
  static std::optional<std::string> storedSince(const Side& side) {
    auto record = KivInactiveChannelsDateModel::storedRecord(side.store());
    return record ? record->since() : std::nullopt;
  }
  // The ids the handler was given, once it was called.
  std::optional<Ids> ask(Side& side) {
    bool called = false;
    std::optional<Ids> ids;
    side.client()->getInactiveChannelsWithCompletionHandler([&](const std::optional<Ids>& given) {
      called = true;
      ids = given;
    });
    EXPECT_TRUE(waitFor([&] { return called; }));
    if (ids) std::sort(ids->begin(), ids->end());
    return ids;
  }
};

// A fresh store asks without a marker at the first connection; the answer's channels
// are marked and its marker is sent with the next ask, which names only later losses.
TEST_F(InactiveChannelsTest, TheFirstSyncSendsNoMarkerAndLaterOnesSendTheStoredOne) {
  seedChannel({{"channelId", "left"}, {"type", "standard"}, {"members", {"dave", "bob"}}});
  seedMember({{"channelId", "left"}, {"userId", "dave"}, {"membership", "none"}});
  seedChannel({{"channelId", "kept"},
               {"type", "standard"},
               {"members", {"dave", "bob"}},
               {"createdBy", "bob"}});
  service_->post("/control/users", {{"userId", "dave"}});
  Side dave;
  dave.userId = "dave";
  dave.test = makeTestClient(*service_, "dave");
  ASSERT_TRUE(dave.test);
  for (const char* id : {"left", "kept"}) storeMemberChannel(dave, id);
  ASSERT_TRUE(dave.test->connect());
  ASSERT_TRUE(waitFor([&] { return dave.channel("left")->currentUserMembership() == "none"; }));
  EXPECT_EQ(received("channel.getInactiveChannelIds").back(), json::object());
  EXPECT_EQ(dave.member("left", "dave")->membership(), "none");
  EXPECT_EQ(dave.channel("kept")->currentUserMembership(), "member");
  auto since = storedSince(dave);
  ASSERT_TRUE(since);

  CompletionRecord removed;
  KivChannelParticipation::initWithClient(bob_.client(), "kept")
      ->removeUsers({"dave"}, removed.completion());
  ASSERT_TRUE(removed.wait());
  EXPECT_EQ(ask(dave), Ids{"kept"});
  EXPECT_EQ(received("channel.getInactiveChannelIds").back(), (json{{"since", *since}}));
  EXPECT_NE(storedSince(dave), since);
  // A marker the service cannot read any more: it says every channel may be inactive.
  kivTransactionWithBlock(dave.store(), [&] {
    KivInactiveChannelsDateModel::kivCreateOrUpdateInStore(dave.store(), {{"since", "stale"}});
  });
  EXPECT_EQ(ask(dave), (Ids{"kept", "left"}));
}

// "exceeded" names every stored channel only when it is true.
TEST_F(InactiveChannelsTest, ExceededMarksEveryChannelOnlyWhenTrue) {
  struct Case {
    const char* name;
    json answer;
    std::optional<Ids> ids;
  } cases[] = {
      {"exceeded", {{"exceeded", true}, {"since", "s1"}}, Ids{"a", "b"}},
      {"not exceeded", {{"exceeded", false}, {"channelIds", {"a"}}, {"since", "s2"}}, Ids{"a"}},
      {"exceeded 0", {{"exceeded", 0}, {"since", "s3"}}, std::nullopt},
      {"ids only", {{"channelIds", {"b"}}}, Ids{"b"}},
      {"ids of another kind", {{"channelIds", {"b", 7}}}, std::nullopt},
      {"nothing", json::object(), std::nullopt},
  };
  for (const char* id : {"a", "b"}) storeMemberChannel(alice_, id);
  std::optional<std::string> since;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service_->post(
        "/control/script",
        {{"endpoint", "channel.getInactiveChannelIds"}, {"mode", "success"}, {"data", c.answer}});
    EXPECT_EQ(ask(alice_), c.ids);
    if (auto given = kiv::json::stringAt(c.answer, "since")) since = *given;
    EXPECT_EQ(storedSince(alice_), since);  // an answer without one keeps the last
  }
  // A failed ask calls nothing and keeps the marker.
  service_->post("/control/script",
                 {{"endpoint", "channel.getInactiveChannelIds"}, {"mode", "error"}, {"code", 500}});
  bool called = false;
  alice_.client()->getInactiveChannelsWithCompletionHandler([&](const auto&) { called = true; });
  ASSERT_TRUE(waitFor([&] { return received("channel.getInactiveChannelIds").size() == 10; }));
  ASSERT_TRUE(drainMainQueue());
  EXPECT_FALSE(called);
  EXPECT_EQ(storedSince(alice_), since);

  // The sync marks what the answer names, where the user is a member.
  service_->post("/control/script", {{"endpoint", "channel.getInactiveChannelIds"},
                                     {"mode", "success"},
                                     {"data", {{"exceeded", true}}}});
  alice_.client()->syncInactiveChannels();
  ASSERT_TRUE(waitFor([&] {
    return alice_.channel("a")->currentUserMembership() == "none" &&
           alice_.channel("b")->currentUserMembership() == "none";
  }));
  EXPECT_EQ(alice_.member("a", "alice")->membership(), "none");
}

// "Exceeded" is no evidence that the user left anything: the channels the service still
// lists as the user's (over several pages) keep their membership; only the others are
// marked, and a list that fails to load marks nothing.
TEST_F(InactiveChannelsTest, ExceededMarksOnlyChannelsTheServiceNoLongerLists) {
  Ids listed;
  for (int i = 0; i < 105; ++i) {
    const std::string id = "kept" + std::to_string(i);
    const char* type = i % 2 ? "private" : "standard";
    seedChannel({{"channelId", id}, {"type", type}, {"members", {"alice"}}});
    listed.push_back(id);
  }
  for (const auto& id : listed) storeMemberChannel(alice_, id);
  storeMemberChannel(alice_, "gone");
  const json exceeded = {{"endpoint", "channel.getInactiveChannelIds"},
                         {"mode", "success"},
                         {"data", {{"exceeded", true}, {"since", "s"}}}};

  service_->post("/control/script", exceeded);
  service_->post("/control/script",
                 {{"endpoint", "channel.query"}, {"mode", "error"}, {"code", 500}});
  bool called = false;
  alice_.client()->getInactiveChannelsWithCompletionHandler([&](const auto&) { called = true; });
  ASSERT_TRUE(waitFor([&] { return received("channel.query").size() == 1; }));
  ASSERT_TRUE(drainMainQueue());
  EXPECT_FALSE(called);

  service_->post("/control/script", exceeded);
  alice_.client()->syncInactiveChannels();
  ASSERT_TRUE(waitFor([&] { return alice_.channel("gone")->currentUserMembership() == "none"; }));
  EXPECT_EQ(received("channel.query").size(), 3u);  // pages of 100
  for (const auto& id : listed) {
    SCOPED_TRACE(id);
    EXPECT_EQ(alice_.channel(id)->currentUserMembership(), "member");
    EXPECT_EQ(alice_.member(id, "alice")->membership(), "member");
  }
}

}  // namespace
}  // namespace kiv::testing
