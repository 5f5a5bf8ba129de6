/*
 * Integration tests of user look-up, paging, searching and replies of the wrong kind, run against
 * the development service. A test seeds users through the service's control interface, sometimes
 * puts a record straight into the client's store, and connects the client itself, so it can check
 * what is shown before the service has answered. Replies arrive later, which is why checks on them
 * come after a waitFor. The helpers turn a list into display names and read back the last user
 * query the service received.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "kiv/client/error_code.h"
#include "kiv/live_data/collection.h"
#include "kiv/live_data/object.h"
#include "kiv/live_data/store_transaction.h"
#include "kiv/platform/store/store.h"
#include "kiv/user/model/user.h"
#include "kiv/user/model/user_model.h"
#include "kiv/user/user_flagger.h"
#include "kiv/user/user_repository.h"
#include "tests/support/live_test_transactions.h"
#include "tests/support/main_queue_wait.h"
#include "tests/support/test_client.h"
#include "tests/support/user_client_fixture.h"

namespace kiv::testing {
namespace {

using nlohmann::json;

class UserDirectoryTest : public UserClientFixture {
 protected:
  // Users are created in number order, so under lastCreated the highest number comes first.
  // Two-digit padding makes name order match number order up to 99: "User 03" sorts before "User
  // 20". The ids are not padded, so user 3 is "u3".
  void seed(int n) {
    for (int i = 0; i < n; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "User %02d", i);
      service_->post("/control/users", {{"userId", "u" + std::to_string(i)}, {"displayName", name}});
    }
  }
  // "none" marks an entry that is not a KivUser, "-" a user without a display name, so a failed
  // check tells the two apart.
  std::vector<std::string> names(const KivCollection& list) {
    std::vector<std::string> out;
    for (size_t i = 0; i < list.count(); ++i) {
      auto user = std::dynamic_pointer_cast<KivUser>(list.objectAtIndex(i));
      out.push_back(user ? user->displayName().value_or("-") : "none");
    }
    return out;
  }
  // Needs a user.query call already received: back() has nothing to return on an empty array.
  json lastQuery() { return service_->get("/control/received?endpoint=user.query").back()["items"][0]; }

};

TEST_F(UserDirectoryTest, UserLookUpShowsTheStoredRecordThenTheServicesCopy) {
  service_->post("/control/users", {{"userId", "bob"}, {"displayName", "Bob"}});
  // Stored before the client connects, and under another name than the service has, so "Old" can
  // only come from the store and "Bob" only from the service.
  kivTransactionWithBlock(test_->store(), [&] {
    KivUserModel::kivCreateOrUpdateInStore(test_->store(), {{"userId", "bob"}, {"displayName", "Old"}});
  });
  auto bob = repository_->userForId("bob");
  EXPECT_EQ(bob->dataStatus(), KivDataStatus::local);
  EXPECT_EQ(bob->objectAs<KivUser>()->displayName(), "Old");
  ASSERT_TRUE(test_->connect());
  ASSERT_TRUE(waitFor([&] { return bob->dataStatus() == KivDataStatus::fresh; }));
  EXPECT_EQ(bob->objectAs<KivUser>()->displayName(), "Bob");
  EXPECT_EQ(service_->get("/control/received?endpoint=user.get").back()["items"][0],
            (json{{"userIds", {"bob"}}}));
}

TEST_F(UserDirectoryTest, AllUsersPageByPageInEachOrder) {
  seed(25);
  ASSERT_TRUE(test_->connect());
  auto list = repository_->getAllUsersSortedBy(KivUserSortType::lastCreated);
  // With 25 users and a limit of 20, the first page leaves 5 to fetch, so hasNext holds; the
  // second page brings the count to 25 and ends the list.
  ASSERT_TRUE(waitFor([&] { return list->count() == 20 && list->hasNext(); }));
  EXPECT_EQ(lastQuery(), (json{{"sortBy", "lastCreated"}, {"options", {{"limit", 20}}}}));
  EXPECT_EQ(names(*list).front(), "User 24");
  list->nextPage();
  ASSERT_TRUE(waitFor([&] { return list->count() == 25 && !list->hasNext(); }));
  EXPECT_TRUE(lastQuery()["options"].contains("token"));
  EXPECT_TRUE(list->hasPrevious());
  EXPECT_EQ(names(*list).back(), "User 00");

  // A sort type cast from 7 must be queried as displayName. This is the third query after the two
  // pages above, and waiting for three keeps lastQuery from reading the second page's.
  auto byName = repository_->getAllUsersSortedBy(static_cast<KivUserSortType>(7));
  ASSERT_TRUE(waitFor([&] {
    return service_->get("/control/received?endpoint=user.query").size() == 3;
  }));
  EXPECT_EQ(lastQuery()["sortBy"], "displayName");
  EXPECT_EQ(names(*byName).front(), "User 00");
}

TEST_F(UserDirectoryTest, SearchMatchesAnyCaseAndShowsStoredUsersAtOnce) {
  seed(12);
  kivTransactionWithBlock(test_->store(), [&] {
    KivUserModel::kivCreateOrUpdateInStore(test_->store(),
                                           {{"userId", "local"}, {"displayName", "ANOTHER user 1"}});
  });
  auto search = repository_->searchUser("user 1", KivUserSortType::displayName);
  EXPECT_EQ(names(*search), (std::vector<std::string>{"ANOTHER user 1"}));  // before any answer
  ASSERT_TRUE(test_->connect());
  // Of the seeded names only "User 10" and "User 11" contain "user 1"; "User 01" does not, because
  // of its zero. The user that only the store has makes 3, and stays listed after the service's
  // answer.
  ASSERT_TRUE(waitFor([&] { return search->count() == 3; }));
  EXPECT_EQ(names(*search), (std::vector<std::string>{"ANOTHER user 1", "User 10", "User 11"}));
  EXPECT_EQ(lastQuery()["search"], "user 1");

  auto everyone = repository_->searchUser("", KivUserSortType::firstCreated);
  // 12 seeded users and the stored one make 13. The second query must be in before lastQuery is
  // read, or it would return the search above.
  ASSERT_TRUE(waitFor([&] {
    return everyone->count() == 13 &&
           service_->get("/control/received?endpoint=user.query").size() == 2;
  }));
  EXPECT_FALSE(lastQuery().contains("search"));
}

// Where a dictionary is expected, a reply whose "data" is of another kind is a failure
// (800130), never a success: the flag replies, the look-up and a list's first page.
TEST_F(UserDirectoryTest, AnswersOfTheWrongKindFailWith800130) {
  seed(1);
  kivTransactionWithBlock(test_->store(), [&] {
    KivUserModel::kivCreateOrUpdateInStore(test_->store(), {{"userId", "u0"}});
  });
  // Built from the stored record without a look-up, so the service's first user.get reply in this
  // test is already a scripted one.
  auto view = std::dynamic_pointer_cast<KivUser>(repository_->userTransformer()(
      test_->store().objectForPrimaryKey<KivUserModel>(StoreValue("u0"))));
  ASSERT_TRUE(view);
  ASSERT_TRUE(test_->connect());
  const int64_t unusable = static_cast<int64_t>(KivErrorCode::invalidResponse);
  for (const json& data : {json(true), json("oops"), json(nullptr), json::array({1}), json(42)}) {
    SCOPED_TRACE(data.dump());
    auto answerWith = [&](const char* endpoint) {
      service_->post("/control/script",
                     {{"endpoint", endpoint}, {"mode", "success"}, {"data", data}});
    };

    answerWith("user.flag");
    // Stays empty until the completion runs, which keeps a completion that never came apart from
    // one that reported failure.
    std::optional<std::pair<bool, std::optional<Error>>> flagged;
    auto flagger = KivUserFlagger::initWithClient(test_->client(), view);
    flagger->flagWithCompletion(
        [&](bool success, const std::optional<Error>& error) { flagged.emplace(success, error); });
    ASSERT_TRUE(waitFor([&] { return flagged.has_value(); }));
    EXPECT_FALSE(flagged->first);
    // A missing error counts as code 0, so the check fails instead of reading an empty optional.
    EXPECT_EQ(flagged->second ? flagged->second->code : 0, unusable);

    answerWith("user.get");
    auto user = repository_->userForId("u0");
    Deliveries seen;
    auto token = user->observeWithBlock(seen.objectObserver());
    ASSERT_TRUE(waitFor([&] { return seen.size() == 2; }));  // the stored record, the failure
    EXPECT_EQ(seen.calls[1].error ? seen.calls[1].error->code : 0, unusable);
    EXPECT_EQ(user->loadingStatus(), KivLoadingStatus::notLoading);
    EXPECT_EQ(user->dataStatus(), KivDataStatus::local);

    answerWith("user.query");
    // The list is built on a recording transaction instead of through a repository call, so the
    // test can see the error it was given and that no page was written.
    auto transaction = std::make_shared<RecordingUsersQueryTransaction>(
        std::nullopt, KivUserSortType::displayName);
    auto list = KivCollection::initWithTransaction(transaction, test_->client(),
                                                   repository_->userTransformer());
    ASSERT_TRUE(waitFor([&] { return transaction->errors.size() == 1; }));
    EXPECT_EQ(transaction->errors[0].second.code, unusable);
    EXPECT_TRUE(transaction->pagesWritten.empty());
    EXPECT_FALSE(list->hasLoadedFirstPage());
    EXPECT_EQ(list->dataStatus(), KivDataStatus::local);
  }
}

// Lists and objects keep their repository, as the channel and message lists do: the app
// may drop it once it has what it shows.
TEST_F(UserDirectoryTest, ListsAndObjectsOfAReleasedRepositoryKeepWorking) {
  // One more than a page of 20, so nextPage still has a user to fetch after the repository is
  // gone.
  seed(21);
  ASSERT_TRUE(test_->connect());
  auto list = repository_->getAllUsersSortedBy(KivUserSortType::displayName);
  auto user = repository_->userForId("u3");
  ASSERT_TRUE(waitFor([&] { return list->count() == 20 && user->objectAs<KivUser>(); }));
  repository_.reset();
  // The local variable hides the method of the same name, so the calls here need this->.
  auto names = this->names(*list);
  EXPECT_EQ(names.size(), 20u);
  EXPECT_EQ(std::count(names.begin(), names.end(), "none"), 0) << ::testing::PrintToString(names);
  EXPECT_EQ(user->objectAs<KivUser>()->displayName(), "User 03");
  EXPECT_EQ(user->objectAs<KivUser>()->client(), test_->client());
  list->nextPage();
  ASSERT_TRUE(waitFor([&] { return list->count() == 21 && !list->hasNext(); }));
  EXPECT_EQ(this->names(*list).back(), "User 20");
}

}  // namespace
}  // namespace kiv::testing
