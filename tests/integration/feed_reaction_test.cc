#include <gtest/gtest.h>

#include <future>

#include "kiv/client/error_code.h"
#include "kiv/feed/model/post_reaction.h"
#include "kiv/feed/post/builder/post_personal_feed_builder.h"
#include "kiv/feed/reaction/post_reactor.h"
#include "kiv/live_data/object.h"
#include "kiv/live_data/store_transaction.h"
#include "tests/support/feed_clients_fixture.h"

namespace kiv::testing {
namespace {

using nlohmann::json;

// What a post view shows of its reactions.
struct Shown {
  // Compared in order: a later reaction is expected after an earlier one, as in {"like", "wow"}.
  std::vector<std::string> mine;
  json counts;
  uint64_t total = 0;

  static Shown of(const KivPost& post) {
    return {post.myReactions(), post.reactions(), post.reactionsCount()};
  }
  friend bool operator==(const Shown&, const Shown&) = default;
  // GoogleTest prints a failed comparison through this operator, so a mismatch shows the values
  // and not raw bytes.
  friend std::ostream& operator<<(std::ostream& os, const Shown& s) {
    return os << json(s.mine).dump() << ' ' << s.counts.dump() << ' ' << s.total;
  }
};

// Alice's post, shown in bob's feed of alice, and a reactor of bob's on it.
class FeedReactionTest : public FeedClientsFixture {
 protected:
  void SetUp() override {
    FeedClientsFixture::SetUp();
    ASSERT_TRUE(alice_.post(KivPostPersonalFeedBuilder("react to me")).success);
    // Taken from the service, so later checks compare the client's records with an id the client
    // did not supply.
    postId_ = service_->get("/control/posts")[0]["postId"];
    feed_ = bob_.feed->getUserFeed("alice", KivFeedSortType::lastCreated);
    // The feed fills asynchronously; row 0 can be read only once the post has arrived.
    ASSERT_TRUE(waitFor([&] { return feed_->count() == 1; }));
    post_ = feed_->objectAtIndexAs<KivPost>(0);
    reactor_ = KivPostReactor::initWithClient(bob_.test->client(), post_);
  }
  // Released in the reverse order of creation, and before the base fixture takes down what they
  // were built on.
  void TearDown() override {
    reactor_.reset();
    post_.reset();
    feed_.reset();
    FeedClientsFixture::TearDown();
  }

  // Adds or removes a reaction with the service's answer held back (its own, or the one
  // `answer` scripts), checks that the post shows `expected` before the answer, and
  // waits for the completion.
  CompletionRecord react(const std::string& name, bool remove, const Shown& expected,
                         json answer = {{"mode", "delay"}}) {
    // The endpoint and the delay are set whatever mode the caller scripts, so an error or a
    // made-up success also comes late enough for the optimistic state to be seen first.
    answer["endpoint"] = remove ? "reaction.remove" : "reaction.add";
    answer["delayMs"] = 800;
    service_->post("/control/script", answer);
    CompletionRecord outcome;
    if (remove) {
      reactor_->removeReaction(name, outcome.completion());
    } else {
      reactor_->addReaction(name, outcome.completion());
    }
    // At once: before the answer has come.
    EXPECT_TRUE(waitFor([&] { return Shown::of(*post_) == expected; })) << Shown::of(*post_);
    // No completion yet, so the state just seen cannot be the answer's work.
    EXPECT_EQ(outcome.calls, 0);
    // EXPECT and not ASSERT, since a function that returns a value cannot use the fatal form.
    EXPECT_TRUE(outcome.wait());
    return outcome;
  }
  // Finds nothing once the record is deleted, which the removal check relies on.
  std::shared_ptr<KivReactionModel> storedReaction(const std::string& id) {
    return bob_.store().objectForPrimaryKey<KivReactionModel>(StoreValue(id));
  }

  std::string postId_;
  std::shared_ptr<KivCollection> feed_;
  std::shared_ptr<KivPost> post_;
  std::shared_ptr<KivPostReactor> reactor_;
};

TEST_F(FeedReactionTest, AddAndRemoveShowAtOnceAndSurviveTheAnswer) {
  // The reaction record takes the display name of the current user as stored.
  auto me = bob_.test->client()->currentUser();
  ASSERT_TRUE(waitFor([&] { return me->dataStatus() == KivDataStatus::fresh; }));
  const Shown liked{{"like"}, {{"like", 1}}, 1};
  CompletionRecord added = react("like", false, liked);
  EXPECT_TRUE(added.success);
  EXPECT_EQ(lastCall("reaction.add"),
            (json{{"referenceId", postId_}, {"referenceType", "post"}, {"reactionName", "like"}}));
  // The answer must not count the reaction a second time: the total stays 1.
  EXPECT_EQ(Shown::of(*post_), liked);
  // The reaction is stored under the service's id, as the current user's.
  const auto onService = service_->get("/control/posts")[0];
  EXPECT_EQ(onService["reactions"], (json{{"like", 1}}));
  // Waited for separately, because the record may be written after the completion has run.
  ASSERT_TRUE(waitFor([&] { return bob_.store().count<KivReactionModel>() == 1; }));
  // This object is held on purpose: after the removal it must report itself invalidated.
  auto record = bob_.store().objects<KivReactionModel>().at<KivReactionModel>(0);
  EXPECT_EQ(record->referenceId(), postId_);
  EXPECT_EQ(record->reactorId(), "bob");
  EXPECT_EQ(record->reactorDisplayName(), "Bob");

  const Shown both{{"like", "wow"}, {{"like", 1}, {"wow", 1}}, 2};
  EXPECT_TRUE(react("wow", false, both).success);

  // A local removal lowers the count but keeps its key: like goes from 1 to 0 and the total from 2
  // to 1.
  const Shown unliked{{"wow"}, {{"like", 0}, {"wow", 1}}, 1};
  EXPECT_TRUE(react("like", true, unliked).success);
  EXPECT_EQ(Shown::of(*post_), unliked);
  ASSERT_TRUE(waitFor([&] { return !storedReaction(record->_id()) && record->isInvalidated(); }));

  // What the service counts agrees once the feed is read again.
  feed_->resetPage();
  // Reading the feed again replaces the counts with the service's, which leave out the zero:
  // {"like": 0, "wow": 1} becomes {"wow": 1}.
  ASSERT_TRUE(waitFor([&] { return Shown::of(*post_).counts == json{{"wow", 1}}; }));
  EXPECT_EQ(Shown::of(*post_), (Shown{{"wow"}, {{"wow", 1}}, 1}));
}

TEST_F(FeedReactionTest, ARefusedReactionRollsBackToTheExactEarlierState) {
  ASSERT_TRUE(react("like", false, {{"like"}, {{"like", 1}}, 1}).success);
  const Shown before = Shown::of(*post_);
  // Both cases start from the same single like, so the second also depends on the first having
  // been rolled back completely.
  const struct {
    const char* reaction;
    bool remove;
    Shown optimistic;
  } cases[] = {
      {"love", false, {{"like", "love"}, {{"like", 1}, {"love", 1}}, 2}},
      {"like", true, {{}, {{"like", 0}}, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.remove ? "remove" : "add");
    CompletionRecord refused =
        react(c.reaction, c.remove, c.optimistic, {{"mode", "error"}, {"code", 403}});
    EXPECT_FALSE(refused.success);
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->code, 403);
    ASSERT_TRUE(waitFor([&] { return Shown::of(*post_) == before; })) << Shown::of(*post_);
  }
  // Still the one record of the first like: the refused add stored none and the refused remove
  // deleted none.
  EXPECT_EQ(bob_.store().count<KivReactionModel>(), 1u);
}

// Each call changes the counts as they stand when its write runs: two calls made before
// either is stored both count, and a refused one takes back its own change alone.
TEST_F(FeedReactionTest, QuickCallsEachCountAndARefusalTakesBackOnlyItself) {
  std::promise<void> release;
  // Holds the writer back until both calls are made.
  bob_.test->client()->kivAsyncBackgroundStoreTransaction(
      [held = release.get_future().share()](Store*) { held.wait(); });
  CompletionRecord like, wow;
  reactor_->addReaction("like", like.completion());
  reactor_->addReaction("wow", wow.completion());
  release.set_value();
  ASSERT_TRUE(like.wait() && wow.wait());
  EXPECT_TRUE(like.success && wow.success);
  const Shown both{{"like", "wow"}, {{"like", 1}, {"wow", 1}}, 2};
  EXPECT_TRUE(waitFor([&] { return Shown::of(*post_) == both; })) << Shown::of(*post_);

  service_->post(
      "/control/script",
      {{"endpoint", "reaction.add"}, {"mode", "error"}, {"code", 403}, {"delayMs", 800}});
  CompletionRecord refused;
  reactor_->addReaction("love", refused.completion());
  ASSERT_TRUE(waitFor([&] { return Shown::of(*post_).total == 3; })) << Shown::of(*post_);
  // Another member's reaction, stored while the call waits for its answer.
  kivTransactionWithBlock(bob_.store(), [&] {
    json counts = post_->reactions();
    counts["like"] = 2;
    post_->postModel()->setReactions(counts);
    post_->postModel()->setReactionsCount(4);
  });
  ASSERT_TRUE(refused.wait());
  EXPECT_FALSE(refused.success);
  const Shown others{{"like", "wow"}, {{"like", 2}, {"wow", 1}}, 3};
  EXPECT_TRUE(waitFor([&] { return Shown::of(*post_) == others; })) << Shown::of(*post_);
}

TEST_F(FeedReactionTest, CountsNeverGoBelowZero) {
  // A stored post whose counts already say nothing of the user's own reaction.
  kivTransactionWithBlock(bob_.store(), [&] {
    // The post claims a like of the user's own while its counts are already 0, so a plain
    // subtraction would give -1.
    post_->postModel()->setMyReactions("like");
    post_->postModel()->setReactions(json{{"like", 0}});
    post_->postModel()->setReactionsCount(0);
  });
  // The success is scripted because this like exists only in bob's store and was never sent to the
  // service.
  EXPECT_TRUE(react("like", true, {{}, {{"like", 0}}, 0},
                    {{"mode", "success"}, {"data", {{"removedId", "r"}}}})
                  .success);
  EXPECT_EQ(Shown::of(*post_), (Shown{{}, {{"like", 0}}, 0}));
}

// The stored record is keyed by the id in the answer. Without one the reaction still counts on the
// post, but nothing is written under KivReactionModel.
TEST_F(FeedReactionTest, AnAnswerWithoutTheReactionIdWritesNoRecord) {
  const Shown liked{{"like"}, {{"like", 1}}, 1};
  EXPECT_TRUE(react("like", false, liked, {{"mode", "success"}, {"data", json::object()}}).success);
  EXPECT_EQ(Shown::of(*post_), liked);
  EXPECT_EQ(bob_.store().count<KivReactionModel>(), 0u);
}

TEST_F(FeedReactionTest, AReactorDroppedAtOnceStillDeliversAndBadInputIsRefused) {
  CompletionRecord outcome;
  std::weak_ptr<KivPostReactor> dropped;
  {
    auto reactor = KivPostReactor::initWithClient(bob_.test->client(), post_);
    dropped = reactor;
    reactor->addReaction("love", outcome.completion());
  }
  EXPECT_FALSE(dropped.expired());  // kept alive by its call
  ASSERT_TRUE(outcome.wait());
  EXPECT_TRUE(outcome.success);
  ASSERT_TRUE(waitFor([&] { return dropped.expired(); }));  // and let go once answered
  ASSERT_TRUE(waitFor([&] { return bob_.store().count<KivReactionModel>() == 1; }));

  // Names the stored list of own reactions could not hold: none, or one holding "##".
  for (const char* name : {"", "a##b"}) {
    CompletionRecord refused;
    reactor_->addReaction(name, refused.completion());
    ASSERT_TRUE(refused.wait());
    EXPECT_EQ(refused.error, kivErrorWithCode(KivErrorCode::invalidInput)) << name;
  }
  EXPECT_TRUE(lastCall("reaction.add")["reactionName"] == "love");
}

TEST_F(FeedReactionTest, ReactionListsShowTheReactorsTheServiceSends) {
  ASSERT_TRUE(react("like", false, {{"like"}, {{"like", 1}}, 1}).success);
  ASSERT_TRUE(react("wow", false, {{"like", "wow"}, {{"like", 1}, {"wow", 1}}, 2}).success);
  auto alicesView = alice_.feed->getMyFeedSortedBy(KivFeedSortType::lastCreated);
  ASSERT_TRUE(waitFor([&] { return alicesView->count() == 1; }));
  CompletionRecord hers;
  // The reactor is a temporary and relies on its call to keep it alive until the completion.
  KivPostReactor::initWithClient(alice_.test->client(), alicesView->objectAtIndexAs<KivPost>(0))
      ->addReaction("like", hers.completion());
  ASSERT_TRUE(hers.wait());

  // Lists each row as "reaction reactor", with "-" for a missing value so that a gap shows up in
  // the comparison.
  auto reactors = [](const KivCollection& list) {
    std::vector<std::string> out;
    for (size_t i = 0; i < list.count(); ++i) {
      auto r = list.objectAtIndexAs<KivPostReaction>(i);
      out.push_back(r->reactionName().value_or("-") + " " + r->reactorDisplayName().value_or("-"));
    }
    return out;
  };
  auto all = alice_.feed->getAllReactionsForPostWithPostId(postId_);
  EXPECT_EQ(all->count(), 0u);  // the stored reactions of the post are forgotten at once
  ASSERT_TRUE(waitFor([&] { return all->count() == 3; }));
  // The rows come in the order the reactions were made: bob's two, then alice's.
  EXPECT_EQ(reactors(*all), (std::vector<std::string>{"like Bob", "wow Bob", "like Alice"}));
  auto first = all->objectAtIndexAs<KivPostReaction>(0);
  EXPECT_EQ(first->postId(), postId_);
  EXPECT_EQ(first->referenceType(), KivReactionReferenceType::post);
  EXPECT_TRUE(first->createdAtDate());
  // Without a filter the options hold only the page, with no reactionName key.
  EXPECT_EQ(lastCall("reaction.query"), (json{{"referenceId", postId_},
                                              {"referenceType", "post"},
                                              {"options", {{"skip", 0}, {"limit", 20}}}}));

  // This query clears the post's stored reactions again and brings back only the wow, so `all`,
  // which reads the same rows, shrinks from three to one.
  auto wows = alice_.feed->getReactionsForPostWithPostId(postId_, "wow");
  ASSERT_TRUE(waitFor([&] { return wows->count() == 1; }));
  EXPECT_EQ(reactors(*wows), (std::vector<std::string>{"wow Bob"}));
  EXPECT_EQ(lastCall("reaction.query")["options"]["reactionName"], "wow");
  // The lists share the post's stored reactions.
  EXPECT_TRUE(waitFor([&] { return reactors(*all) == std::vector<std::string>{"wow Bob"}; }));
}

}  // namespace
}  // namespace kiv::testing
