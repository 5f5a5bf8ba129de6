#include "kiv/message/model/message_model.h"

#include <gtest/gtest.h>

#include <chrono>

#include "kiv/message/internal/message_store_fixture.h"
#include "kiv/message/model/message.h"
#include "kiv/platform/time/iso8601.h"

namespace kiv {
namespace {

using nlohmann::json;
using Strings = std::vector<std::string>;

// Takes only text that parses, because the optional is dereferenced without a check.
StoreDate at(const char* text) { return *kivDateFromISO8601String(std::string_view(text)); }

// Two instants one hour apart, enough to build an edit after, at, or before the creation.
constexpr const char* kT = "2021-05-01T10:00:00.000Z";
constexpr const char* kLater = "2021-05-01T11:00:00.000Z";

using KivMessageModelTest = testing::MessageStoreFixture;

// What a first import stores of each list, and what the view reads back of it.
TEST_F(KivMessageModelTest, TagListsAreStoredSortedWithoutEmptyEntries) {
  struct Case {
    const char* name;
    json dictionary;  // besides the message id
    std::optional<std::string> storedTags;
    std::optional<Strings> viewTags;
    std::string storedReactions;
    Strings viewReactions;
  } cases[] = {
      {"b, empty, a", {{"tags", {"b", "", "a"}}}, "a##b", Strings{"a", "b"}, "", {}},
      {"empty list", {{"tags", json::array()}}, "", Strings{}, "", {}},
      {"no tags", json::object(), std::nullopt, std::nullopt, "", {}},
      {"a tag holding the separator", {{"tags", {"x##y"}}}, "x##y", Strings{"x", "y"}, "", {}},
      {"upper case first", {{"tags", {"b", "B", "a"}}}, "B##a##b", Strings{"B", "a", "b"}, "", {}},
      {"not strings", {{"tags", {"a", 1}}}, std::nullopt, std::nullopt, "", {}},
      {"own reactions",
       {{"myReactions", {"wow", "", "like"}}},
       std::nullopt,
       std::nullopt,
       "like##wow",
       {"like", "wow"}},
      {"an own reaction holding the separator",
       {{"myReactions", {"a##b", "like"}}},
       std::nullopt,
       std::nullopt,
       "like",
       {"like"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json dictionary = c.dictionary;
    dictionary["messageId"] = "m" + std::to_string(n++);
    auto record = import(dictionary);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->tags(), c.storedTags);
    EXPECT_EQ(record->myReactions(), c.storedReactions);
    KivMessage view(record, nullptr);
    EXPECT_EQ(view.tags(), c.viewTags);
    EXPECT_EQ(view.myReactions(), c.viewReactions);
  }
}

// A stored message and later dictionaries: what each takes and what it keeps.
TEST_F(KivMessageModelTest, TheImportKeepsWhatADictionaryDoesNotCarryOrCannotGive) {
  // The starting state for all cases below. Each property they try to disturb has a value here, so
  // a lost value shows.
  auto stored = import({{"messageId", "m"},
                        {"channelId", "c"},
                        {"userId", "u"},
                        {"type", "text"},
                        {"createdAt", kT},
                        {"editedAt", kT},
                        {"data", {{"text", "hi"}}},
                        {"reactions", {{"like", 2}}},
                        {"tags", {"t"}},
                        {"channelSegment", 4}});
  ASSERT_TRUE(stored);
  // Set in a write of its own, since the import leaves the sync state alone. It is not the
  // default, so a later import that reset it would be noticed.
  write([&] { stored->setSyncState(KivSyncState::failed); });
  // The cases run in order on one record and their changes add up. The unparsable dates must come
  // before the later edit, because that case still expects kT, and the unusable data must come
  // before the new data for the same reason.
  struct Case {
    const char* name;
    json change;
    std::function<bool(const KivMessageModel&)> holds;
  } cases[] = {
      {"a date that does not parse",
       {{"createdAt", "yesterday"}, {"editedAt", 5}},
       [](const KivMessageModel& m) { return m.createdAt() == at(kT) && m.editedAt() == at(kT); }},
      {"a later edit",
       {{"editedAt", kLater}},
       [](const KivMessageModel& m) { return m.editedAt() == at(kLater); }},
      {"data that is no dictionary",
       {{"data", "text"}, {"reactions", json::array()}},
       [](const KivMessageModel& m) {
         return m.dataValue() == json{{"text", "hi"}} && m.reactionsValue() == json{{"like", 2}};
       }},
      {"new data",
       {{"data", {{"text", "edited"}}}},
       [](const KivMessageModel& m) {
         return m.dataValue() == json{{"text", "edited"}};
       }},
      {"a sync state of its own",
       {{"syncState", 1}},
       [](const KivMessageModel& m) { return m.syncState() == KivSyncState::failed; }},
      {"a segment of the wrong kind",
       {{"channelSegment", "7"}, {"channelId", 3}},
       [](const KivMessageModel& m) { return m.channelSegment() == 4 && m.channelId() == "c"; }},
      {"a deleted mark",
       {{"isDeleted", true}},
       [](const KivMessageModel& m) { return m.isDeleted() && m.userId() == "u"; }},
      {"no tags", json::object(), [](const KivMessageModel& m) { return m.tags() == "t"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json change = c.change;
    // The same id each time turns the import into an update of the stored message.
    change["messageId"] = "m";
    auto record = import(change);
    ASSERT_TRUE(record);
    EXPECT_TRUE(c.holds(*record));
  }
  // A new record takes no date that does not parse, and none without a message id.
  auto fresh = import({{"messageId", "n"}, {"createdAt", "2021-13-01T10:00:00.000Z"}});
  ASSERT_TRUE(fresh);
  // Month 13 has the shape of a service date but does not parse. Only the date is dropped; the
  // message itself is still stored.
  EXPECT_FALSE(fresh->createdAt());
  EXPECT_EQ(fresh->syncState(), KivSyncState::default_);
  // Three ways to lack a usable id: the key is absent, its value is a number, or the whole value
  // is a string and no dictionary.
  for (const json& rejected : {json{{"channelId", "c"}}, json{{"messageId", 5}}, json("m")}) {
    // Declared inside the loop, so that a reason left by one round cannot satisfy the check of the
    // next.
    std::optional<Error> error;
    EXPECT_FALSE(import(rejected, &error));
    EXPECT_TRUE(error);
  }
}

// Follows cachedIsFlagByMe through three imports: 0 after the first flag, 1 written by hand and
// kept while the same flag comes again, then -1 once a dictionary has no flag.
TEST_F(KivMessageModelTest, AnImportWithoutAFlagMarksTheMessageNotFlaggedByMe) {
  const json flag = {{"bits", 8}, {"hashes", 1}, {"hash", "AA=="}};
  auto record = import({{"messageId", "m"}, {"hashFlag", flag}});
  ASSERT_TRUE(record);
  EXPECT_TRUE(record->hashFlag());
  EXPECT_EQ(record->cachedIsFlagByMe(), 0);
  // 1 differs from both values the imports lead to here, so the next check can tell a kept answer
  // from a reset one.
  write([&] { record->setCachedIsFlagByMe(1); });
  import({{"messageId", "m"}, { "hashFlag", flag }});  // the same text keeps the answer
  EXPECT_EQ(record->cachedIsFlagByMe(), 1);
  import({{ "messageId", "m" }});
  // Unlike tags or dates, a missing "hashFlag" does not keep the stored value: the link is
  // cleared. The record obtained from the first import shows this without being fetched again.
  EXPECT_FALSE(record->hashFlag());
  EXPECT_EQ(record->cachedIsFlagByMe(), -1);
  // The flag that was linked must not stay behind as a row no message refers to.
  EXPECT_EQ(store_->count<KivHashFlagModel>(), 0u);
}

TEST_F(KivMessageModelTest, TheViewReadsTheRecordAndEmptyValuesOnceItIsDeleted) {
  auto record = import({{"messageId", "m"},
                        {"channelId", "c"},
                        {"userId", "u"},
                        {"parentId", "p"},
                        {"type", "image"},
                        {"data", {{"caption", "x"}}},
                        {"reactions", {{"like", 1}}},
                        {"myReactions", {"like"}},
                        {"tags", {"t"}},
                        {"createdAt", kT},
                        {"editedAt", kLater},
                        {"flagCount", 2},
                        {"reactionsCount", 1},
                        {"readByCount", 3},
                        {"childrenNumber", 4}});
  ASSERT_TRUE(record);
  // Two separate views over one record, so the equality and hash checks below cannot pass merely
  // because both sides are one object.
  auto view = KivMessage::initWithModel(record, nullptr);
  auto same = KivMessage::initWithModel(record, nullptr);
  EXPECT_EQ(view->messageId(), "m");
  EXPECT_EQ(view->channelId(), "c");
  EXPECT_EQ(view->userId(), "u");
  EXPECT_EQ(view->parentId(), "p");
  EXPECT_EQ(view->messageType(), KivMessageType::image);
  EXPECT_EQ(view->data(), (json{{"caption", "x"}}));
  EXPECT_EQ(view->reactions(), (json{{"like", 1}}));
  EXPECT_EQ(view->myReactions(), Strings{"like"});
  EXPECT_EQ(view->tags(), Strings{"t"});
  EXPECT_TRUE(view->isEdited());
  EXPECT_EQ(view->flagCount(), 2u);
  EXPECT_EQ(view->reactionsCount(), 1u);
  EXPECT_EQ(view->readByCount(), 3u);
  EXPECT_EQ(view->childrenNumber(), 4u);
  EXPECT_FALSE(view->user());  // no client to look the sender up in
  EXPECT_EQ(*view, *same);
  EXPECT_EQ(view->hash(), same->hash());

  // Both views exist before the deletion, so what follows shows that they ask the record at each
  // read and hold no copies.
  write([&] { store_->deleteObject(*record); });
  EXPECT_FALSE(view->model());
  EXPECT_FALSE(view->messageId());
  EXPECT_FALSE(view->channelId());
  EXPECT_FALSE(view->data());
  EXPECT_FALSE(view->tags());
  EXPECT_FALSE(view->createdAtDate());
  // Two empty values differ from the rest: the reactions become an empty dictionary and the own
  // reactions an empty list, where data and tags become none.
  EXPECT_EQ(view->reactions(), json::object());
  EXPECT_TRUE(view->myReactions().empty());
  EXPECT_EQ(view->messageType(), KivMessageType::custom);
  EXPECT_EQ(view->flagCount(), 0u);
  EXPECT_FALSE(view->isEdited());
  EXPECT_EQ(view->syncState(), KivSyncState::default_);
  EXPECT_EQ(view->hash(), 0u);
  // Views of deleted records equal nothing but themselves.
  EXPECT_FALSE(view->isEqualToMessage(*same));
  EXPECT_EQ(*view, *view);
}

// The stored type read as a kind, and isEdited from the two dates.
TEST_F(KivMessageModelTest, KindsAndEditsAsTheViewReadsThem) {
  // Matching is exact and case-sensitive: "Text" and the unknown "video" both read as custom, as
  // does a message without a type.
  struct Case {
    json type;
    KivMessageType kind;
  } kinds[] = {{"text", KivMessageType::text},    {"image", KivMessageType::image},
               {"file", KivMessageType::file},    {"custom", KivMessageType::custom},
               {"video", KivMessageType::custom}, {"Text", KivMessageType::custom},
               {nullptr, KivMessageType::custom}};
  int n = 0;
  for (const Case& c : kinds) {
    SCOPED_TRACE(c.type.dump());
    json dictionary = {{"messageId", "k" + std::to_string(n++)}};
    // A null in the table means that the key is left out, not that a JSON null is imported.
    if (!c.type.is_null()) dictionary["type"] = c.type;
    EXPECT_EQ(KivMessage(import(dictionary), nullptr).messageType(), c.kind);
  }
  // Edited needs both dates, with editedAt strictly later: 11:00 after 10:00 counts, while equal
  // dates, an earlier edit or one missing date do not.
  struct Edit {
    json createdAt, editedAt;
    bool edited;
  } edits[] = {{kT, kLater, true},
               {kT, kT, false},
               {kLater, kT, false},
               {kT, nullptr, false},
               {nullptr, kLater, false}};
  for (const Edit& e : edits) {
    SCOPED_TRACE(e.createdAt.dump() + " " + e.editedAt.dump());
    // The counter runs on from the first loop, so after k0 to k6 the ids here start at e7.
    json dictionary = {{"messageId", "e" + std::to_string(n++)}};
    if (!e.createdAt.is_null()) dictionary["createdAt"] = e.createdAt;
    if (!e.editedAt.is_null()) dictionary["editedAt"] = e.editedAt;
    EXPECT_EQ(KivMessage(import(dictionary), nullptr).isEdited(), e.edited);
  }
}

TEST(KivMessageEnumerationTest, WireStringsOfTypesAndSizes) {
  EXPECT_EQ(KivMessage::valueForMessageType(KivMessageType::text), "text");
  EXPECT_EQ(KivMessage::valueForMessageType(KivMessageType::image), "image");
  EXPECT_EQ(KivMessage::valueForMessageType(KivMessageType::file), "file");
  EXPECT_EQ(KivMessage::valueForMessageType(KivMessageType::custom), "custom");
  // A number cast to the type, with no string of its own, falls back to "custom"; for media sizes
  // below the fallback is "full".
  EXPECT_EQ(KivMessage::valueForMessageType(static_cast<KivMessageType>(7)), "custom");
  EXPECT_EQ(KivMessage::valueForMediaSize(KivMediaSize::small), "small");
  EXPECT_EQ(KivMessage::valueForMediaSize(KivMediaSize::medium), "medium");
  EXPECT_EQ(KivMessage::valueForMediaSize(KivMediaSize::large), "large");
  EXPECT_EQ(KivMessage::valueForMediaSize(KivMediaSize::full), "full");
  EXPECT_EQ(KivMessage::valueForMediaSize(static_cast<KivMediaSize>(7)), "full");
}

// What the channel's message list, the store's clean-up and a ban look messages up by
// is indexed, besides the two lists.
TEST(KivMessageSchemaTest, IndexesAndDefaults) {
  const auto& schema = KivMessageModel::storeSchema();
  for (const char* name :
       {"channelId", "userId", "channelSegment", "_lastFetchTime", "tags", "myReactions"}) {
    SCOPED_TRACE(name);
    // Must stop the test on failure: a negative index would become a huge size_t in the next line
    // and read outside the properties.
    ASSERT_GE(schema.indexOf(name), 0);
    EXPECT_TRUE(schema.properties[static_cast<size_t>(schema.indexOf(name))].indexed);
  }
  // A record that was never added to a store answers with the declared defaults. The own reactions
  // start as "" but the tags as none, which is why a first import can leave the two different.
  KivMessageModel echo;
  EXPECT_EQ(echo.myReactions(), "");
  EXPECT_EQ(echo.syncState(), KivSyncState::default_);
  EXPECT_EQ(echo.cachedIsFlagByMe(), 0);
  EXPECT_FALSE(echo.tags());
  EXPECT_EQ(schema.primaryKey, "messageId");
}

}  // namespace
}  // namespace kiv
