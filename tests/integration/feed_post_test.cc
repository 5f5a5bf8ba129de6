/*
 * Creates, updates and deletes posts with two clients, alice and bob, that share one service but
 * keep separate stores. A write goes through a post creator, and its answer changes the store of
 * the client that made it, so that client's open feeds follow without a reload. The other client
 * sees the change only after resetPage fetches a first page again. Completions are captured in
 * records that a test waits on before it reads the outcome.
 */
#include <gtest/gtest.h>

#include "kiv/client/error_code.h"
#include "kiv/feed/post/builder/post_creation_builder.h"
#include "kiv/feed/post/builder/post_personal_feed_builder.h"
#include "kiv/feed/post/builder/post_user_feed_builder.h"
#include "kiv/live_data/store_transaction.h"
#include "kiv/user/model/user.h"
#include "tests/support/feed_clients_fixture.h"

namespace kiv::testing {
namespace {

using nlohmann::json;

class FeedPostTest : public FeedClientsFixture {
 protected:
  // The id of the only post the service holds.
  std::string onlyPostId() {
    // A fatal assertion cannot be used in a function that returns a value, so a wrong count is
    // only recorded as a failure. With no post at all the result is an empty string, which avoids
    // indexing an empty array.
    auto posts = service_->get("/control/posts");
    EXPECT_EQ(posts.size(), 1u);
    return posts.empty() ? "" : posts[0]["postId"].get<std::string>();
  }
};

TEST_F(FeedPostTest, OnePostsAndTheOthersFeedOfThatUserShowsItUpdatedAndDeleted) {
  auto mine = alice_.feed->getMyFeedSortedBy(KivFeedSortType::lastCreated);
  auto hers = bob_.feed->getUserFeed("alice", KivFeedSortType::lastCreated);
  // Both first pages must be in before anything is posted; otherwise a late page, not the write,
  // could be what makes the post appear.
  ASSERT_TRUE(waitFor([&] { return mine->hasLoadedFirstPage() && hers->hasLoadedFirstPage(); }));
  EXPECT_EQ(hers->count(), 0u);

  // No local echo: the author's feed shows the post once the answer is written.
  EXPECT_TRUE(alice_.post(KivPostPersonalFeedBuilder("hello")).success);
  ASSERT_TRUE(waitFor([&] { return texts(*mine) == std::vector<std::string>{"hello"}; }));
  const std::string postId = onlyPostId();
  EXPECT_EQ(mine->objectAtIndexAs<KivPost>(0)->postId(), postId);

  // Bob's store learns nothing of alice's write by itself, so his feed has to ask again.
  hers->resetPage();
  ASSERT_TRUE(waitFor([&] { return texts(*hers) == std::vector<std::string>{"hello"}; }));
  auto seen = hers->objectAtIndexAs<KivPost>(0);
  ASSERT_TRUE(seen->postedUser());  // the page's users are stored
  EXPECT_EQ(seen->postedUser()->displayName(), "Alice");
  EXPECT_EQ(lastCall("user-feed.query"),
            (json{{"userId", "alice"}, {"sortBy", "lastCreated"}, {"options", {{"limit", 20}}}}));

  CompletionRecord updated;
  alice_.feed->postCreatorManager()->updatePostWithPostId(postId, "hello again",
                                                          updated.completion());
  ASSERT_TRUE(updated.wait());
  EXPECT_TRUE(updated.success);
  EXPECT_EQ(lastCall("post.update"),
            (json{{"postId", postId}, {"data", {{"text", "hello again"}}}}));
  // No reset here: the answer to the update is written to alice's store and her open feed follows.
  ASSERT_TRUE(waitFor([&] { return texts(*mine) == std::vector<std::string>{"hello again"}; }));
  hers->resetPage();
  ASSERT_TRUE(waitFor([&] { return texts(*hers) == std::vector<std::string>{"hello again"}; }));
  EXPECT_FALSE(seen->model() == nullptr);  // the view of a post the page carries stays valid

  CompletionRecord deleted;
  alice_.feed->postCreatorManager()->deletePostWithPostId(postId, deleted.completion());
  ASSERT_TRUE(deleted.wait());
  EXPECT_TRUE(deleted.success);
  ASSERT_TRUE(waitFor([&] { return mine->count() == 0; }));
  // The other client still holds the post until its feed's first page replaces it.
  EXPECT_EQ(hers->count(), 1u);
  hers->resetPage();
  ASSERT_TRUE(waitFor([&] { return hers->count() == 0; }));
  // A view outlives the post it shows. Once the new first page has removed the post from bob's
  // store, the view kept from before has no model.
  EXPECT_EQ(seen->model(), nullptr);
  EXPECT_EQ(bob_.store().count<KivPostModel>(), 0u);
}

TEST_F(FeedPostTest, BuildersSendTheirTargetOnlyWhenWhole) {
  // A target consists of an id and a type. These two builders each set just one half, and the
  // cases below expect that half to be left out of the request.
  KivPostCreationBuilder idOnly;
  idOnly.setTargetId("bob");
  KivPostCreationBuilder typeOnly;
  typeOnly.setText("t");
  typeOnly.setTargetType("user");
  const struct {
    const char* name;
    KivPostCreationBuilder builder;
    json params;
    // The target id found in alice's store after the answer. When the request names no target, the
    // post ends up on the author's own feed, hence "alice".
    const char* storedTarget;
  } cases[] = {
      {"new builder", KivPostCreationBuilder(), {{"data", {{"text", ""}}}}, "alice"},
      {"personal", KivPostPersonalFeedBuilder("mine"), {{"data", {{"text", "mine"}}}}, "alice"},
      {"user feed",
       KivPostUserFeedBuilder("yours", "bob"),
       {{"data", {{"text", "yours"}}}, {"targetId", "bob"}, {"targetType", "user"}},
       "bob"},
      {"target id alone", idOnly, {{"data", {{"text", ""}}}}, "alice"},
      {"target type alone", typeOnly, {{"data", {{"text", "t"}}}}, "alice"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CompletionRecord outcome = alice_.post(c.builder);
    EXPECT_TRUE(outcome.success);
    const json sent = lastCall("post.create");
    // Compares all parameters, so a lone targetId or targetType that slipped into the request
    // would fail here.
    EXPECT_EQ(sent, c.params);
    auto posts = service_->get("/control/posts");
    // Posts pile up on the service from case to case, so the one just made is the last.
    const std::string postId = posts.back()["postId"];
    auto stored = alice_.store().objectForPrimaryKey<KivPostModel>(StoreValue(postId));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->targetId(), c.storedTarget);
    EXPECT_EQ(stored->targetType(), "user");
  }

  // A post on another's feed shows in that user's own feed.
  auto bobs = bob_.feed->getMyFeedSortedBy(KivFeedSortType::firstCreated);
  // Of the five posts created, only "yours" was aimed at bob, so his feed holds that one alone.
  ASSERT_TRUE(waitFor([&] { return texts(*bobs) == std::vector<std::string>{"yours"}; }));
}

TEST_F(FeedPostTest, FailedCallsWriteNothingAndReportTheirError) {
  ASSERT_TRUE(bob_.post(KivPostPersonalFeedBuilder("bob's")).success);
  const std::string postId = onlyPostId();
  auto feed = alice_.feed->getUserFeed("bob", KivFeedSortType::lastCreated);
  ASSERT_TRUE(waitFor([&] { return texts(*feed) == std::vector<std::string>{"bob's"}; }));
  auto stored = alice_.store().objectForPrimaryKey<KivPostModel>(StoreValue(postId));
  // Taken before the failing calls: a failed update that still wrote to the stored post could
  // leave the text alone and yet move this time.
  const auto updatedAt = stored->updatedAt();

  const struct {
    const char* name;
    json script;  // none: the service's own answer
    // Each case supplies its own call, so updates, creations and deletions share the same checks
    // below.
    std::function<void(KivPostCreator&, KivPostCreator::Completion)> call;
    int64_t code;
  } cases[] = {
      {"someone else's post", nullptr,
       [&](KivPostCreator& c, auto done) { c.updatePostWithPostId(postId, "mine now", done); },
       403},
      {"service error",
       {{"endpoint", "post.update"}, {"mode", "error"}, {"code", 500123}},
       [&](KivPostCreator& c, auto done) { c.updatePostWithPostId(postId, "x", done); },
       500123},
      {"answer without its post id",
       {{"endpoint", "post.create"}, {"mode", "success"}, {"data", {{"postedUserId", "alice"}}}},
       [&](KivPostCreator& c, auto done) {
         c.createPostWithBuilder(KivPostPersonalFeedBuilder("x"), done);
       },
       static_cast<int64_t>(KivErrorCode::invalidResponse)},
      {"answer without its author",
       {{"endpoint", "post.create"}, {"mode", "success"}, {"data", {{"postId", "made"}}}},
       [&](KivPostCreator& c, auto done) {
         c.createPostWithBuilder(KivPostPersonalFeedBuilder("x"), done);
       },
       static_cast<int64_t>(KivErrorCode::invalidResponse)},
      {"no post id", nullptr,
       [&](KivPostCreator& c, auto done) { c.deletePostWithPostId("", done); },
       static_cast<int64_t>(KivErrorCode::invalidInput)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without a script the call meets normal handling: updating bob's post as alice gives 403, and
    // an empty post id gives invalidInput. The scripted creations report success but lack a field,
    // which the client must turn into invalidResponse.
    if (!c.script.is_null()) service_->post("/control/script", c.script);
    CompletionRecord outcome;
    c.call(*alice_.feed->postCreatorManager(), outcome.completion());
    ASSERT_TRUE(outcome.wait());
    EXPECT_FALSE(outcome.success);
    // Fatal, because the next line reads through the optional error.
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->code, c.code);
    // The one post is bob's, loaded by the feed. A creation that stored its incomplete answer
    // would make it two.
    EXPECT_EQ(alice_.store().count<KivPostModel>(), 1u);
    EXPECT_EQ(stored->updatedAt(), updatedAt);
    EXPECT_EQ(texts(*feed), std::vector<std::string>{"bob's"});
  }

  // A delete of a post that was never stored succeeds and changes nothing.
  service_->post(
      "/control/script",
      {{"endpoint", "post.delete"}, {"mode", "success"}, {"data", {{"postId", "ghost"}}}});
  // The scripted success names a post that alice's store does not hold, so there is nothing to
  // remove, and bob's post must survive.
  CompletionRecord ghost;
  alice_.feed->postCreatorManager()->deletePostWithPostId("ghost", ghost.completion());
  ASSERT_TRUE(ghost.wait());
  EXPECT_TRUE(ghost.success);
  EXPECT_EQ(alice_.store().count<KivPostModel>(), 1u);
}

TEST_F(FeedPostTest, ACreatorUsedInOneLineStillDeliversItsAnswer) {
  // Holds the answer back for 300 ms, so the call is still open when the block below ends.
  service_->post("/control/script",
                 {{"endpoint", "post.create"}, {"mode", "delay"}, {"delayMs", 300}});
  CompletionRecord outcome;
  // Observes the creator without owning it; a shared pointer here would keep it alive and defeat
  // the test.
  std::weak_ptr<KivPostCreator> creator;
  {
    // The test's only owning pointer to the creator, dropped at the end of this block. The record
    // is declared outside because the completion fills it later.
    auto made = alice_.feed->postCreatorManager();
    creator = made;
    made->createPostWithBuilder(KivPostPersonalFeedBuilder("late"), outcome.completion());
  }
  EXPECT_FALSE(creator.expired());  // kept alive by its call
  ASSERT_TRUE(outcome.wait());
  EXPECT_TRUE(outcome.success);
  EXPECT_EQ(alice_.store().count<KivPostModel>(), 1u);
  // Waits instead of checking at once, since the creator may be released a little after its
  // completion has run.
  ASSERT_TRUE(waitFor([&] { return creator.expired(); }));  // and let go once answered
}

}  // namespace
}  // namespace kiv::testing
