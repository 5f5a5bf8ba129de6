/*
 * Gives a test three users on one service, so that what one client does can be watched from the
 * others. SetUp registers each user, connects a client for it and builds a repository on that
 * client; a Side keeps these together, and release() takes them down in the reverse order. Tests
 * can seed the service, write straight into one client's store or push events, and read back the
 * service's log of calls, which covers all three clients together.
 */
#ifndef KIV_TESTS_SUPPORT_CHANNEL_CLIENTS_FIXTURE_H_
#define KIV_TESTS_SUPPORT_CHANNEL_CLIENTS_FIXTURE_H_

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "kiv/channel/channel_repository.h"
#include "kiv/channel/model/channel_model.h"
#include "kiv/channel/model/channel_user_model.h"
#include "kiv/live_data/store_transaction.h"
#include "tests/support/completion_record.h"
#include "tests/support/dev_service_fixture.h"
#include "tests/support/main_queue_wait.h"
#include "tests/support/test_client.h"

namespace kiv::testing {

// The suite's development service and, for each test, connected clients of the users
// "alice", "bob" and "carol", each with a channel repository.
class ChannelClientsFixture : public DevServiceFixture {
 protected:
  struct Side {
    std::string userId;
    std::unique_ptr<TestClient> test;
    std::shared_ptr<KivChannelRepository> repository;

    const std::shared_ptr<KivClient>& client() const { return test->client(); }
    Store& store() const { return test->store(); }
    std::shared_ptr<KivChannelModel> channel(const std::string& id) const {
      return store().objectForPrimaryKey<KivChannelModel>(StoreValue(id));
    }
    // The key function takes the user first and the channel second, the reverse of this method's
    // order; both are strings, so a swap would compile and look up another row.
    std::shared_ptr<KivChannelUserModel> member(const std::string& channelId,
                                                const std::string& userId) const {
      return store().objectForPrimaryKey<KivChannelUserModel>(
          StoreValue(KivChannelUserModel::primaryKeyForUser(userId, channelId)));
    }
    // Writes rows as the service's answers would.
    void storeChannel(const nlohmann::json& channel) const {
      kivTransactionWithBlock(store(),
                              [&] { KivChannelModel::kivCreateOrUpdateInStore(store(), channel); });
    }
    void storeMember(const nlohmann::json& member) const {
      kivTransactionWithBlock(
          store(), [&] { KivChannelUserModel::kivCreateOrUpdateInStore(store(), member); });
    }
  };

  void SetUp() override {
    DevServiceFixture::SetUp();
    // Assigning a new Side over a full one would replace its members in declared order, the client
    // before the repository built on it; emptying them first lets the repository go first when
    // SetUp runs again.
    release();
    for (auto [side, id] : {std::pair{&alice_, "alice"}, {&bob_, "bob"}, {&carol_, "carol"}}) {
      *side = makeSide(id);
      // A fatal failure here leaves the later sides empty; TearDown still runs, and release()
      // accepts null members.
      ASSERT_TRUE(side->test);
    }
  }
  void TearDown() override { release(); }
  void release() {
    for (auto* side : {&alice_, &bob_, &carol_}) {
      side->repository.reset();
      side->test.reset();
    }
  }

  Side makeSide(const std::string& userId) {
    service_->post("/control/users", {{"userId", userId}, {"displayName", userId}});
    Side side;
    side.userId = userId;
    side.test = makeTestClient(*service_, userId);
    if (!side.test) return side;
    // ASSERT_TRUE needs a function that returns void, so a failed connection is only recorded and
    // the side is still returned.
    EXPECT_TRUE(side.test->connect());
    side.repository = KivChannelRepository::initWithClient(side.test->client());
    return side;
  }

  // A channel held by the service ({"channelId", "type", "members", "createdBy", ...}).
  void seedChannel(const nlohmann::json& channel) { service_->post("/control/channels", channel); }
  // A member's fields on the service.
  void seedMember(const nlohmann::json& member) {
    service_->post("/control/channels/member", member);
  }
  // The arguments of every call of `endpoint` the service received, in order.
  std::vector<nlohmann::json> received(const std::string& endpoint) {
    std::vector<nlohmann::json> calls;
    for (const auto& call : service_->get("/control/received?endpoint=" + endpoint)) {
      // A call without arguments becomes null JSON, so positions still match the calls.
      calls.push_back(call["items"].empty() ? nlohmann::json() : call["items"][0]);
    }
    return calls;
  }
  // Pushes a server event to one user's connections.
  void push(const std::string& event, const nlohmann::json& payload, const std::string& userId) {
    // The payload becomes the only element of items: {"a": 1} is sent as [{"a": 1}].
    service_->post(
        "/control/push",
        {{"event", event}, {"items", nlohmann::json::array({payload})}, {"userId", userId}});
  }

  Side alice_;
  Side bob_;
  Side carol_;
};

}  // namespace kiv::testing

#endif  // KIV_TESTS_SUPPORT_CHANNEL_CLIENTS_FIXTURE_H_
