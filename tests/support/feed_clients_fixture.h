#ifndef KIV_TESTS_SUPPORT_FEED_CLIENTS_FIXTURE_H_
#define KIV_TESTS_SUPPORT_FEED_CLIENTS_FIXTURE_H_

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kiv/feed/model/post.h"
#include "kiv/feed/model/post_model.h"
#include "kiv/feed/model/reaction_model.h"
#include "kiv/feed/post/post_creator.h"
#include "kiv/feed/repository/feed_repository.h"
#include "kiv/live_data/collection.h"
#include "kiv/platform/dispatch/main_queue.h"
#include "tests/support/completion_record.h"
#include "tests/support/dev_service_fixture.h"
#include "tests/support/main_queue_wait.h"
#include "tests/support/test_client.h"

namespace kiv::testing {

// The suite's development service with, for each test, two connected clients of the
// users "alice" and "bob" (both in the service's user directory), each with a feed
// repository.
class FeedClientsFixture : public DevServiceFixture {
 protected:
  struct Side {
    std::unique_ptr<TestClient> test;
    std::shared_ptr<KivFeedRepository> feed;

    Store& store() const { return test->store(); }
    // Posts through a creator that is dropped at once; waits for its completion.
    CompletionRecord post(const KivPostCreationBuilder& builder) {
      CompletionRecord outcome;
      feed->postCreatorManager()->createPostWithBuilder(builder, outcome.completion());
      EXPECT_TRUE(outcome.wait());
      return outcome;
    }
  };

  void SetUp() override {
    DevServiceFixture::SetUp();
    for (auto* side : {&alice_, &bob_}) side->feed.reset();
    alice_ = makeSide("alice", "Alice");
    bob_ = makeSide("bob", "Bob");
  }
  void TearDown() override {
    for (auto* side : {&alice_, &bob_}) {
      side->feed.reset();
      side->test.reset();
    }
  }

  Side makeSide(const std::string& userId, const std::string& displayName) {
    service_->post("/control/users", {{"userId", userId}, {"displayName", displayName}});
    Side side;
    side.test = makeTestClient(*service_, userId,
                               StoreConfiguration::classes<KivPostModel, KivReactionModel>());
    EXPECT_TRUE(side.test);
    if (!side.test) return side;
    EXPECT_TRUE(side.test->connect());
    side.feed = KivFeedRepository::initWithClient(side.test->client());
    return side;
  }

  // The texts of a list's posts, in its order.
  static std::vector<std::string> texts(const KivCollection& list) {
    std::vector<std::string> out;
    for (size_t i = 0; i < list.count(); ++i) {
      auto post = list.objectAtIndexAs<KivPost>(i);
      auto data = post ? post->data() : std::nullopt;
      out.push_back(data && data->contains("text") && (*data)["text"].is_string()
                        ? (*data)["text"].get<std::string>()
                        : "-");
    }
    return out;
  }
  // The parameters of the last call of an endpoint that the service received.
  nlohmann::json lastCall(const std::string& endpoint) {
    auto calls = service_->get("/control/received?endpoint=" + endpoint);
    return calls.empty() ? nlohmann::json() : calls.back()["items"][0];
  }

  Side alice_;
  Side bob_;
};

}  // namespace kiv::testing

#endif  // KIV_TESTS_SUPPORT_FEED_CLIENTS_FIXTURE_H_
