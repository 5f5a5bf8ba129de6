/*
 * Checks how reactions are mapped, imported and viewed. The first test needs no store and covers
 * the reference type strings in both directions. The other two import through the fixture into a
 * store, then read the results back through the record itself or through a KivPostReaction over
 * it.
 */
#include "kiv/feed/model/reaction_model.h"

#include <gtest/gtest.h>

#include "kiv/feed/internal/feed_store_fixture.h"
#include "kiv/feed/model/post_reaction.h"
#include "kiv/feed/reaction/reaction.h"
#include "kiv/platform/time/iso8601.h"

namespace kiv::testing {
namespace {

using nlohmann::json;

class KivReactionModelTest : public FeedStoreFixture {};

TEST(KivReactionTest, ReferenceTypesAndTheirWireStrings) {
  // The 5 exercises the fallback: whatever is not post is written as "message".
  const std::pair<int64_t, const char*> values[] = {{0, "message"}, {1, "post"}, {5, "message"}};
  for (const auto& [type, wire] : values) {
    EXPECT_EQ(KivReaction::valueForReferenceType(static_cast<KivReactionReferenceType>(type)), wire)
        << type;
  }
  // "Post" shows that the match is case-sensitive; the empty string and none must end up as
  // message as well.
  const std::pair<std::optional<std::string>, KivReactionReferenceType> strings[] = {
      {"post", KivReactionReferenceType::post},
      {"Post", KivReactionReferenceType::message},
      {"message", KivReactionReferenceType::message},
      {"", KivReactionReferenceType::message},
      {std::nullopt, KivReactionReferenceType::message},
  };
  for (const auto& [wire, type] : strings) {
    EXPECT_EQ(KivReaction::referenceTypeForValue(wire), type) << wire.value_or("(none)");
  }
}

TEST_F(KivReactionModelTest, ImportKeysByIdAndStampsNoFetchTime) {
  auto reaction = importReaction({{"_id", "r1"},
                                  {"referenceId", "p"},
                                  {"referenceType", "post"},
                                  {"reactionName", "like"},
                                  {"createdAt", "2021-01-01T00:00:00.000Z"},
                                  {"reactorId", "alice"},
                                  {"reactorDisplayName", "Alice"}});
  ASSERT_TRUE(reaction);
  EXPECT_FALSE(reaction->_lastFetchTime());
  EXPECT_EQ(reaction->createdAt(),
            kivDateFromISO8601String(std::string_view("2021-01-01T00:00:00.000Z")));

  // A date that does not parse leaves the stored one; missing keys keep their values.
  importReaction({{"_id", "r1"}, {"createdAt", "soon"}, {"reactionName", "love"}});
  // The second import's result is ignored on purpose of the check: `reaction` from the first
  // import must show the new values, since both imports address the one record "r1".
  EXPECT_TRUE(reaction->createdAt());
  EXPECT_EQ(reaction->reactionName(), "love");
  EXPECT_EQ(reaction->reactorId(), "alice");

  // Four ways to lack a usable key: no "_id", an empty one, a number, and a value that is no
  // dictionary at all.
  for (const json& keyless :
       {json{{"referenceId", "p"}}, json{{"_id", ""}}, json{{"_id", 3}}, json(nullptr)}) {
    SCOPED_TRACE(keyless.dump());
    std::optional<Error> error;
    EXPECT_EQ(importReaction(keyless, &error), nullptr);
    EXPECT_TRUE(error);
  }
  // Still one record: the second "r1" was an update, and the four refused imports wrote nothing.
  EXPECT_EQ(store_->count<KivReactionModel>(), 1u);
}

TEST_F(KivReactionModelTest, ViewReadsTheRecordAndNoneOnceItIsDeleted) {
  auto like = importReaction({{"_id", "r1"},
                              {"referenceId", "p"},
                              {"referenceType", "post"},
                              {"reactionName", "like"},
                              {"reactorId", "alice"}});
  auto love = importReaction({{"_id", "r2"}, {"referenceId", "p"}, {"reactionName", "love"}});
  // The client may be null here because none of the getters under test uses it.
  auto view = KivPostReaction::initWithModel(like, nullptr);
  EXPECT_EQ(view->reactionId(), "r1");
  EXPECT_EQ(view->postId(), "p");
  EXPECT_EQ(view->referenceType(), KivReactionReferenceType::post);
  EXPECT_EQ(view->reactorId(), "alice");
  EXPECT_EQ(view->hash(), KivPostReaction(love, nullptr).hash());  // one hash per post

  // The view is left holding the deleted record, which is the state the checks below are about.
  kivTransactionWithBlock(*store_, [&] { store_->deleteObject(*like); });
  EXPECT_EQ(view->model(), nullptr);
  EXPECT_EQ(view->reactionId(), std::nullopt);
  EXPECT_EQ(view->postId(), std::nullopt);
  EXPECT_EQ(view->reactionName(), std::nullopt);
  EXPECT_EQ(view->reactorId(), std::nullopt);
  // This was post before the deletion, so message can only come from the fallback and not from the
  // record.
  EXPECT_EQ(view->referenceType(), KivReactionReferenceType::message);
}

}  // namespace
}  // namespace kiv::testing
