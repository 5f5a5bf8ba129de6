/*
 * Checks channel lists from the service down to the rows a list shows. Channels are seeded in the
 * service, pages fetched by channel.query put them into the client's store, and the lists show
 * them from there. Some tests also write rows straight into the store, to see what a list does
 * before or without a page. Replies arrive later than the calls that ask for them, so a test waits
 * for a state of the list before it compares ids and recorded requests.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "kiv/channel/channel_query_builder.h"
#include "kiv/channel/channel_repository.h"
#include "kiv/channel/model/channel.h"
#include "kiv/channel/model/channel_model.h"
#include "kiv/live_data/collection.h"
#include "kiv/live_data/store_transaction.h"
#include "tests/support/channel_client_fixture.h"
#include "tests/support/live_test_transactions.h"
#include "tests/support/main_queue_wait.h"

namespace kiv::testing {
namespace {

using nlohmann::json;
using Ids = std::vector<std::string>;

class ChannelListTest : public ChannelClientFixture {
 protected:
  // Channels c00 .. c<n-1> of a type; a higher number is more recent.
  void seed(int n, const char* type, json members = {"me"}, json tags = json::array()) {
    // The number is also the minute of lastActivity: standard02 is active at 10:02 and so lists
    // before standard01 at 10:01. Minutes end at 59, so n must not exceed 60.
    for (int i = 0; i < n; ++i) {
      char id[32], at[48];
      std::snprintf(id, sizeof id, "%s%02d", type, i);
      std::snprintf(at, sizeof at, "2021-03-01T10:%02d:00.000Z", i);
      seedChannel({{"channelId", id},
                   {"type", type},
                   {"members", members},
                   {"tags", tags},
                   {"lastActivity", at},
                   {"displayName", id}});
    }
  }
  // A row without a view gives "none" and a view without an id gives "-", so a failed comparison
  // tells the two apart.
  static Ids ids(const KivCollection& list) {
    Ids out;
    for (size_t i = 0; i < list.count(); ++i) {
      auto channel = list.objectAtIndexAs<KivChannel>(i);
      out.push_back(channel ? channel->channelId().value_or("-") : "none");
    }
    return out;
  }
  // back() needs at least one recorded query, so call this only after a wait that proves a page
  // has arrived.
  json lastQuery() { return received("channel.query").back(); }
};

TEST_F(ChannelListTest, PagesGrowTheListAndKeepTheServicesTokens) {
  seed(25, "standard");
  ASSERT_TRUE(test_->connect());
  auto list = channels_->channelsForFilter(KivChannelQueryFilter::member);
  // With 25 channels and 20 to a page, 5 are left over, so the list must report a next page.
  ASSERT_TRUE(waitFor([&] { return list->count() == 20 && list->hasNext(); }));
  EXPECT_EQ(lastQuery(),
            (json{{"filter", "member"}, {"types", {"standard"}}, {"options", {{"last", 20}}}}));
  EXPECT_EQ(ids(*list).front(), "standard24");
  EXPECT_FALSE(list->hasPrevious());
  list->nextPage();
  ASSERT_TRUE(waitFor([&] { return list->count() == 25 && !list->hasNext(); }));
  // The token is the service's own, so the test checks that one was sent and not what it holds.
  EXPECT_TRUE(lastQuery()["options"]["token"].is_string());
  EXPECT_TRUE(list->hasPrevious());
  EXPECT_EQ(ids(*list).back(), "standard00");
  EXPECT_EQ(test_->store().count<KivChannelModel>(), 25u);
}

// A stored channel that the service has changed since is shown with the service's
// values once the page arrives, in the place its new activity gives it.
TEST_F(ChannelListTest, APageReplacesStaleRows) {
  seed(3, "standard");
  // The row is a day ahead of the seeded ones in lastActivity but decades behind in updatedAt, so
  // its name is due to be replaced while its place in the list is not.
  kivTransactionWithBlock(test_->store(), [&] {
    KivChannelModel::kivCreateOrUpdateInStore(test_->store(),
                                              {{"channelId", "standard00"},
                                               {"type", "standard"},
                                               {"displayName", "Stale"},
                                               {"currentUserMembership", "member"},
                                               {"lastActivity", "2021-03-02T00:00:00.000Z"},
                                               {"updatedAt", "2000-01-01T00:00:00.000Z"}});
  });
  auto list = channels_->channelsForFilter(KivChannelQueryFilter::all);
  ASSERT_EQ(ids(*list), Ids{"standard00"});
  EXPECT_EQ(list->dataStatus(), KivDataStatus::local);
  Deliveries seen;
  auto token = list->observeWithBlock(seen.collectionObserver());
  // The service's 09:00 is earlier than the 10:01 and 10:02 of the other two channels. Had the
  // store taken it over, this channel would come last in the list.
  service_->post("/control/channels", {{"channelId", "standard00"},
                                       {"type", "standard"},
                                       {"displayName", "Fresh"},
                                       {"members", {"me"}},
                                       {"lastActivity", "2021-03-01T09:00:00.000Z"}});
  ASSERT_TRUE(test_->connect());
  // The count alone would not show that the observer was told, so the wait asks for a delivery as
  // well.
  ASSERT_TRUE(waitFor([&] { return list->count() == 3 && !seen.calls.empty(); }));
  // The stored lastActivity is later than the service's, and activity never goes back.
  EXPECT_EQ(ids(*list), (Ids{"standard00", "standard02", "standard01"}));
  EXPECT_EQ(list->objectAtIndexAs<KivChannel>(0)->displayName(), "Fresh");
  EXPECT_EQ(list->dataStatus(), KivDataStatus::fresh);
}

// The typed lists of the query factory: what each shows and asks for.
TEST_F(ChannelListTest, EachQueryKindListsItsTypesWithItsFilter) {
  seed(2, "standard", {"me"}, {"t"});
  seed(2, "private", {"me"}, {"t"});
  seed(1, "broadcast", {"other"});
  seed(1, "conversation", {"me", "other"});
  ASSERT_TRUE(test_->connect());
  auto factory = channels_->channelCollection();
  struct Case {
    const char* name;
    std::function<std::shared_ptr<KivChannelQuery>()> query;
    json params;
    Ids shown;
  } cases[] = {
      {"standard, not members",
       [&] {
         // The user is a member of both seeded standard channels, so nothing is left for this list
         // to show.
         return factory->standardTypeWithBuilder(
             KivStandardChannelQueryBuilder(KivChannelQueryFilter::notMember));
       },
       {{"filter", "notMember"}, {"types", {"standard"}}, {"options", {{"last", 20}}}},
       {}},
      {"broadcast, all",
       [&] {
         return factory->broadcastWithBuilder(
             KivBroadcastChannelQueryBuilder(KivChannelQueryFilter::all));
       },
       {{"filter", "all"}, {"types", {"broadcast"}}, {"options", {{"last", 20}}}},
       {"broadcast00"}},
      {"private, always members, tagged",
       [&] { return factory->privateTypeWithBuilder(KivPrivateChannelQueryBuilder({"t"})); },
       {{"tags", {"t"}}, {"filter", "member"}, {"types", {"private"}}, {"options", {{"last", 20}}}},
       {"private01", "private00"}},
      {"conversations",
       [&] { return factory->conversationWithBuilder(KivConversationChannelQueryBuilder()); },
       {{"filter", "member"}, {"types", {"conversation"}}, {"options", {{"last", 20}}}},
       {"conversation00"}},
      {"by types, none given: every stored type, standard asked",
       [&] {
         // This case relies on the ones before it. The request asks for standard channels, so
         // conversation00 shows only because the previous case stored it. The stored private rows
         // drop out by their tag t, and broadcast00 because the user is not a member.
         return factory->byTypesWithBuilder(
             KivByTypesChannelQueryBuilder({}, KivChannelQueryFilter::member, {}, {"t"}));
       },
       {{"excludeTags", {"t"}},
        {"filter", "member"},
        {"types", {"standard"}},
        {"options", {{"last", 20}}}},
       {"conversation00"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Earlier cases have left their queries in the record, so the count is taken before this one
    // sends its own.
    const size_t before = received("channel.query").size();
    auto list = c.query()->query();
    ASSERT_TRUE(waitFor([&] { return list->loadingStatus() == KivLoadingStatus::loaded; }));
    // Draining runs the callbacks still queued, so a second request they might send would break
    // the exact count below.
    ASSERT_TRUE(drainMainQueue());
    ASSERT_EQ(received("channel.query").size(), before + 1);
    EXPECT_EQ(lastQuery(), c.params);
    EXPECT_EQ(ids(*list), c.shown);
  }
}

TEST_F(ChannelListTest, AListOutlivesItsQueryAndFactoryAndPagesOnItsOwn) {
  seed(22, "private");
  std::shared_ptr<KivCollection> first, second;
  {
    auto query =
        channels_->channelCollection()->privateTypeWithBuilder(KivPrivateChannelQueryBuilder());
    // Two calls on one query must give lists with separate page states: first grows to 22 below
    // while second stays at 20.
    first = query->query();
    second = query->query();
  }
  // The test's own references to the query and its factory are gone before the client connects, so
  // the first pages load without its help.
  ASSERT_TRUE(test_->connect());
  ASSERT_TRUE(waitFor([&] { return first->hasNext() && second->hasNext(); }));
  first->nextPage();
  ASSERT_TRUE(waitFor([&] { return first->count() == 22; }));
  // The store behind both lists now holds 22 channels, yet second keeps to the 20 of the page it
  // asked for.
  EXPECT_EQ(second->count(), 20u);
  EXPECT_TRUE(second->hasNext());
  EXPECT_EQ(first->objectAtIndexAs<KivChannel>(0)->channelId(), "private21");
  EXPECT_EQ(second->objectAtIndexAs<KivChannel>(0)->channelId(), "private21");
}

TEST_F(ChannelListTest, SearchIsLocalAndSuggestionsAreEmpty) {
  kivTransactionWithBlock(test_->store(), [&] {
    // The first two names differ in the case of É as well as of plain letters, so finding both
    // takes case folding beyond ASCII.
    for (const char* name : {"Général", "GÉNÉRAL news", "Random"}) {
      KivChannelModel::kivCreateOrUpdateInStore(test_->store(),
                                                {{"channelId", name}, {"displayName", name}});
    }
  });
  ASSERT_TRUE(test_->connect());
  auto search = channels_->searchChannel("général");
  auto suggested = channels_->suggestedChannelCollection();
  auto everything = channels_->searchChannel(std::nullopt);
  // No page is expected, so there is no loading state to wait for; draining lets pending list
  // updates run before the counts are read.
  ASSERT_TRUE(drainMainQueue());
  EXPECT_EQ(search->count(), 2u);
  EXPECT_EQ(everything->count(), 3u);
  EXPECT_EQ(suggested->count(), 0u);
  EXPECT_FALSE(search->hasNext());
  // The client is connected, so a list that wanted a page could have asked for it; the empty
  // record shows that none did.
  EXPECT_TRUE(received("channel.query").empty());
}

}  // namespace
}  // namespace kiv::testing
