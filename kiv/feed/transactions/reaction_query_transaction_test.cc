/*
 * Checks the transaction behind a post's reaction list against a test store: the request it builds
 * for each page type, and the rows that its query and its pages leave behind. The second test
 * keeps one live result through all its steps and reads it again after each write, so it relies on
 * that result following the store without a new query.
 */
#include "kiv/feed/transactions/reaction_query_transaction.h"

#include <gtest/gtest.h>

#include "kiv/feed/internal/feed_store_fixture.h"
#include "kiv/network/coordinator/network_request.h"

namespace kiv::testing {
namespace {

using nlohmann::json;

// Uses "-" for a missing value, so a reaction without a display name ("like:-") differs from one
// whose name is empty ("like:").
std::vector<std::string> names(const StoreResults& results) {
  std::vector<std::string> out;
  for (size_t i = 0; i < results.count(); ++i) {
    auto reaction = results.at<KivReactionModel>(i);
    out.push_back(reaction->reactionName().value_or("-") + ":" +
                  reaction->reactorDisplayName().value_or("-"));
  }
  return out;
}

class KivReactionQueryTransactionTest : public FeedStoreFixture {};

TEST_F(KivReactionQueryTransactionTest, RequestsForEachPage) {
  struct Case {
    std::optional<std::string> reactionName;
    // Cast to a page type below. 9 gets no paging options, so only the reaction name is left in
    // its request.
    int page;
    json options;
  } cases[] = {
      {std::nullopt, 0, {{"skip", 0}, {"limit", 20}}},
      {"like", 0, {{"reactionName", "like"}, {"skip", 0}, {"limit", 20}}},
      {"like", 1, {{"reactionName", "like"}, {"token", "N"}}},
      {std::nullopt, 2, {{"token", ""}}},
      {"like", 9, {{"reactionName", "like"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    KivReactionQueryTransaction list("p", KivReactionReferenceType::post, c.reactionName);
    // Stores no reactions, only the next token "N" and no previous one, which is why page 1 sends
    // "N" and page 2 sends "".
    list.processResult({{"results", {{"reactions", json::array()}}}, {"paging", {{"next", "N"}}}},
                       KivPageType::first, *store_);
    auto request = list.requestForPageType(static_cast<KivPageType>(c.page));
    EXPECT_EQ(request->endpoint(), "reaction.query");
    EXPECT_EQ(request->params(),
              (json{{"referenceId", "p"}, {"referenceType", "post"}, {"options", c.options}}));
  }
}

TEST_F(KivReactionQueryTransactionTest, ListsStartEmptyAndShowWhatPagesBring) {
  importReaction({{"_id", "old"}, {"referenceId", "p"}, {"reactionName", "like"}});
  importReaction({{"_id", "other"}, {"referenceId", "q"}, {"reactionName", "like"}});
  KivReactionQueryTransaction likes("p", KivReactionReferenceType::post, "like");
  // The deletion matches by post alone: "old" goes, while "other" stays because its reference is
  // "q".
  auto shown = likes.queryFromStore(*store_);
  EXPECT_EQ(shown.count(), 0u);
  EXPECT_EQ(store_->count<KivReactionModel>(), 1u);  // another post's reactions stay

  const json reactor = {{"reactionName", "like"},
                        {"userId", "alice"},
                        {"reactionId", "r1"},
                        {"createdAt", "2021-01-01T00:00:00.000Z"}};
  // An entry's name is not compared with the list's, so "love" is stored by a "like" list too.
  likes.processResult({{"results",
                        {{"reactions",
                          {{{"referenceId", "p"},
                            {"referenceType", "post"},
                            {"reactors",
                             {reactor,
                              {{"reactionName", "love"}, {"userId", "ghost"}, {"reactionId", "r2"}},
                              {{"reactionName", "wow"}, {"userId", "alice"}}}}}}},
                         {"users", {{{"userId", "alice"}, {"displayName", "Alice"}}}}}}},
                      KivPageType::first, *store_);
  // Every stored reaction of the post shows, whatever its name; a user the page does
  // not carry gives "", and an entry without its id is skipped.
  EXPECT_EQ(names(shown), (std::vector<std::string>{"like:Alice", "love:"}));
  // The reactor entry has no reference type of its own; the value comes from the group around it.
  auto first = shown.at<KivReactionModel>(0);
  EXPECT_EQ(first->referenceType(), "post");
  EXPECT_EQ(first->reactorId(), "alice");
  EXPECT_TRUE(first->createdAt());
  EXPECT_FALSE(store_->objectForPrimaryKey<KivUserModel>(StoreValue("alice")));

  // A second list of the post empties the first until its pages come.
  KivReactionQueryTransaction all("p", KivReactionReferenceType::post, std::nullopt);
  // Called for its deletion, which takes r1 and r2 and so drops the first list from 2 rows to 0.
  all.queryFromStore(*store_);
  EXPECT_EQ(shown.count(), 0u);
}

}  // namespace
}  // namespace kiv::testing
