#include "kiv/message/model/message_reaction.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "kiv/client/error_code.h"
#include "kiv/message/model/message_reaction_model.h"
#include "kiv/message/reaction/message_reactor.h"
#include "tests/support/feed_clients_fixture.h"
#include "tests/support/message_clients_fixture.h"

namespace kiv::testing {
namespace {

using nlohmann::json;
using Strings = std::vector<std::string>;

// What a message view shows of its reactions.
struct Shown {
  Strings mine;
  json counts;
  uint64_t total = 0;

  static Shown of(const KivMessage& message) {
    return {message.myReactions(), message.reactions(), message.reactionsCount()};
  }
  friend bool operator==(const Shown&, const Shown&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Shown& s) {
    return os << json(s.mine).dump() << ' ' << s.counts.dump() << ' ' << s.total;
  }
};

// A message of "other" in the live list of "me", and a reactor of "me" on it. Every
// delivery of the list is checked for a total that went below 0 (read unsigned, it
// would show as a huge number).
class MessageReactorTest : public MessageClientsFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(MessageClientsFixture::SetUp());
    id_ = sendFromOther("react to me");
    ASSERT_TRUE(waitFor([&] { return shown(id_) != nullptr; }));
    message_ = shown(id_);
    reactor_ = KivMessageReactor::initWithClient(test_->client(), message_);
    token_ = list_->observeWithBlock([this](auto&&...) {
      if (message_->reactionsCount() > largestTotal_) largestTotal_ = message_->reactionsCount();
    });
  }
  void TearDown() override {
    token_.reset();
    reactor_.reset();
    message_.reset();
    MessageClientsFixture::TearDown();
  }

  // Adds or removes a reaction with the service's answer held back (its own, or the one
  // `answer` scripts), checks that the message shows `expected` before the answer, and
  // waits for the completion. The reactor is dropped at once.
  CompletionRecord react(const std::string& name, bool remove, const Shown& expected,
                         json answer = {{"mode", "delay"}}) {
    answer["endpoint"] = remove ? "reaction.remove" : "reaction.add";
    answer["delayMs"] = 800;
    service_->post("/control/script", answer);
    CompletionRecord outcome;
    auto reactor = KivMessageReactor::initWithClient(test_->client(), message_);
    if (remove) {
      reactor->removeReactionWithReaction(name, outcome.completion());
    } else {
      reactor->addReactionWithReaction(name, outcome.completion());
    }
    reactor.reset();
    EXPECT_TRUE(waitFor([&] { return Shown::of(*message_) == expected; })) << Shown::of(*message_);
    EXPECT_EQ(outcome.calls, 0);
    EXPECT_TRUE(outcome.wait());
    return outcome;
  }

  std::string id_;
  std::shared_ptr<KivMessage> message_;
  std::shared_ptr<KivMessageReactor> reactor_;
  std::shared_ptr<KivNotificationToken> token_;
  uint64_t largestTotal_ = 0;
};

// An addition shows at once and its record is stored; a refused one is rolled back in
// the list to exactly what it showed before.
TEST_F(MessageReactorTest, AddShowsAtOnceAndARefusalRollsBack) {
  auto added = react("like", false, {{"like"}, {{"like", 1}}, 1});
  ASSERT_TRUE(added.success);
  ASSERT_TRUE(
      waitFor([&] { return test_->store().objects<KivMessageReactionModel>().count() == 1; }));
  auto record = test_->store().objects<KivMessageReactionModel>().at<KivMessageReactionModel>(0);
  EXPECT_EQ(record->reactorId(), "me");
  EXPECT_EQ(record->messageId(), id_);
  EXPECT_EQ(record->reactionName(), "like");
  // The service's own event brings the same counts.
  ASSERT_TRUE(waitFor([&] { return Shown::of(*message_) == Shown{{"like"}, {{"like", 1}}, 1}; }));

  auto refused = react("wow", false, {{"like", "wow"}, {{"like", 1}, {"wow", 1}}, 2},
                       {{"mode", "error"}, {"code", 403}});
  EXPECT_FALSE(refused.success);
  EXPECT_EQ(refused.error, kivErrorWithCode(403));
  ASSERT_TRUE(waitFor([&] {
    return Shown::of(*message_) == Shown{{"like"}, {{"like", 1}}, 1};
  })) << Shown::of(*message_);
  EXPECT_EQ(message_->messageModel()->reactionsCount(), 1);
}

// A name the stored list of own reactions could not hold (empty, or holding its "##"
// separator, which would read back as two names) is refused at once, with nothing sent
// and nothing shown.
TEST_F(MessageReactorTest, NamesTheOwnListCannotHoldAreRefused) {
  for (const char* name : {"", "a##b"}) {
    SCOPED_TRACE(name);
    for (bool remove : {false, true}) {
      CompletionRecord outcome;
      if (remove) {
        reactor_->removeReactionWithReaction(name, outcome.completion());
      } else {
        reactor_->addReactionWithReaction(name, outcome.completion());
      }
      ASSERT_TRUE(outcome.wait());
      EXPECT_FALSE(outcome.success);
      EXPECT_EQ(outcome.error, kivErrorWithCode(KivErrorCode::invalidInput));
    }
  }
  EXPECT_TRUE(received("reaction.add").empty());
  EXPECT_TRUE(received("reaction.remove").empty());
  ASSERT_TRUE(drainMainQueue());
  EXPECT_EQ(Shown::of(*message_), (Shown{{}, json::object(), 0}));
}

// A refused reaction takes back its own change alone: another member's reaction, stored
// while the call waited for its answer, stays.
TEST_F(MessageReactorTest, ARefusalTakesBackOnlyItsOwnChange) {
  service_->post(
      "/control/script",
      {{"endpoint", "reaction.add"}, {"mode", "error"}, {"code", 403}, {"delayMs", 800}});
  CompletionRecord refused;
  KivMessageReactor::initWithClient(test_->client(), message_)
      ->addReactionWithReaction("like", refused.completion());
  ASSERT_TRUE(waitFor([&] { return Shown::of(*message_) == Shown{{"like"}, {{"like", 1}}, 1}; }));
  kivTransactionWithBlock(test_->store(), [&] {
    auto model = message_->messageModel();
    json counts = model->reactionsValue().value_or(json::object());
    counts["wow"] = 1;
    model->setReactionsValue(counts);
    model->setReactionsCount(model->reactionsCount() + 1);
  });
  ASSERT_TRUE(refused.wait());
  EXPECT_FALSE(refused.success);
  EXPECT_TRUE(waitFor([&] {
    return Shown::of(*message_) == Shown{{}, {{"wow", 1}}, 1};
  })) << Shown::of(*message_);
}

// Removing the last like leaves its entry at 0, and a second removal of it keeps every
// counter at 0: the service refuses it and the snapshot comes back.
TEST_F(MessageReactorTest, CountersAtZeroStayAtZero) {
  ASSERT_TRUE(react("like", false, {{"like"}, {{"like", 1}}, 1}).success);
  ASSERT_TRUE(react("like", true, {{}, {{"like", 0}}, 0}).success);
  ASSERT_TRUE(
      waitFor([&] { return test_->store().objects<KivMessageReactionModel>().count() == 0; }));

  // The own list still names the like (as if an older copy had come back), while its
  // counts are 0: the optimistic removal must not take them below 0.
  kivTransactionWithBlock(test_->store(),
                          [&] { message_->messageModel()->setMyReactions("like"); });
  ASSERT_TRUE(waitFor([&] { return message_->myReactions() == Strings{"like"}; }));
  auto again = react("like", true, {{}, {{"like", 0}}, 0});
  EXPECT_FALSE(again.success);
  EXPECT_EQ(again.error, kivErrorWithCode(404));
  ASSERT_TRUE(waitFor([&] {
    return Shown::of(*message_) == Shown{{"like"}, {{"like", 0}}, 0};
  })) << Shown::of(*message_);
  EXPECT_LE(largestTotal_, 1u);
  EXPECT_EQ(message_->messageModel()->reactionsCount(), 0);
}

// An addition answered without "addedId" writes no reaction record.
TEST_F(MessageReactorTest, AnAnswerWithoutItsIdStoresNoRecord) {
  auto outcome = react("like", false, {{"like"}, {{"like", 1}}, 1},
                       {{"mode", "success"}, {"data", json::object()}});
  EXPECT_TRUE(outcome.success);
  ASSERT_TRUE(drainMainQueue());
  EXPECT_EQ(test_->store().objects<KivMessageReactionModel>().count(), 0u);
}

// The reaction list of a message starts empty, pages with the service's tokens and
// names each reactor from the page's users.
TEST_F(MessageReactorTest, TheReactionListPages) {
  const int kReactions = 25;
  for (int i = 0; i < kReactions; ++i) {
    CompletionRecord outcome;
    KivMessageReactor::initWithClient(other_->client(), message_)
        ->addReactionWithReaction("r" + std::to_string(i), outcome.completion());
    ASSERT_TRUE(outcome.wait());
    ASSERT_TRUE(outcome.success);
  }
  // "other"'s additions arrived through the events and were stored by them.
  ASSERT_TRUE(waitFor(
      [&] { return test_->store().objects<KivMessageReactionModel>().count() == kReactions; }));
  auto reactions = messages_->allMessageReactionsWithMessageId(id_);
  EXPECT_EQ(test_->store().objects<KivMessageReactionModel>().count(), 0u);
  ASSERT_TRUE(waitFor([&] { return reactions->count() == 20; }));
  EXPECT_TRUE(reactions->hasNext());
  reactions->nextPage();
  ASSERT_TRUE(waitFor([&] { return reactions->count() == kReactions; }));
  auto first = reactions->objectAtIndexAs<KivMessageReaction>(0);
  EXPECT_EQ(first->messageId(), id_);
  EXPECT_EQ(first->reactorId(), "other");
  EXPECT_EQ(first->reactorDisplayName(), "The other");
  EXPECT_TRUE(first->createdAtDate());
  EXPECT_FALSE(first->isEqual(reactions->objectAtIndexAs<KivMessageReaction>(1).get()));

  auto calls = received("reaction.query");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], (json{{"referenceId", id_},
                            {"referenceType", "message"},
                            {"options", {{"skip", 0}, {"limit", 20}}}}));
  EXPECT_TRUE(calls[1]["options"]["token"].is_string());
}

}  // namespace
}  // namespace kiv::testing
