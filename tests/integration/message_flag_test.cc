#include <gtest/gtest.h>

#include "kiv/client/error_code.h"
#include "kiv/message/edit/message_flagger.h"
#include "tests/support/feed_clients_fixture.h"
#include "tests/support/message_clients_fixture.h"

namespace kiv::testing {
namespace {

using nlohmann::json;

// A message of "other" in the live list of "me".
class MessageFlagTest : public MessageClientsFixture {
protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(MessageClientsFixture::SetUp());
    id_ = sendFromOther("flag me");
    ASSERT_TRUE(waitFor([&] { return shown(id_) != nullptr; }));
    message_ = shown(id_);
  }
  void TearDown() override {
    message_.reset();
    MessageClientsFixture::TearDown();
  }
  // Asks whether "me" flagged the message, through a flagger dropped at once.
  std::optional<bool> askFlagged() {
    std::optional<bool> answer;
    KivMessageFlagger::initWithClient(test_->client(), message_)
        ->isFlagByMeWithCompletion([&](bool flagged) { answer = flagged; });
    EXPECT_TRUE(waitFor([&] { return answer.has_value(); }));
    return answer;
  }

  std::string id_;
  std::shared_ptr<KivMessage> message_;
};

// A flag made offline, through a flagger dropped at once, goes out at the next
// connection; its reply is stored and the completion runs. The own-flag
// question then asks the service once and answers from the record after that.
TEST_F(MessageFlagTest, AnOfflineFlagIsSentOnReconnection) {
  // Unflagged, the message carries no filter: answered at once, nothing sent.
  EXPECT_EQ(message_->cachedIsFlagByMe(), -1);
  bool answeredAtOnce = false;
  KivMessageFlagger::initWithClient(test_->client(), message_)
      ->isFlagByMeWithCompletion(
          [&](bool flagged) { answeredAtOnce = !flagged; });
  EXPECT_TRUE(answeredAtOnce);

  test_->disconnect();
  CompletionRecord flagged;
  KivMessageFlagger::initWithClient(test_->client(), message_)
      ->flagWithCompletion(flagged.completion());
  ASSERT_TRUE(drainMainQueue());
  EXPECT_EQ(flagged.calls, 0);
  EXPECT_TRUE(received("message.flag").empty());

  ASSERT_TRUE(test_->connect());
  ASSERT_TRUE(flagged.wait());
  EXPECT_TRUE(flagged.success);
  EXPECT_EQ(received("message.flag"),
            (std::vector<json>{{{"messageId", id_}}}));
  // The reply's filter now holds "me": the cached answer was reset for a new
  // question.
  ASSERT_TRUE(waitFor([&] { return message_->flagCount() == 1; }));
  EXPECT_EQ(message_->syncState(), KivSyncState::synced);
  EXPECT_EQ(message_->cachedIsFlagByMe(), 0);
  EXPECT_TRUE(message_->bloomFilterIsFlagByMe());

  EXPECT_EQ(askFlagged(), true);
  EXPECT_EQ(message_->cachedIsFlagByMe(), 1);
  EXPECT_EQ(askFlagged(), true);
  EXPECT_EQ(received("message.isFlagByMe").size(), 1u);

  CompletionRecord unflagged;
  KivMessageFlagger::initWithClient(test_->client(), message_)
      ->unflagWithCompletion(unflagged.completion());
  ASSERT_TRUE(unflagged.wait());
  EXPECT_TRUE(unflagged.success);
  ASSERT_TRUE(waitFor([&] { return message_->flagCount() == 0; }));
  EXPECT_EQ(askFlagged(), false);
}

// A refused flag stores nothing; a failed own-flag check answers false and
// keeps the question open.
TEST_F(MessageFlagTest, FailuresStoreNothing) {
  service_->post(
      "/control/script",
      {{"endpoint", "message.flag"}, {"mode", "error"}, {"code", 403}});
  CompletionRecord refused;
  KivMessageFlagger::initWithClient(test_->client(), message_)
      ->flagWithCompletion(refused.completion());
  ASSERT_TRUE(refused.wait());
  EXPECT_FALSE(refused.success);
  EXPECT_EQ(refused.error, kivErrorWithCode(403));
  EXPECT_EQ(message_->flagCount(), 0u);

  CompletionRecord flagged;
  KivMessageFlagger::initWithClient(test_->client(), message_)
      ->flagWithCompletion(flagged.completion());
  ASSERT_TRUE(flagged.wait());
  ASSERT_TRUE(waitFor([&] { return message_->cachedIsFlagByMe() == 0; }));
  service_->post(
      "/control/script",
      {{"endpoint", "message.isFlagByMe"}, {"mode", "error"}, {"code", 500}});
  EXPECT_EQ(askFlagged(), false);
  EXPECT_EQ(message_->cachedIsFlagByMe(), 0);
  EXPECT_EQ(askFlagged(), true);
}

} // namespace
} // namespace kiv::testing
