/*
 * Checks how post dictionaries become stored records and how KivPost reads them back. Tests import
 * through the fixture's importPost, often twice with the same postId, and then look at the record
 * from the first import; that works because the record is live and shows later writes without
 * being fetched again. The import rules come first: defaults, the updatedAt merge, refused
 * dictionaries and dropped values. The "##" list format follows, then the view over a record
 * before and after its deletion.
 */
#include "kiv/feed/model/post_model.h"

#include <gtest/gtest.h>

#include "kiv/feed/internal/feed_store_fixture.h"
#include "kiv/feed/model/post.h"
#include "kiv/platform/time/iso8601.h"

namespace kiv::testing {
namespace {

using nlohmann::json;

// These texts ascend in time, and the merge rows below depend on that order.
constexpr const char* kEarly = "2021-01-01T00:00:00.000Z";
constexpr const char* kMiddle = "2021-06-01T00:00:00.000Z";
constexpr const char* kLate = "2022-01-01T00:00:00.000Z";

// Turns an expected text into a StoreDate, so that dates are compared as values and not as
// strings.
std::optional<StoreDate> date(const char* text) {
  return kivDateFromISO8601String(std::string_view(text));
}

class KivPostModelTest : public FeedStoreFixture {};

TEST_F(KivPostModelTest, TargetAndSharedCountDefaultOnEveryImport) {
  // The target "bob" differs from the author "alice" on purpose: only then does the fallback in
  // the next import show.
  auto post = importPost({{"postId", "p"},
                          {"postedUserId", "alice"},
                          {"targetType", "user"},
                          {"targetId", "bob"},
                          {"sharedCount", 3}});
  ASSERT_TRUE(post);
  EXPECT_EQ(post->targetId(), "bob");
  EXPECT_EQ(post->sharedCount(), 3);
  EXPECT_TRUE(post->_lastFetchTime());

  // An update without them falls back to the author's own feed and no shares.
  importPost({{"postId", "p"}, {"postedUserId", "alice"}});
  // The missing targetId took "alice" from the postedUserId of the same dictionary, and
  // sharedCount went from 3 to 0. An update that omits these keys resets them; it does not keep
  // what was stored.
  EXPECT_EQ(post->targetId(), "alice");
  EXPECT_EQ(post->targetType(), "user");
  EXPECT_EQ(post->sharedCount(), 0);

  // Without an author in the dictionary the stored target stays.
  importPost({{"postId", "p"}, {"targetType", "user"}, {"targetId", "carol"}});
  // The fallback reads the author of the incoming dictionary, not the stored one. With no
  // postedUserId here there is nothing to derive a target from, so "carol" is not replaced by
  // "alice".
  importPost({{"postId", "p"}});
  EXPECT_EQ(post->targetId(), "carol");
  EXPECT_EQ(post->postedUserId(), "alice");
  // An empty author is no author: the stored author and target stay.
  importPost({{"postId", "p"}, {"postedUserId", ""}});
  EXPECT_EQ(post->targetId(), "carol");
  EXPECT_EQ(post->postedUserId(), "alice");
}

// Each row: the stored "updatedAt", the incoming one (none: no key), whether the
// incoming dictionary is written, and the updatedAt stored afterwards.
struct MergeCase {
  const char* name;
  std::optional<const char*> stored;
  std::optional<json> incoming;
  bool written;
  std::optional<const char*> after;
};

TEST_F(KivPostModelTest, MergeRuleDecidesByUpdatedAt) {
  // Only an incoming date strictly before the stored one is refused. A missing, unparsable or
  // non-text date cannot be compared, so the rest of that dictionary is written while the stored
  // kMiddle survives. With no stored date even kEarly is taken.
  const MergeCase cases[] = {
      {"later", kMiddle, json(kLate), true, kLate},
      {"equal", kMiddle, json(kMiddle), true, kMiddle},
      {"earlier", kMiddle, json(kEarly), false, kMiddle},
      {"missing", kMiddle, std::nullopt, true, kMiddle},
      {"unparsable", kMiddle, json("last tuesday"), true, kMiddle},
      {"not text", kMiddle, json(12345), true, kMiddle},
      {"stored has none", std::nullopt, json(kEarly), true, kEarly},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets its own post, so no row inherits the updatedAt of the one before.
    const std::string id = std::string("p-") + c.name;
    json first = {
        {"postId", id}, {"postedUserId", "alice"}, {"targetId", "bob"}, {"reactionsCount", 1}};
    if (c.stored) first["updatedAt"] = *c.stored;
    auto post = importPost(first);
    ASSERT_TRUE(post);
    const auto fetched = post->_lastFetchTime();

    // Leaves out targetId, so a write shows twice: reactionsCount goes from 1 to 9 and the target
    // falls back from "bob" to "alice". A refused dictionary must change neither.
    json second = {{"postId", id}, {"postedUserId", "alice"}, {"reactionsCount", 9}};
    if (c.incoming) second["updatedAt"] = *c.incoming;
    // A refused import still answers the stored record, so a caller cannot tell from the result
    // whether anything was written.
    EXPECT_EQ(importPost(second)->storeKey(), post->storeKey());
    EXPECT_EQ(post->reactionsCount(), c.written ? 9 : 1);
    EXPECT_EQ(post->targetId(), c.written ? "alice" : "bob");
    EXPECT_EQ(post->updatedAt(), c.after ? date(*c.after) : std::nullopt);
    if (!c.written) {
      // Being refused also means the fetch-time stamp is not renewed.
      EXPECT_EQ(post->_lastFetchTime(), fetched);
    }
  }
}

TEST_F(KivPostModelTest, DictionariesWithoutTheirKeysWriteNothing) {
  // The first rows have no usable postId (the number 7 is not turned into text), the next ones no
  // usable author for a new post, and the last ones are no dictionary at all. The author rows are
  // refused only because "new" is not stored; for a stored post the same dictionaries would be
  // updates.
  const json cases[] = {
      json{{"postedUserId", "alice"}},
      json{{"postId", ""}, {"postedUserId", "alice"}},
      json{{"postId", 7}, {"postedUserId", "alice"}},
      json{{"postId", "new"}},
      json{{"postId", "new"}, {"postedUserId", ""}},
      json{{"postId", "new"}, {"postedUserId", nullptr}},
      json::array({{{"postId", "new"}, {"postedUserId", "alice"}}}),
      json(nullptr),
  };
  for (const auto& dictionary : cases) {
    SCOPED_TRACE(dictionary.dump());
    std::optional<Error> error;
    EXPECT_EQ(importPost(dictionary, &error), nullptr);
    EXPECT_TRUE(error);
  }
  // Counted after the whole loop: a row that left a partial record behind would show here even
  // though its import answered null.
  EXPECT_EQ(store_->count<KivPostModel>(), 0u);
}

// A value of the wrong kind is left out alone: the rest of the post is stored, and the
// property keeps what it held (its default on a new post); null still clears.
TEST_F(KivPostModelTest, AValueOfTheWrongKindDropsOnlyItself) {
  // Imports into a new post, where a dropped value leaves the default: 0 for sharedCount and none
  // for dataType.
  auto post = importPost({{"postId", "p"},
                          {"postedUserId", "alice"},
                          {"sharedCount", "many"},
                          {"dataType", 7},
                          {"data", {{"text", "hi"}}}});
  ASSERT_TRUE(post);
  EXPECT_EQ(post->sharedCount(), 0);
  EXPECT_EQ(post->dataType(), std::nullopt);
  EXPECT_EQ(post->data(), (json{{"text", "hi"}}));

  importPost({{"postId", "p"}, {"postedUserId", "alice"}, {"sharedCount", 4}, {"dataType", "a"}});
  // Imports into a stored post holding 4 and "a". The text "many" and the author 12 are dropped,
  // so 4 and "alice" stay, while the null is a real value for an optional property and clears
  // dataType. The valid createdAt beside them is still written.
  ASSERT_TRUE(importPost({{"postId", "p"},
                          {"postedUserId", 12},
                          {"sharedCount", "many"},
                          {"dataType", nullptr},
                          {"createdAt", kEarly}}));
  EXPECT_EQ(post->sharedCount(), 4);
  EXPECT_EQ(post->postedUserId(), "alice");
  EXPECT_EQ(post->dataType(), std::nullopt);
  EXPECT_EQ(post->createdAt(), date(kEarly));
}

TEST_F(KivPostModelTest, OwnReactionsUseTheListFormat) {
  struct Case {
    const char* name;
    json myReactions;
    std::string stored;
    std::vector<std::string> view;
  } cases[] = {
      {"sorted, empty entries dropped", json{"b", "", "a"}, "a##b", {"a", "b"}},
      {"empty list", json::array(), "", {}},
      {"a name holding the separator", json{"a##b", "c"}, "c", {"c"}},
      {"case-sensitive order", json{"b", "B", "a"}, "B##a##b", {"B", "a", "b"}},
  };
  // All rows write to the same post "p", so order matters: the last row leaves "B##a##b", which
  // the loop after this one expects to find unchanged.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto post =
        importPost({{"postId", "p"}, {"postedUserId", "alice"}, {"myReactions", c.myReactions}});
    ASSERT_TRUE(post);
    EXPECT_EQ(post->myReactions(), c.stored);
    // The view splits the stored text back into names. The stored "" has to read as an empty list,
    // not as a list with one empty name.
    EXPECT_EQ(KivPost(post, nullptr).myReactions(), c.view);
  }
  // What is not an array of strings keeps the stored list.
  for (const json& other : {json(nullptr), json("a"), json{"a", 1}}) {
    SCOPED_TRACE(other.dump());
    auto post = importPost({{"postId", "p"}, {"postedUserId", "alice"}, {"myReactions", other}});
    EXPECT_EQ(post->myReactions(), "B##a##b");
  }
  // A new post without the key takes the default.
  EXPECT_EQ(importPost({{"postId", "q"}, {"postedUserId", "alice"}})->myReactions(), "");
}

TEST_F(KivPostModelTest, ListFormatReadsAndWrites) {
  EXPECT_EQ(KivPostModel::convertArrayToString({"z", "", "y", ""}), "y##z");
  EXPECT_EQ(KivPostModel::convertArrayToString({}), "");
  EXPECT_EQ(KivPostModel::convertStringToArray("a##b##c"),
            (std::vector<std::string>{"a", "b", "c"}));
  // Reading keeps the empty entry between two adjacent separators. Writing drops empty entries
  // first, so this text cannot come from convertArrayToString.
  EXPECT_EQ(KivPostModel::convertStringToArray("a####b"), (std::vector<std::string>{"a", "", "b"}));
  // Byte order puts capitals first: "B" is 66, "a" is 97 and "b" is 98.
  EXPECT_EQ(KivPostModel::sortArrayOfStrings({"b", "a", "B"}),
            (std::vector<std::string>{"B", "a", "b"}));
}

TEST_F(KivPostModelTest, ViewReadsTheRecordAndEmptyValuesOnceItIsDeleted) {
  auto post = importPost({{"postId", "p"},
                          {"postedUserId", "alice"},
                          {"sharedUserId", "carol"},
                          {"dataType", "text"},
                          {"createdAt", kEarly},
                          {"updatedAt", kLate},
                          {"data", {{"text", "hi"}}},
                          {"metadata", nullptr},
                          {"reactions", {{"like", 2}}},
                          {"reactionsCount", 2},
                          {"myReactions", {"like"}}});
  ASSERT_TRUE(post);
  auto view = KivPost::initWithModel(post, nullptr);
  auto other = KivPost::initWithModel(storedPost("p"), nullptr);
  // Two views of one post share a hash, yet the next check compares the shared pointers
  // themselves, and initWithModel makes a new view on each call.
  EXPECT_EQ(view->hash(), other->hash());
  EXPECT_NE(view, other);
  EXPECT_EQ(view->postId(), "p");
  EXPECT_EQ(view->sharedUserId(), "carol");
  EXPECT_EQ(view->dataType(), "text");
  EXPECT_EQ(view->createdAt(), date(kEarly));
  EXPECT_EQ(view->data(), (json{{"text", "hi"}}));
  ASSERT_TRUE(view->metadata());
  EXPECT_TRUE(view->metadata()->is_null());  // a JSON null is stored, distinct from none
  EXPECT_EQ(view->reactions(), (json{{"like", 2}}));
  EXPECT_EQ(view->reactionsCount(), 2u);
  EXPECT_EQ(view->postedUser(), nullptr);  // no client: nothing is looked up

  // Reactions that are no dictionary read as none; counts out of range are not taken,
  // and negative stored ones read as 0.
  importPost({{"postId", "p"},
              {"postedUserId", "alice"},
              {"reactions", {1, 2}},
              {"reactionsCount", -4},
              {"sharedCount", -1}});
  EXPECT_EQ(view->reactions(), json::object());
  // The imported -4 was dropped, so the 2 from the first import is still there.
  EXPECT_EQ(view->reactionsCount(), 2u);
  // The setters bypass the checks of the import, which makes this the way to get negative counts
  // into the record and reach the view's own clamping.
  kivTransactionWithBlock(*store_, [&] {
    post->setReactionsCount(-4);
    post->setSharedCount(-1);
  });
  EXPECT_EQ(view->reactionsCount(), 0u);
  EXPECT_EQ(view->sharedCount(), 0u);

  // The test still holds `post` and the view after this, so what follows shows that the view
  // notices the deletion itself and does not depend on the record being released.
  kivTransactionWithBlock(*store_, [&] { store_->deleteObject(*post); });
  EXPECT_EQ(view->model(), nullptr);
  EXPECT_EQ(view->postId(), std::nullopt);
  EXPECT_EQ(view->postedUserId(), std::nullopt);
  EXPECT_EQ(view->updatedAt(), std::nullopt);
  EXPECT_EQ(view->data(), std::nullopt);
  // Before the deletion this was a JSON null inside the optional; now the optional itself is
  // empty.
  EXPECT_EQ(view->metadata(), std::nullopt);
  EXPECT_EQ(view->sharedCount(), 0u);
  EXPECT_EQ(view->reactionsCount(), 0u);
  EXPECT_TRUE(view->myReactions().empty());
  EXPECT_EQ(view->reactions(), json::object());
  // The hash falls back to 0 because there is no longer a postId to take it from.
  EXPECT_EQ(view->hash(), 0u);
}

}  // namespace
}  // namespace kiv::testing
