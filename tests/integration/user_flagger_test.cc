#include "kiv/user/user_flagger.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "kiv/client/client.h"
#include "kiv/live_data/object.h"
#include "kiv/network/coordinator/network_coordinator.h"
#include "kiv/user/model/user.h"
#include "tests/support/main_queue_wait.h"
#include "tests/support/user_client_fixture.h"

namespace kiv::testing {
namespace {

struct Outcome {
  int calls = 0;
  bool success = false;
};

KivUserFlagger::Completion into(Outcome& outcome) {
  return [&outcome](bool success, const std::optional<Error>&) {
    ++outcome.calls;
    outcome.success = success;
  };
}

class UserFlaggerTest : public UserClientFixture {
 protected:
  // Bob's view, as the service has him.
  std::shared_ptr<KivUser> bob() {
    service_->post("/control/users", {{"userId", "bob"}, {"displayName", "Bob"}});
    auto live = repository_->userForId("bob");
    if (!waitFor([&] { return live->dataStatus() == KivDataStatus::fresh; })) return nullptr;
    return live->objectAs<KivUser>();
  }
  // Makes a flagger, uses it once and lets go of it, as a one-line use does.
  std::weak_ptr<KivUserFlagger> useAndDrop(const std::shared_ptr<KivUser>& user,
                                           const std::function<void(KivUserFlagger&)>& use) {
    auto flagger = KivUserFlagger::initWithClient(test_->client(), user);
    use(*flagger);
    return flagger;
  }
};

TEST_F(UserFlaggerTest, AFlaggerDroppedAtOnceStillCompletesUnlessTheUserLogsOut) {
  ASSERT_TRUE(test_->connect());
  // The first connection's inactive-channel sync has been answered: made while offline,
  // it would wait in the queue beside the flagger's request.
  ASSERT_TRUE(waitFor([&] {
    return !service_->get("/control/received?endpoint=channel.getInactiveChannelIds").empty() &&
           test_->coordinator().queuedRequestCount() == 0;
  }));
  auto view = bob();
  ASSERT_TRUE(view);
  struct Case {
    const char* endpoint;
    bool offline;  // made while not connected; the connection comes afterwards
    std::function<void(KivUserFlagger&, Outcome&)> use;
    uint64_t flagCount;
  } cases[] = {
      {"user.flag", false, [](KivUserFlagger& f, Outcome& o) { f.flagWithCompletion(into(o)); }, 1},
      {"user.isFlagByMe", false,
       [](KivUserFlagger& f, Outcome& o) {
         f.isFlagByMeWithCompletion(
             [done = into(o)](bool flagged) { done(flagged, std::nullopt); });
       },
       1},
      {"user.unflag", true, [](KivUserFlagger& f, Outcome& o) { f.unflagWithCompletion(into(o)); },
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint);
    if (c.offline) test_->disconnect();
    Outcome outcome;
    auto flagger = useAndDrop(view, [&](KivUserFlagger& f) { c.use(f, outcome); });
    EXPECT_FALSE(flagger.expired());  // its request keeps it
    if (c.offline) {
      ASSERT_TRUE(test_->connect());
    }
    ASSERT_TRUE(waitFor([&] { return outcome.calls == 1; }));
    EXPECT_TRUE(outcome.success);
    EXPECT_EQ(view->flagCount(), c.flagCount);
    EXPECT_EQ(service_->get(std::string("/control/received?endpoint=") + c.endpoint).size(), 1u);
    EXPECT_TRUE(waitFor([&] { return flagger.expired(); }));  // and lets go once answered
  }

  // Logout drops the waiting request without its completion, and the flagger with it.
  test_->disconnect();
  // The client's own requests of the last connection (the inactive-channel query) may
  // still wait too.
  const auto queuedBefore = test_->coordinator().queuedRequestCount();
  Outcome dropped;
  auto flagger = useAndDrop(view, [&](KivUserFlagger& f) { f.flagWithCompletion(into(dropped)); });
  EXPECT_EQ(test_->coordinator().queuedRequestCount(), queuedBefore + 1);
  test_->client()->unregisterDevice();
  EXPECT_TRUE(flagger.expired());
  EXPECT_EQ(test_->coordinator().queuedRequestCount(), 0u);
  EXPECT_EQ(dropped.calls, 0);
}

}  // namespace
}  // namespace kiv::testing
