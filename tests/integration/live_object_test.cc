/*
 * Runs live user objects against a test service and a local store, and checks what their observers
 * hear, and when, as the record is answered for, changed, deleted or refused. A look-up made
 * before connect() waits in a queue, so a test can arrange the store, the service's script and the
 * observers first and let the answer come afterwards. Deliveries run later, on the main queue,
 * which is why the tests wait for a state and then drain that queue before they count calls. The
 * service knows "u1" as "Served" while the tests store other names, so the name shown tells which
 * source it came from.
 */
#include <gtest/gtest.h>

#include "kiv/client/error_code.h"
#include "kiv/live_data/object.h"
#include "kiv/live_data/store_transaction.h"
#include "kiv/platform/store/store.h"
#include "kiv/user/model/user.h"
#include "kiv/user/model/user_model.h"
#include "kiv/user/transactions/user_get_transaction.h"
#include "tests/support/live_test_transactions.h"
#include "tests/support/main_queue_wait.h"
#include "tests/support/user_client_fixture.h"

namespace kiv::testing {
namespace {

using nlohmann::json;

class LiveObjectTest : public UserClientFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(UserClientFixture::SetUp());
    service_->post("/control/users", {{"userId", "u1"}, {"displayName", "Served"}});
  }
  // The object was made with the fixture's client and transformer, so it is let go before the base
  // class takes its own state down.
  void TearDown() override {
    object_.reset();
    UserClientFixture::TearDown();
  }

  // A second call with the same id updates the stored record, so "Local" followed by "Changed" is
  // one record changing and not two records.
  void storeLocally(const std::string& userId, const std::string& name) {
    kivTransactionWithBlock(test_->store(), [&] {
      KivUserModel::kivCreateOrUpdateInStore(test_->store(),
                                             {{"userId", userId}, {"displayName", name}});
    });
  }
  // The look-up result is dereferenced as it comes, so the record must be in the store when this
  // is called. Tests that rely on the service for the record wait for its delivery first.
  void deleteStored(const std::string& userId) {
    kivTransactionWithBlock(test_->store(), [&] {
      test_->store().deleteObject(
          *test_->store().objectForPrimaryKey<KivUserModel>(StoreValue(userId)));
    });
  }
  // A live user through the library's own look-up.
  std::shared_ptr<KivObject> makeObject(const std::string& userId = "u1") {
    return makeObjectWith(std::make_shared<KivUserGetTransaction>(userId));
  }
  // Taking the transaction from outside lets a test keep its own pointer to it and read afterwards
  // what it recorded.
  std::shared_ptr<KivObject> makeObjectWith(
      std::shared_ptr<KivObjectTransactionProtocol> transaction) {
    return KivObject::initWithTransaction(std::move(transaction), test_->client(),
                                          repository_->userTransformer());
  }
  // Gives "" for no object, no shown user and a user without a name alike. Where the difference
  // matters, the tests also check dataStatus() or object().
  std::string shownName() const {
    auto user = object_ ? object_->objectAs<KivUser>() : nullptr;
    return user ? user->displayName().value_or("") : "";
  }
  size_t received(const std::string& endpoint) {
    return service_->get("/control/received?endpoint=" + endpoint).size();
  }

  std::shared_ptr<KivObject> object_;
};

// Whether a record is stored before the object is made, and when the observer is
// added: what it hears before and after the answer.
TEST_F(LiveObjectTest, DeliveriesFollowTheStoredRecordAndTheAnswer) {
  // Both counts are running totals. With a stored record a lasting observer has 1 call before the
  // answer and 2 after it, while a one-time observer is used up by the local delivery and stays at
  // 1. An observer added after the answer hears nothing, as adding it does not repeat what is
  // already shown.
  struct Case {
    const char* name;
    bool stored;
    bool observeAfterAnswer;
    bool once;
    size_t beforeAnswer;
    size_t afterAnswer;
  } cases[] = {
      {"stored, observed at once", true, false, false, 1, 2},
      {"nothing stored", false, false, false, 0, 1},
      {"stored, observed once", true, false, true, 1, 1},
      {"observed after the answer", false, true, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Called by hand so that each case begins with an empty store, an unconnected client and a
    // look-up that has not been sent.
    SetUp();
    if (c.stored) storeLocally("u1", "Local");
    object_ = makeObject();
    EXPECT_EQ(object_->dataStatus(), c.stored ? KivDataStatus::local : KivDataStatus::notExist);
    EXPECT_EQ(shownName(), c.stored ? "Local" : "");
    Deliveries seen;
    std::shared_ptr<KivNotificationToken> token;
    auto observe = [&] {
      token = c.once ? object_->observeOnceWithBlock(seen.objectObserver())
                     : object_->observeWithBlock(seen.objectObserver());
    };
    if (!c.observeAfterAnswer) observe();
    ASSERT_TRUE(drainMainQueue());
    EXPECT_EQ(seen.size(), c.beforeAnswer);
    EXPECT_EQ(object_->loadingStatus(), KivLoadingStatus::loading);  // not connected: queued

    ASSERT_TRUE(test_->connect());
    ASSERT_TRUE(waitFor([&] { return object_->loadingStatus() == KivLoadingStatus::loaded; }));
    if (c.observeAfterAnswer) observe();
    if (c.afterAnswer > 0) {
      ASSERT_TRUE(waitFor([&] { return seen.size() >= c.afterAnswer; }));
    }
    // The wait above ends as soon as enough calls have come. Draining the queue lets a surplus
    // call through as well, so the exact count below would catch it.
    ASSERT_TRUE(drainMainQueue());
    EXPECT_EQ(seen.size(), c.afterAnswer);
    for (const auto& call : seen.calls) EXPECT_FALSE(call.error);
    EXPECT_EQ(object_->dataStatus(), KivDataStatus::fresh);
    EXPECT_EQ(shownName(), "Served");
    // The one-time token is spent by its single call. The others stay valid, since an answer
    // without an error does not end an observation.
    EXPECT_EQ(token->invalid(), c.once);
    TearDown();
  }
}

// Each call to observe schedules a local delivery of its own. The one scheduled for a goes to
// first alone, the one scheduled for b goes to both, which makes two calls for first and one for
// second.
TEST_F(LiveObjectTest, EachLocalDeliveryGoesToTheObserversPresentWhenItWasScheduled) {
  storeLocally("u1", "Local");
  object_ = makeObject();
  Deliveries first, second;
  auto a = object_->observeWithBlock(first.objectObserver());
  auto b = object_->observeWithBlock(second.objectObserver());
  ASSERT_TRUE(drainMainQueue());
  EXPECT_EQ(first.size(), 2u);
  EXPECT_EQ(second.size(), 1u);
}

// Nothing is stored here, so the answer is the first thing to be delivered. Dropping the token
// before connecting is enough to stop its observer, without a call to invalidate(), and the
// observer next to it still gets its call.
TEST_F(LiveObjectTest, AReleasedTokenEndsItsObservationOnly) {
  object_ = makeObject();
  Deliveries kept, released;
  auto keep = object_->observeWithBlock(kept.objectObserver());
  auto drop = object_->observeWithBlock(released.objectObserver());
  drop.reset();
  ASSERT_TRUE(test_->connect());
  ASSERT_TRUE(waitFor([&] { return kept.size() == 1; }));
  ASSERT_TRUE(drainMainQueue());
  EXPECT_EQ(released.size(), 0u);
}

TEST_F(LiveObjectTest, TheTokenKeepsTheObjectAliveUntilInvalidated) {
  object_ = makeObject();
  std::weak_ptr<KivObject> weak = object_;
  Deliveries seen;
  auto token = object_->observeWithBlock(seen.objectObserver());
  object_.reset();
  EXPECT_FALSE(weak.expired());
  ASSERT_TRUE(test_->connect());
  ASSERT_TRUE(waitFor([&] { return seen.size() == 1; }));
  // Invalidating gives up the token's hold on the object even though the token itself still
  // exists. The queue is drained before the check so that work already scheduled there has run.
  token->invalidate();
  ASSERT_TRUE(drainMainQueue());
  EXPECT_TRUE(weak.expired());
}

TEST_F(LiveObjectTest, ARequestErrorReachesEveryObserverOnceAndEndsThemAll) {
  // The script has to be in place before connect(), because connecting is what sends the queued
  // look-up.
  service_->post("/control/script", {{"endpoint", "user.get"}, {"mode", "error"}, {"code", 404}});
  auto transaction = std::make_shared<RecordingUserGetTransaction>("u1");
  object_ = makeObjectWith(transaction);
  Deliveries first, second, late;
  auto a = object_->observeWithBlock(first.objectObserver());
  auto b = object_->observeOnceWithBlock(second.objectObserver());
  ASSERT_TRUE(test_->connect());
  ASSERT_TRUE(waitFor([&] { return object_->loadingStatus() == KivLoadingStatus::notLoading; }));
  // Added after the error was scheduled, before it ran: removed without a call.
  auto c = object_->observeWithBlock(late.objectObserver());
  ASSERT_TRUE(waitFor([&] { return first.size() == 1; }));
  ASSERT_TRUE(drainMainQueue());
  // A lasting and a one-time observer are treated alike by an error: one call each, and both
  // tokens invalid afterwards.
  for (auto* seen : {&first, &second}) {
    ASSERT_EQ(seen->size(), 1u);
    ASSERT_TRUE(seen->calls[0].error);
    EXPECT_EQ(seen->calls[0].error->code, 404);
  }
  EXPECT_EQ(late.size(), 0u);
  EXPECT_TRUE(a->invalid());
  EXPECT_TRUE(b->invalid());
  ASSERT_EQ(transaction->errors.size(), 1u);
  EXPECT_EQ(transaction->errors[0].code, 404);
  EXPECT_EQ(object_->dataStatus(), KivDataStatus::notExist);
}

// An error ends the observations but not the object's tie to the store. The status stays local
// instead of turning to error, and a later write still changes the name shown, while the count of
// calls stays at 2.
TEST_F(LiveObjectTest, AfterAnErrorTheStoredRecordStaysShownAndChangesReachNobody) {
  storeLocally("u1", "Local");
  service_->post("/control/script", {{"endpoint", "user.get"}, {"mode", "error"}, {"code", 500}});
  object_ = makeObject();
  Deliveries seen;
  auto token = object_->observeWithBlock(seen.objectObserver());
  ASSERT_TRUE(test_->connect());
  ASSERT_TRUE(waitFor([&] { return seen.size() == 2; }));  // local, then the error
  EXPECT_TRUE(seen.calls[1].error);
  EXPECT_EQ(object_->dataStatus(), KivDataStatus::local);
  EXPECT_EQ(shownName(), "Local");
  storeLocally("u1", "Changed");
  ASSERT_TRUE(drainMainQueue());
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_EQ(shownName(), "Changed");
}

TEST_F(LiveObjectTest, DeletionOfTheShownRecordEndsEveryObservationWith800130) {
  ASSERT_TRUE(test_->connect());
  object_ = makeObject();
  Deliveries seen;
  auto token = object_->observeWithBlock(seen.objectObserver());
  // This delivery shows that the answer has arrived and been stored. Without the wait,
  // deleteStored() could look for a record that is not there yet.
  ASSERT_TRUE(waitFor([&] { return seen.size() == 1; }));
  deleteStored("u1");
  ASSERT_TRUE(waitFor([&] { return seen.size() == 2; }));
  ASSERT_TRUE(seen.calls[1].error);
  EXPECT_EQ(seen.calls[1].error->code, static_cast<int64_t>(KivErrorCode::invalidResponse));
  EXPECT_EQ(object_->dataStatus(), KivDataStatus::error);
  EXPECT_EQ(object_->object(), nullptr);
  EXPECT_TRUE(token->invalid());
}

// A store observer registered before the live object deletes the record as soon as
// it hears of a change, so the deletion reaches the live object before the change's
// delivery has run. That delivery must still show the record it tells of; the
// deletion shows with its own delivery.
TEST_F(LiveObjectTest, EachDeliveryShowsWhatItTellsOfNotALaterState) {
  storeLocally("u1", "Local");
  auto record = test_->store().objectForPrimaryKey<KivUserModel>(StoreValue("u1"));
  auto deleteOnChange = record->observe(
      [&](bool deleted, const std::vector<std::string>& changed, const std::optional<Error>&) {
        // The check on deleted keeps this observer from answering its own deletion with another
        // one, for which no record would be found.
        if (!deleted && !changed.empty()) deleteStored("u1");
      });
  object_ = makeObject();
  struct Seen {
    bool shown;
    KivDataStatus dataStatus;
    std::optional<int64_t> code;
  };
  std::vector<Seen> seen;
  auto token = object_->observeWithBlock(
      [&](const std::shared_ptr<KivObject>& object, const std::optional<Error>& error) {
        // The state is read inside the call. Read after the waits, the object would show only its
        // last state, and the order under test would be lost.
        seen.push_back({object->object() != nullptr, object->dataStatus(),
                        error ? std::optional<int64_t>(error->code) : std::nullopt});
      });
  ASSERT_TRUE(waitFor([&] { return seen.size() == 1; }));  // the stored record
  storeLocally("u1", "Changed");
  ASSERT_TRUE(waitFor([&] { return seen.size() == 3; }));
  EXPECT_TRUE(seen[1].shown);  // the change
  EXPECT_EQ(seen[1].dataStatus, KivDataStatus::local);
  EXPECT_FALSE(seen[1].code);
  EXPECT_FALSE(seen[2].shown);  // the deletion
  EXPECT_EQ(seen[2].dataStatus, KivDataStatus::error);
  EXPECT_EQ(seen[2].code, static_cast<int64_t>(KivErrorCode::invalidResponse));
}

// The client stays offline through the deletion, so the look-up is still queued and its answer
// comes last. That answer takes the object from error back to fresh, yet neither the ended
// observer nor the one added after the deletion hears of it.
TEST_F(LiveObjectTest, AnAnswerAfterTheDeletionIsShownButTellsNobody) {
  storeLocally("u1", "Local");
  object_ = makeObject();
  Deliveries seen;
  auto token = object_->observeWithBlock(seen.objectObserver());
  ASSERT_TRUE(waitFor([&] { return seen.size() == 1; }));
  deleteStored("u1");
  ASSERT_TRUE(waitFor([&] { return seen.size() == 2; }));
  EXPECT_EQ(object_->dataStatus(), KivDataStatus::error);
  Deliveries later;
  auto laterToken = object_->observeWithBlock(later.objectObserver());
  ASSERT_TRUE(test_->connect());
  ASSERT_TRUE(waitFor([&] { return object_->loadingStatus() == KivLoadingStatus::loaded; }));
  EXPECT_EQ(object_->dataStatus(), KivDataStatus::fresh);
  EXPECT_EQ(shownName(), "Served");
  storeLocally("u1", "Changed");  // no new registration either
  ASSERT_TRUE(drainMainQueue());
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_EQ(later.size(), 0u);
}

// The stored record accounts for the single delivery. The answer then counts as loaded, not as an
// error, and takes the shown user away without a call.
TEST_F(LiveObjectTest, AnAnswerWithoutARecordShowsNothingAndTellsNobody) {
  storeLocally("gone", "Local");
  ASSERT_TRUE(test_->connect());
  object_ = makeObject("gone");  // the service does not know this user
  Deliveries seen;
  auto token = object_->observeWithBlock(seen.objectObserver());
  ASSERT_TRUE(waitFor([&] { return object_->loadingStatus() == KivLoadingStatus::loaded; }));
  ASSERT_TRUE(drainMainQueue());
  EXPECT_EQ(seen.size(), 1u);  // the local delivery only
  EXPECT_EQ(object_->dataStatus(), KivDataStatus::notExist);
  EXPECT_EQ(object_->object(), nullptr);
}

TEST_F(LiveObjectTest, ARequestStillQueuedWhenTheObjectIsReleasedIsNeverSent) {
  object_ = makeObject();
  Deliveries seen;
  auto token = object_->observeWithBlock(seen.objectObserver());
  // Both have to go: a token alone would keep the object, and with it the request, alive.
  token.reset();
  object_.reset();
  ASSERT_TRUE(test_->connect());
  // The probe asks for the same user over the same client and is made last. Once it has loaded, a
  // count of 1 leaves no room for the released object's request.
  auto probe = makeObject("u1");
  ASSERT_TRUE(waitFor([&] { return probe->loadingStatus() == KivLoadingStatus::loaded; }));
  EXPECT_EQ(received("user.get"), 1u);  // the probe's alone
  EXPECT_EQ(seen.size(), 0u);
  probe.reset();
}

TEST_F(LiveObjectTest, AnAnswerArrivingAfterTheObjectIsGoneIsNotWritten) {
  ASSERT_TRUE(test_->connect());
  // The delays put the answers in a known order: the look-up's comes after about 200 ms and the
  // echo's, sent later, after about 400 ms.
  service_->post("/control/script",
                 {{"endpoint", "user.get"}, {"mode", "delay"}, {"delayMs", 200}});
  service_->post("/control/script",
                 {{"endpoint", "test.echo"}, {"mode", "delay"}, {"delayMs", 400}});
  object_ = makeObject();
  // The request must have reached the service before the object is released. Released earlier, it
  // would just be dropped from the queue, which is the case of the test before this one.
  ASSERT_TRUE(waitFor([&] { return received("user.get") == 1; }));
  object_.reset();
  // Sent after the look-up and answered after it: once it is back, so is the look-up.
  bool echoed = false;
  auto token = test_->coordinator().beginRetryableRequest(
      KivNetworkRequest::requestWithEndpoint("test.echo", json{{"n", 1}}),
      [&](const std::shared_ptr<KivNetworkRequest>&, const std::optional<json>&,
          const std::optional<Error>&) { echoed = true; });
  ASSERT_TRUE(waitFor([&] { return echoed; }));
  ASSERT_TRUE(drainMainQueue());
  EXPECT_EQ(test_->store().count<KivUserModel>(), 0u);
}

}  // namespace
}  // namespace kiv::testing
