// Writes that fail because the disk is full: every one reaches someone. An operation's
// completion carries its write's failure; a pushed event's failed write reaches the
// client's error delegate; a live list whose page could not be stored tells its observers.
#include <gtest/gtest.h>

#include <filesystem>

#include "kiv/message/edit/message_flagger.h"
#include "kiv/message/model/message_model.h"
#include "kiv/message/model/message_reaction_model.h"
#include "kiv/message/reaction/message_reactor.h"
#include "kiv/user/model/user.h"
#include "kiv/user/model/user_model.h"
#include "kiv/user/user_flagger.h"
#include "kiv/user/user_repository.h"
#include "tests/support/completion_record.h"
#include "tests/support/full_disk.h"
#include "tests/support/message_clients_fixture.h"

namespace kiv::testing {
namespace {

using nlohmann::json;

struct ErrorLog : KivClientErrorDelegate {
  std::vector<Error> errors;
  void didReceiveAsyncError(const Error& error) override { errors.push_back(error); }
};

class StoreWriteFailureTest : public MessageClientsFixture {
 protected:
  void SetUp() override {
    // Before any store is opened: handles go through the layer only from then on.
    FullDisk::makeDefault();
    ASSERT_NO_FATAL_FAILURE(MessageClientsFixture::SetUp());
    test_->client()->setClientErrorDelegate(errors_);
    messageId_ = sendFromOther("fill me in");
    ASSERT_TRUE(waitFor([&] { return shown(messageId_) != nullptr; }));
  }
  std::string folder() const {
    return std::filesystem::path(test_->store().configuration().path).parent_path().string();
  }

  std::string messageId_;
  std::shared_ptr<ErrorLog> errors_ = std::make_shared<ErrorLog>();
};

// The service takes each call, the store keeps nothing: the completion says so.
TEST_F(StoreWriteFailureTest, AnOperationWhoseWriteFailedCompletesWithTheFailure) {
  service_->post("/control/users", {{"userId", "other"}, {"displayName", "The other"}});
  auto users = KivUserRepository::initWithClient(test_->client());
  auto live = users->userForId("other");
  ASSERT_TRUE(waitFor([&] { return live->dataStatus() == KivDataStatus::fresh; }));
  auto user = live->objectAs<KivUser>();
  auto message = shown(messageId_);
  ASSERT_TRUE(user && message);

  struct Case {
    const char* name;
    std::function<void(KivClient::Completion)> start;
    std::function<bool()> unchanged;
  } cases[] = {
      {"user flag",
       [&](auto done) {
         KivUserFlagger::initWithClient(test_->client(), user)->flagWithCompletion(done);
       },
       [&] { return user->flagCount() == 0; }},
      {"message flag",
       [&](auto done) {
         KivMessageFlagger::initWithClient(test_->client(), message)->flagWithCompletion(done);
       },
       [&] { return message->flagCount() == 0; }},
      {"message reaction",
       [&](auto done) {
         KivMessageReactor::initWithClient(test_->client(), message)
             ->addReactionWithReaction("like", done);
       },
       [&] {
         return message->reactionsCount() == 0 &&
                test_->store().count<KivMessageReactionModel>() == 0;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CompletionRecord outcome;
    {
      FullDisk full(folder());
      c.start(outcome.completion());
      ASSERT_TRUE(outcome.wait());
    }
    EXPECT_FALSE(outcome.success);
    EXPECT_TRUE(outcome.error);
    EXPECT_TRUE(c.unchanged());
  }
  EXPECT_GT(FullDisk::failedWrites(), 0);
}

// Pushed events belong to no operation: their failed writes reach the error delegate,
// and the store takes the next event once there is room again.
TEST_F(StoreWriteFailureTest, APushedEventWhoseWriteFailedReachesTheErrorDelegate) {
  std::string lost;
  {
    FullDisk full(folder());
    lost = sendFromOther("never stored");
    ASSERT_TRUE(waitFor([&] { return !errors_->errors.empty(); }));
  }
  EXPECT_FALSE(test_->store().objectForPrimaryKey<KivMessageModel>(StoreValue(lost)));
  const std::string kept = sendFromOther("stored");
  EXPECT_TRUE(waitFor([&] { return shown(kept) != nullptr; }));
}

// A page that could not be stored ends the list's observations with an error, as a
// failed refresh does: what it shows is no longer what the service sent.
TEST_F(StoreWriteFailureTest, AListWhosePageCouldNotBeStoredTellsItsObservers) {
  std::optional<Error> told;
  auto token = list_->observeWithBlock(
      [&](auto&&, const std::optional<KivCollectionChange>&, const std::optional<Error>& error) {
        if (error) told = error;
      });
  FullDisk full(folder());
  list_->resetPage();
  EXPECT_TRUE(waitFor([&] { return told.has_value(); }));
  EXPECT_TRUE(token->invalid());
}

}  // namespace
}  // namespace kiv::testing
