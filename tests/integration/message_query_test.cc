#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

#include "kiv/client/error_code.h"
#include "kiv/live_data/collection.h"
#include "kiv/live_data/object.h"
#include "kiv/live_data/store_transaction.h"
#include "kiv/user/model/user_model.h"
#include "tests/support/completion_record.h"
#include "tests/support/live_test_transactions.h"
#include "tests/support/main_queue_wait.h"
#include "tests/support/message_client_fixture.h"

namespace kiv::testing {
namespace {

using nlohmann::json;
using Strings = std::vector<std::string>;

// Compares lists by segment number, so that a missing, doubled or misplaced message shows as a
// difference between two plain vectors.
class MessageQueryTest : public MessageClientFixture {
 protected:
  // `count` messages in "c" from "other", with segments 1 to count.
  void seedChannelMessages(int count) {
    std::vector<json> messages;
    for (int i = 1; i <= count; ++i) {
      messages.push_back(
          {{"channelId", "c"}, {"userId", "other"}, {"messageId", "m" + std::to_string(i)}});
    }
    seedMessages(messages);
  }
  static std::vector<int64_t> segments(const KivCollection& list) {
    std::vector<int64_t> out;
    for (size_t i = 0; i < list.count(); ++i) {
      out.push_back(list.objectAtIndexAs<KivMessage>(i)->messageModel()->channelSegment());
    }
    return out;
  }
  static std::vector<int64_t> range(int64_t from, int64_t to) {  // both included
    std::vector<int64_t> out;
    // The direction follows from the two ends: range(1, 20) counts up, range(250, 231) counts
    // down, and equal ends give one value.
    for (int64_t s = from; from <= to ? s <= to : s >= to; s += from <= to ? 1 : -1) {
      out.push_back(s);
    }
    return out;
  }
  // Asks for pages with `page` until the list has none left that way; answers how many.
  static int pageThrough(KivCollection& list, const std::function<bool()>& hasMore,
                         const std::function<void()>& page) {
    int pages = 0;
    while (hasMore()) {
      // The limit is taken before the page is asked for. A status other than loading can still be
      // the one from before the request, so the wait below also needs the limit to have grown past
      // this value.
      const int64_t window = list.displayableLimit();
      page();
      ++pages;
      if (!waitFor([&] {
            return list.loadingStatus() != KivLoadingStatus::loading &&
                   list.displayableLimit() > window;
          })) {
        // Leaving the loop here matters: hasMore() could stay true after a page that never loaded,
        // and the loop would not end.
        ADD_FAILURE() << "page " << pages << " did not load";
        break;
      }
    }
    return pages;
  }
};

// A channel of a few hundred messages, paged to its end oldest first, and newest first
// with the way back open.
TEST_F(MessageQueryTest, PagingAChannelBothWays) {
  // At 20 messages a page this makes 13 pages, the last holding 10. Opening the list loads the
  // first, which leaves 12 for pageThrough().
  const int kMessages = 250;
  seedChannelMessages(kMessages);
  ASSERT_TRUE(test_->connect());

  auto oldestFirst = messages_->messagesWithChannelId("c", false);
  ASSERT_TRUE(waitFor([&] { return oldestFirst->count() == 20; }));
  EXPECT_EQ(segments(*oldestFirst), range(1, 20));
  EXPECT_TRUE(oldestFirst->hasNext());
  EXPECT_FALSE(oldestFirst->hasPrevious());
  const int forward = pageThrough(
      *oldestFirst, [&] { return oldestFirst->hasNext(); }, [&] { oldestFirst->nextPage(); });
  EXPECT_EQ(forward, 12);
  // The end of paging is judged by status and limit, so the rows themselves are waited for
  // separately before they are compared.
  ASSERT_TRUE(waitFor([&] { return oldestFirst->count() == kMessages; }));
  EXPECT_EQ(segments(*oldestFirst), range(1, kMessages));
  EXPECT_TRUE(oldestFirst->hasPrevious());  // the page before the last one

  // Newest first, over an empty store again, so that every page has to come.
  oldestFirst.reset();
  test_->store().write([&] { test_->store().deleteAllObjects(); });
  auto newestFirst = messages_->messagesWithChannelId("c", true);
  ASSERT_TRUE(waitFor([&] { return newestFirst->count() == 20; }));
  // The newest 20 of 250 are segments 250 down to 231.
  EXPECT_EQ(segments(*newestFirst), range(kMessages, kMessages - 19));
  EXPECT_TRUE(newestFirst->hasNext());
  EXPECT_FALSE(newestFirst->hasPrevious());
  // From the newest end the older way is next, and the newer one previous.
  const int backward = pageThrough(
      *newestFirst, [&] { return newestFirst->hasNext(); }, [&] { newestFirst->nextPage(); });
  EXPECT_EQ(backward, 12);
  ASSERT_TRUE(waitFor([&] { return newestFirst->count() == kMessages; }));
  EXPECT_EQ(segments(*newestFirst), range(kMessages, 1));
  ASSERT_TRUE(newestFirst->hasPrevious());
  // One step back from the oldest end, which sends one more query; the 250 messages already shown
  // stay in the list.
  newestFirst->previousPage();
  ASSERT_TRUE(waitFor([&] { return newestFirst->loadingStatus() == KivLoadingStatus::loaded; }));
  // The page just newer than the oldest one: older and newer pages both lie around it.
  EXPECT_TRUE(newestFirst->hasNext());
  EXPECT_TRUE(newestFirst->hasPrevious());
  EXPECT_EQ(newestFirst->count(), static_cast<size_t>(kMessages));

  auto calls = received("message.query");
  // 13 queries for the oldest-first list (0 to 12), 13 for the newest-first one (13 to 25) and one
  // for the step back (26).
  ASSERT_EQ(calls.size(), 27u);
  EXPECT_EQ(calls[0]["options"], (json{{"first", 20}}));
  // The opening query of the newest-first list asks from the other end, with "last" in place of
  // "first".
  EXPECT_EQ(calls[13]["options"], (json{{"last", 20}}));
  EXPECT_NE(calls[26]["options"]["token"], "");
  for (const auto& call : calls) {
    EXPECT_EQ(call["channelId"], "c");
    EXPECT_EQ(call["filterByParentId"], false);
    EXPECT_FALSE(call.contains("tags"));
  }
  // Every page marked its messages synced and stored their sender.
  EXPECT_EQ(stored("m1")->syncState(), KivSyncState::synced);
  EXPECT_TRUE(test_->store().objectForPrimaryKey<KivUserModel>(StoreValue("other")));
}

// Live messages in a list that has no further page to ask for are shown: the window
// grows with them, through change sets that insert them, both ways; a list with a page
// between it and the new messages keeps its window. Every delivery shows the rows before
// it with its change set applied, as far as the window reaches.
TEST_F(MessageQueryTest, LiveMessagesGrowAListThatHasNoFurtherPage) {
  struct Case {
    const char* channel;
    int seeded;
    bool reverse;
    size_t shown;  // after 25 live messages
    bool hasNext;
  } cases[] = {
      {"short-oldest-first", 5, false, 30, false},
      {"short-newest-first", 5, true, 30, false},
      {"long-oldest-first", 30, false, 20, true},
  };
  ASSERT_TRUE(test_->connect());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channel);
    seedChannel({{"channelId", c.channel}, {"type", "standard"}, {"members", {"me", "other"}}});
    std::vector<json> seeded;
    for (int i = 0; i < c.seeded; ++i)
      seeded.push_back({{"channelId", c.channel}, {"userId", "other"}});
    seedMessages(seeded);
    auto list = messages_->messagesWithChannelId(c.channel, c.reverse);
    ASSERT_TRUE(waitFor([&] {
      return list->hasLoadedFirstPage() && list->count() == std::min<size_t>(c.seeded, 20);
    }));
    ASSERT_TRUE(drainMainQueue());
    std::vector<int64_t> shown = segments(*list);
    int disagreed = 0;
    auto token = list->observeWithBlock([&](const std::shared_ptr<KivCollection>&,
                                            const std::optional<KivCollectionChange>& change,
                                            const std::optional<Error>&) {
      std::vector<int64_t> now = segments(*list);
      if (change && withChangeApplied(shown, *change, now) != now) ++disagreed;
      shown = std::move(now);
    });
    service_->post("/control/message-burst",
                   {{"channelId", c.channel}, {"userId", "other"}, {"count", 25}});
    // Every message stored, and the list's delivery of them made: the store's commit is
    // seen here before the refresh it starts has reached the main queue.
    ASSERT_TRUE(waitFor([&] {
      return test_->store()
                     .objects<KivMessageModel>()
                     .where(StorePredicate::equal("channelId", c.channel))
                     .count() == std::min<size_t>(c.seeded, 20) + 25 &&
             list->count() == c.shown;
    }));
    ASSERT_TRUE(drainMainQueue());
    EXPECT_EQ(list->count(), c.shown);
    EXPECT_EQ(shown, segments(*list));
    EXPECT_EQ(disagreed, 0);
    std::vector<int64_t> sorted = shown;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, range(1, static_cast<int64_t>(c.shown)));
    if (c.reverse) {
      EXPECT_EQ(shown.back(), 1);  // the oldest row stays in reach
    }
    EXPECT_EQ(list->hasNext(), c.hasNext);
    if (!c.hasNext) {
      const int64_t window = list->displayableLimit();
      const size_t asked = received("message.query").size();
      list->nextPage();  // nothing to ask for: nothing happens
      ASSERT_TRUE(drainMainQueue());
      EXPECT_EQ(list->displayableLimit(), window);
      EXPECT_EQ(received("message.query").size(), asked);
    }
  }
}

// The first page always ends in a delivery: an empty channel's as an empty list, a
// refused one with its error, after which the list and its observation stay.
TEST_F(MessageQueryTest, TheFirstPageOfAnEmptyOrMissingChannelIsTold) {
  seedChannel({{"channelId", "empty"}, {"type", "standard"}, {"members", {"me", "other"}}});
  ASSERT_TRUE(test_->connect());
  for (const auto& [channel, refused] : {std::pair{"empty", false}, std::pair{"missing", true}}) {
    SCOPED_TRACE(channel);
    auto list = messages_->messagesWithChannelId(channel, false);
    Deliveries seen;
    auto token = list->observeWithBlock(seen.collectionObserver());
    ASSERT_TRUE(waitFor([&] { return seen.size() >= 1; }));
    ASSERT_TRUE(drainMainQueue());
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_FALSE(seen.calls[0].change);
    EXPECT_EQ(list->count(), 0u);
    EXPECT_EQ(list->hasLoadedFirstPage(), !refused);
    if (refused) {
      EXPECT_EQ(seen.calls[0].error, kivErrorWithCode(404));
    } else {
      EXPECT_FALSE(seen.calls[0].error);
    }
    EXPECT_FALSE(token->invalid());
  }
}

// Filtered lists ask the service for the same filter and show what both agree on.
TEST_F(MessageQueryTest, TagAndParentFiltersGoToTheServiceToo) {
  // Seeding order gives the list order: x, then y, then r, which is an answer to x and has no
  // tags.
  seedMessages({{{"channelId", "c"}, {"userId", "other"}, {"messageId", "x"}, {"tags", {"x"}}},
                {{"channelId", "c"}, {"userId", "other"}, {"messageId", "y"}, {"tags", {"y"}}},
                {{"channelId", "c"}, {"userId", "other"}, {"messageId", "r"}, {"parentId", "x"}}});
  ASSERT_TRUE(test_->connect());
  struct Case {
    const char* name;
    std::function<std::shared_ptr<KivCollection>(KivMessageRepository&)> make;
    Strings shown;
  } cases[] = {
      {"tagged y or x",
       [](auto& r) {
         return r.messagesWithChannelId("c", Strings{"y", "x"}, Strings{}, false);
       },
       {"x", "y"}},
      {"not tagged x",
       [](auto& r) { return r.messagesWithChannelId("c", Strings{}, Strings{"x"}, false); },
       {"y", "r"}},
      {"answers to x",
       [](auto& r) { return r.messagesWithChannelId("c", true, std::string("x"), false); },
       {"r"}},
      {"top level, newest first",
       [](auto& r) { return r.messagesWithChannelId("c", true, std::nullopt, true); },
       {"y", "x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Emptied before each case, so that messages stored by the case before cannot fill the list in
    // place of the service's answer.
    test_->store().write([&] { test_->store().deleteAllObjects(); });
    auto list = c.make(*messages_);
    ASSERT_TRUE(
        waitFor([&] { return list->hasLoadedFirstPage() && list->count() == c.shown.size(); }));
    Strings shown;
    for (size_t i = 0; i < list->count(); ++i) {
      shown.push_back(*list->objectAtIndexAs<KivMessage>(i)->messageId());
    }
    // Order counts as well. The untagged r passes the "not tagged x" filter, and the top level
    // leaves r out because it has a parent.
    EXPECT_EQ(shown, c.shown);
  }
  auto calls = received("message.query");
  ASSERT_EQ(calls.size(), 4u);
  // The list was made with y before x, yet the tags go out as x, y.
  EXPECT_EQ(calls[0]["tags"], (json{"x", "y"}));
  EXPECT_EQ(calls[1]["excludeTags"], (json{"x"}));
  EXPECT_EQ(calls[2]["parentId"], "x");
  // A parent filter without a parent id is how the top level is asked for: the flag is true and
  // "parentId" is absent.
  EXPECT_EQ(calls[3]["filterByParentId"], true);
  EXPECT_FALSE(calls[3].contains("parentId"));
}

// "message.get": a stored message at once, an unknown one only with the answer, and an
// answer without a message stores nothing, not even its users.
TEST_F(MessageQueryTest, TheSingleMessageLookUp) {
  seedMessages({{{"channelId", "c"}, {"userId", "other"}, {"messageId", "known"}}});
  // The local copy deliberately lacks the sender, so finding "other" as its user id later proves
  // that the service's answer was merged in.
  kivTransactionWithBlock(test_->store(), [&] {
    KivMessageModel::kivCreateOrUpdateInStore(
        test_->store(), {{"messageId", "known"}, {"channelId", "c"}, {"type", "text"}});
  });
  ASSERT_TRUE(test_->connect());

  auto stored = messages_->getMessage("known");
  ASSERT_TRUE(stored->objectAs<KivMessage>());
  EXPECT_EQ(stored->dataStatus(), KivDataStatus::local);
  ASSERT_TRUE(waitFor([&] { return stored->dataStatus() == KivDataStatus::fresh; }));
  EXPECT_EQ(stored->objectAs<KivMessage>()->userId(), "other");
  // Unlike a page of a list, which marks its messages synced, this look-up leaves the sync state
  // at its default.
  EXPECT_EQ(stored->objectAs<KivMessage>()->syncState(), KivSyncState::default_);

  // Scripts a successful answer that has a user but no message, to show that "ghost" is not stored
  // on its own.
  service_->post("/control/script",
                 {{"endpoint", "message.get"},
                  {"mode", "success"},
                  {"data", {{"messages", json::array()}, {"users", {{{"userId", "ghost"}}}}}}});
  auto missing = messages_->getMessage("missing");
  EXPECT_FALSE(missing->object());
  ASSERT_TRUE(waitFor([&] { return missing->loadingStatus() == KivLoadingStatus::loaded; }));
  EXPECT_FALSE(missing->object());
  EXPECT_FALSE(test_->store().objectForPrimaryKey<KivUserModel>(StoreValue("ghost")));

  Deliveries refused;
  auto none = messages_->getMessage("");
  auto token = none->observeWithBlock(refused.objectObserver());
  ASSERT_TRUE(waitFor([&] { return refused.size() == 1; }));
  EXPECT_EQ(refused.calls[0].error, kivErrorWithCode(KivErrorCode::invalidInput));
  // Only two calls are recorded: the empty id was refused without reaching the service.
  EXPECT_EQ(received("message.get"),
            (std::vector<json>{{{"messageIds", {"known"}}}, {{"messageIds", {"missing"}}}}));
}

// Tags set while offline: the later call for a message replaces its earlier one, calls
// for other messages are kept, and nothing is written locally.
TEST_F(MessageQueryTest, TagsOfMessagesSetWhileOffline) {
  seedMessages({{{"channelId", "c"}, {"userId", "me"}, {"messageId", "a"}, {"tags", {"old"}}},
                {{"channelId", "c"}, {"userId", "me"}, {"messageId", "b"}}});
  CompletionRecord replaced, a, replacedB, unknown;
  messages_->setTagsForMessage("a", Strings{"first"}, replaced.completion());
  // No tags at all is sent as an empty array, which clears the seeded "old" on the service.
  messages_->setTagsForMessage("a", std::nullopt, a.completion());
  messages_->setTagsForMessage("b", Strings{"z", "y"}, replacedB.completion());
  messages_->setTagsForMessage("b", Strings{"z", "y"}, nullptr);  // no completion: still sent
  messages_->setTagsForMessage("gone", Strings{"q"}, unknown.completion());
  // Five calls for three messages leave three requests, one each for "a", "b" and "gone".
  EXPECT_EQ(messages_->ongoingRequestCount(), 3u);
  ASSERT_TRUE(drainMainQueue());
  EXPECT_TRUE(received("message.updateTag").empty());

  ASSERT_TRUE(test_->connect());
  // The surviving call for "b" has no completion to wait for, so its arrival at the service and
  // the request count falling to zero stand in for one.
  ASSERT_TRUE(waitFor([&] {
    return a.calls == 1 && unknown.calls == 1 && received("message.updateTag").size() == 3;
  }));
  ASSERT_TRUE(waitFor([&] { return messages_->ongoingRequestCount() == 0; }));
  // Lets queued main queue work run first, so that a completion wrongly called for a replaced
  // request would be counted below.
  ASSERT_TRUE(drainMainQueue());
  EXPECT_EQ(replaced.calls, 0);
  EXPECT_EQ(replacedB.calls, 0);
  EXPECT_TRUE(a.success);
  EXPECT_FALSE(a.error);
  EXPECT_FALSE(unknown.success);
  // "gone" was never seeded, so the service answers not found, and that failure leaves the other
  // two updates untouched.
  EXPECT_EQ(unknown.error, kivErrorWithCode(404));
  std::map<std::string, json> sent;
  // Keyed by message id, because the order in which the waiting requests go out is not part of the
  // check.
  for (const auto& call : received("message.updateTag")) sent[call["messageId"]] = call["tags"];
  EXPECT_EQ(sent, (std::map<std::string, json>{
                      {"a", json::array()}, {"b", {"z", "y"}}, {"gone", {"q"}}}));
  EXPECT_EQ(serviceMessage("a")["tags"], json::array());
  EXPECT_EQ(serviceMessage("b")["tags"], (json{"z", "y"}));
  EXPECT_FALSE(stored("a"));

  CompletionRecord empty;
  messages_->setTagsForMessage("", Strings{"x"}, empty.completion());
  ASSERT_TRUE(empty.wait());
  EXPECT_EQ(empty.error, kivErrorWithCode(KivErrorCode::invalidInput));
}

}  // namespace
}  // namespace kiv::testing
