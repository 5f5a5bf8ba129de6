/*
 * Runs real clients against the fixture's service and checks what an account leaves behind: in
 * memory, in the store files, in the request queue and on the service. Clients come from
 * KivClient::clientWithApiKey, which finds its folders and its service through environment
 * variables that the fixture sets beforehand. The tests steer the service through its /control
 * endpoints (stop, start, delay, scripted errors) and read back the requests it recorded. Most
 * outcomes arrive through the main queue, so the tests wait for a condition; a check made directly
 * after a call claims that the effect happens within that call.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "kiv/client/client.h"
#include "kiv/client/reading_channels_manager.h"
#include "kiv/live_data/collection.h"
#include "kiv/live_data/object.h"
#include "kiv/live_data/store_transaction.h"
#include "kiv/message/model/message_model.h"
#include "kiv/network/coordinator/network_coordinator.h"
#include "kiv/network/session/network_session.h"
#include "kiv/platform/cache/object_cache.h"
#include "kiv/platform/dispatch/main_queue.h"
#include "kiv/platform/store/store.h"
#include "kiv/user/model/user.h"
#include "kiv/user/model/user_model.h"
#include "kiv/user/user_flagger.h"
#include "kiv/user/user_repository.h"
#include "tests/support/dev_service_fixture.h"
#include "tests/support/live_test_transactions.h"
#include "tests/support/main_queue_wait.h"

namespace kiv::testing {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;

// One instance serves every client that makeClient returns in a test, so the codes of several
// clients end up in the same list, in order of arrival.
struct ErrorCodes : KivClientErrorDelegate {
  std::vector<int64_t> codes;
  void didReceiveAsyncError(const Error& error) override { codes.push_back(error.code); }
};

// Records how an operation ended. The count separates an operation that was dropped (calls stays
// 0) from one that failed (calls is 1, success is false).
struct Outcome {
  int calls = 0;
  bool success = false;
  std::optional<Error> error;
  // The returned function holds a pointer to this Outcome, so the Outcome must stay in place,
  // neither moved nor destroyed, for as long as the operation may still complete.
  KivClient::Completion completion() {
    return [this](bool ok, const std::optional<Error>& e) {
      ++calls;
      success = ok;
      error = e;
    };
  }
};

// Clients made by the library's own factory, with their files in a temporary home.
class ClientAccountTest : public DevServiceFixture {
 protected:
  // The base set-up comes first because service_ is read here. The variables must be in place
  // before the first client is made, and they stay set in the process until the next test
  // overwrites them.
  void SetUp() override {
    DevServiceFixture::SetUp();
    // The process id and the test name together keep test processes running side by side, and
    // tests of one process, out of each other's folders.
    home_ = std::filesystem::temp_directory_path() /
            ("kiv-account-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(home_);
    ::setenv("XDG_CACHE_HOME", (home_ / "cache").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
    ::setenv("KIV_API_BASE_URL", service_->apiBaseURL().c_str(), 1);
  }
  void TearDown() override {
    // The fixture's references go first, so that clients held only here close their store handles
    // before the folder is removed.
    clients_.clear();
    // A handle's last close, on its own queue, may remove its -wal file meanwhile.
    std::error_code ec;
    // The error_code overload reports a failed removal instead of throwing, so a file vanishing
    // midway costs one attempt. The loop ends early once the folder is gone.
    for (int attempt = 0; attempt < 3 && std::filesystem::exists(home_); ++attempt)
      std::filesystem::remove_all(home_, ec);
  }

  // Gives a client with the test's socket settings and error delegate already in place, before any
  // registration can connect it. On failure the test is marked failed and null is returned.
  std::shared_ptr<KivClient> makeClient(const std::string& apiKey) {
    auto client = KivClient::clientWithApiKey(apiKey);
    EXPECT_NE(client, nullptr);
    if (!client) return nullptr;
    client->coordinator()->session()->setSocketTestSettings({milliseconds(2000), milliseconds(100), ""});
    client->setClientErrorDelegate(errors_);
    // This reference keeps the client alive when the caller drops the result, as in
    // registered(*makeClient(...), ...), until clients_ is cleared.
    clients_.push_back(client);
    return client;
  }
  // Registers and then waits for the connection. The result is false when the wait gives up, so
  // callers wrap it in ASSERT_TRUE.
  bool registered(KivClient& client, const std::string& userId, const std::string& name) {
    client.registerDeviceWithUserId(userId, name);
    return waitFor([&] { return client.connectionStatus() == KivConnectionStatus::connected; });
  }
  // The requests the service has recorded for one endpoint, as an array: tests take its size as
  // the number of requests and back() as the latest one.
  json received(const std::string& endpoint) {
    return service_->get("/control/received?endpoint=" + endpoint);
  }

  std::filesystem::path home_;
  std::shared_ptr<ErrorCodes> errors_ = std::make_shared<ErrorCodes>();
  // Clearing this in the middle of a test stands for quitting the app: the next client on the same
  // key has to start from what is on disk.
  std::vector<std::shared_ptr<KivClient>> clients_;
};

// Separates three inputs: an empty key is a caller's mistake and throws, a key of one space is
// accepted, and a folder that cannot be created yields null without an exception.
TEST_F(ClientAccountTest, FactoryRejectsAnEmptyKeyAndFailsQuietlyWithoutItsFiles) {
  try {
    KivClient::clientWithApiKey("");
    FAIL() << "an empty key must throw";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Invalid key passed to KivClient::clientWithApiKey");
  }
  auto spaced = makeClient(" ");
  ASSERT_NE(spaced, nullptr);
  // The key is appended to the folder name unchanged, so this folder's name ends in a space.
  EXPECT_TRUE(std::filesystem::exists(home_ / "cache" / "com.kiv.sdk. " / "store.sqlite"));

  // A caches folder that cannot be made: no client, nothing reported.
  std::ofstream(home_ / "not-a-folder") << "x";
  ::setenv("XDG_CACHE_HOME", (home_ / "not-a-folder").c_str(), 1);
  // The variable was changed after the first client was made, so this also relies on the factory
  // reading it anew for each call. A folder cannot be created beneath a regular file.
  EXPECT_EQ(KivClient::clientWithApiKey("other-key"), nullptr);
  EXPECT_TRUE(errors_->codes.empty());
}

// Both clients are alive at once on the same folder, each with its own store handle.
TEST_F(ClientAccountTest, TwoClientsOnOneKeyShareTheirFilesAndTheUser) {
  auto first = makeClient("shared-key");
  ASSERT_TRUE(registered(*first, "alice", "Alice"));
  auto second = makeClient("shared-key");
  // The second client was never registered: the user id can only come from what the first one
  // saved.
  EXPECT_EQ(second->currentUserId(), "alice");
  kivTransactionWithBlock(*first->dataStore(), [&] {
    KivUserModel::kivCreateOrUpdateInStore(*first->dataStore(), {{"userId", "zed"}});
  });
  // A handle may still show an older state of the store. Refreshing moves it to the latest commit,
  // without which the row written through the other client could be missed.
  second->dataStore()->refresh();
  EXPECT_NE(second->dataStore()->objectForPrimaryKey<KivUserModel>("zed"), nullptr);
}

TEST_F(ClientAccountTest, RegistrationSendsTheTrimmedNameAndTheDeviceAndReportsAnEmptyId) {
  auto client = makeClient("key");
  client->registerDeviceWithUserId("", "Nobody");
  // Checked without waiting: the empty id is reported through the delegate before the call
  // returns, and no user is set.
  EXPECT_EQ(errors_->codes, std::vector<int64_t>{800110});
  EXPECT_EQ(client->currentUserId(), std::nullopt);
  EXPECT_EQ(client->currentUser(), nullptr);

  // The same client registers normally after the rejected attempt, and spaces and the line break
  // around the name are to be cut off before sending.
  ASSERT_TRUE(registered(*client, "alice", "  Alice \n"));
  json device = service_->get("/control/device");
  // A single device also shows that the attempt with the empty id never reached the service as a
  // registration.
  ASSERT_EQ(device.size(), 1u);
  EXPECT_EQ(device[0]["body"]["displayName"], "Alice");
  EXPECT_EQ(device[0]["body"]["deviceInfo"]["kind"], "ios");
  EXPECT_EQ(device[0]["apiKey"], "key");
  EXPECT_EQ(client->currentUserId(), "alice");
}

TEST_F(ClientAccountTest, EveryReadOfTheCurrentUserAsksTheServiceAgain) {
  auto client = makeClient("key");
  ASSERT_TRUE(registered(*client, "alice", "Alice"));
  auto first = client->currentUser();
  auto second = client->currentUser();
  // Compares the pointers: each read builds a new live object, and each of those starts its own
  // request.
  EXPECT_NE(first, second);
  ASSERT_TRUE(waitFor([&] { return first->dataStatus() == KivDataStatus::fresh; }));
  // Two reads, two requests: neither registering nor connecting has added a user.get of its own by
  // then.
  ASSERT_TRUE(waitFor([&] { return received("user.get").size() == 2; }));
  EXPECT_EQ(first->objectAs<KivUser>()->displayName(), "Alice");
}

// Fills each place that holds user data (store rows, cached media, channels being read, queued
// requests), logs out offline, then registers someone else to see whether anything of the first
// user surfaces.
TEST_F(ClientAccountTest, LogoutEmptiesBothStoresAndDropsQueuedRequests) {
  auto client = makeClient("key");
  ASSERT_TRUE(registered(*client, "alice", "Alice"));
  // The first connection's inactive-channel sync has been answered, so that only the
  // request made below waits in the queue.
  ASSERT_TRUE(waitFor([&] {
    return !received("channel.getInactiveChannelIds").empty() &&
           client->coordinator()->queuedRequestCount() == 0;
  }));
  client->readingManager().startReadingChannel("c1");
  // The constructor arguments mean three bytes, each of value 7. Only the presence of the entry
  // matters later.
  client->cache()->setObject(std::make_shared<const std::vector<uint8_t>>(3, 7), "m1-large");
  kivTransactionWithBlock(*client->dataStore(), [&] {
    KivUserModel::kivCreateOrUpdateInStore(*client->dataStore(), {{"userId", "bob"}});
  });
  service_->post("/control/stop");
  // The client has to notice the lost connection first; a request made earlier could still be sent
  // instead of being queued.
  ASSERT_TRUE(waitFor([&] { return client->connectionStatus() != KivConnectionStatus::connected; }));
  Outcome queued;
  client->setRoles(std::vector<std::string>{"admin"}, queued.completion());
  EXPECT_EQ(client->coordinator()->queuedRequestCount(), 1u);

  client->unregisterDevice();
  // This and the four checks after it run without a wait, so the logout must have cleared all of
  // this by the time it returns.
  EXPECT_EQ(client->currentUserId(), std::nullopt);
  EXPECT_EQ(client->dataStore()->count<KivUserModel>(), 0u);
  EXPECT_EQ(client->coordinator()->queuedRequestCount(), 0u);
  EXPECT_EQ(client->connectionStatus(), KivConnectionStatus::notConnected);
  EXPECT_TRUE(client->readingManager().readingChannelIds().empty());
  // -1 means no reply yet, 0 that the entry is gone, 1 that it is still there. It is atomic so
  // that the test does not depend on the thread that calls back.
  std::atomic<int> cached{-1};  // the downloaded media went with the user
  client->cache()->objectForKey("m1-large", [&](CacheObject object) { cached = object ? 1 : 0; });
  ASSERT_TRUE(waitFor([&] { return cached != -1; }));
  EXPECT_EQ(cached, 0);

  service_->post("/control/start");
  ASSERT_TRUE(registered(*client, "bob", "Bob"));
  // The absence of something cannot be waited for, so the main queue runs for a while to give a
  // leftover request the chance to be sent and recorded.
  MainQueue::shared().runFor(milliseconds(100));
  // A request dropped by the logout is not reported as failed either: its completion is never
  // called.
  EXPECT_EQ(queued.calls, 0);
  EXPECT_TRUE(received("user.update").empty());
  EXPECT_TRUE(received("channel.startReadings").empty());  // the previous user's channels
}

// Every byte of the key folder's files: after a logout none may hold the user's data.
std::string folderBytes(const std::filesystem::path& folder) {
  std::string all;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    // Folders and special files have no content to search; the iterator still descends into
    // subfolders.
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return all;
}

// Deleted rows stay in freed pages and in the WAL unless logout clears them. The files
// are read right after the logout, with the handles still open: what a kill of the app at
// that moment would leave on disk.
TEST_F(ClientAccountTest, LogoutLeavesNothingOfTheUserInTheFolder) {
  auto client = makeClient("key");
  // An unusual id, so that finding it in the raw bytes can hardly be a coincidence.
  ASSERT_TRUE(registered(*client, "zq-user-7731", "Zq"));
  // Each round writes the same 300 ids, m0 to m299, with new text: in round 2, message m5 becomes
  // "private-text-2-5" and replaces "private-text-1-5". The store is a parameter so that both the
  // background handle and the main one can be used.
  auto writeRound = [](Store& store, int round) {
    kivTransactionWithBlock(store, [&] {
      for (int i = 0; i < 300; ++i) {
        KivMessageModel::kivCreateOrUpdateInStore(
            store,
            {{"messageId", "m" + std::to_string(i)},
             {"channelId", "c"},
             {"data",
              {{"text", "private-text-" + std::to_string(round) + "-" + std::to_string(i)}}}});
      }
    });
  };
  // The background writer's handle too, which stays open across the logout.
  std::atomic<bool> written{false};
  client->kivAsyncBackgroundStoreTransaction([&](Store* store) {
    if (store) writeRound(*store, 0);
    // Set even when no store was handed over, so the wait below ends in either case.
    written = true;
  });
  ASSERT_TRUE(waitFor([&] { return written.load(); }));
  for (int round = 1; round < 3; ++round) {  // rewritten rows leave their old text behind
    writeRound(*client->dataStore(), round);
  }
  const auto folder = home_ / "cache" / "com.kiv.sdk.key";
  // Shows that the search works on this folder. Without it, the checks after the logout would also
  // pass on a wrong path or on text stored in another form.
  ASSERT_NE(folderBytes(folder).find("private-text-"), std::string::npos);
  client->unregisterDevice();
  // Read once, so that both searches look at the same moment on disk.
  const std::string bytes = folderBytes(folder);
  EXPECT_EQ(bytes.find("private-text-"), std::string::npos);
  EXPECT_EQ(bytes.find("zq-user-7731"), std::string::npos);
  EXPECT_TRUE(errors_->codes.empty());
}

// Two folders of one key (two accounts on one machine, an app and a test) share the
// machine's credential storage: each keeps its own user's tokens.
TEST_F(ClientAccountTest, TwoFoldersOfOneKeyKeepTheirOwnTokens) {
  ASSERT_TRUE(registered(*makeClient("desk-key"), "alice", "Alice"));
  // Lets go of the first client before the cache path changes, so the next one with this key
  // starts from the other folder alone.
  clients_.clear();
  ::setenv("XDG_CACHE_HOME", (home_ / "other-cache").c_str(), 1);
  ASSERT_TRUE(registered(*makeClient("desk-key"), "bob", "Bob"));
  clients_.clear();

  ::setenv("XDG_CACHE_HOME", (home_ / "cache").c_str(), 1);
  auto again = makeClient("desk-key");
  // Checked before registering: the first folder still names its own user although bob was the
  // last to use this key.
  EXPECT_EQ(again->currentUserId(), "alice");
  ASSERT_TRUE(registered(*again, "alice", "Alice"));
  json history = service_->get("/control/connections")["history"];
  ASSERT_FALSE(history.empty());
  // The last connection must carry alice. Tokens filed under the key alone would have been
  // overwritten by bob's and would connect as him.
  EXPECT_EQ(history.back()["userId"], "alice");
  EXPECT_EQ(service_->get("/control/device").size(), 2u);  // alice again needed no registration
}

// What stands where a store file belongs and is not a regular file of the user is
// removed and the store started afresh, as for a damaged file: the factory gives a client.
TEST_F(ClientAccountTest, AnythingButTheUsersOwnFileInPlaceOfAStoreFileIsReplaced) {
  namespace fs = std::filesystem;
  auto elsewhere = makeClient("elsewhere");  // a store a link could point into
  // The one row in this store is the witness: it must not show up in the planted client's store,
  // and it must still be there at the end.
  kivTransactionWithBlock(*elsewhere->dataStore(), [&] {
    KivUserModel::kivCreateOrUpdateInStore(*elsewhere->dataStore(), {{"userId", "theirs"}});
  });
  const fs::path other = home_ / "cache" / "com.kiv.sdk.elsewhere";
  const struct {
    const char* kind;
    // Receives the full path at which a store file would be, and puts the obstacle exactly there.
    std::function<void(const fs::path&)> plant;
  } kinds[] = {
      {"folder", [](const fs::path& p) { fs::create_directories(p / "inside"); }},
      {"pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"link to another store",
       [&](const fs::path& p) { fs::create_symlink(other / p.filename(), p); }},
      {"dangling link", [&](const fs::path& p) { fs::create_symlink(home_ / "nowhere", p); }},
  };
  // With four kinds and five names the loops below make twenty rounds, each starting from an
  // emptied folder.
  const char* files[] = {"store.sqlite", "store.sqlite-wal", "store.sqlite-shm", "auth.sqlite",
                         "auth.sqlite-wal"};
  for (const auto& kind : kinds) {
    for (const char* file : files) {
      SCOPED_TRACE(std::string(kind.kind) + " as " + file);
      const fs::path folder = home_ / "cache" / "com.kiv.sdk.planted";
      fs::remove_all(folder);
      fs::create_directories(folder);
      kind.plant(folder / file);
      // Calls the factory directly and not makeClient, so that the client ends with its round and
      // is not kept by clients_ while the next round deletes the folder.
      auto client = KivClient::clientWithApiKey("planted");
      ASSERT_NE(client, nullptr);
      // A count of 1 would mean that the link had been followed and the other store opened in its
      // place.
      EXPECT_EQ(client->dataStore()->count<KivUserModel>(), 0u);
      // is_symlink looks at the entry itself, not at its target, so a link that was kept and
      // written through would be noticed.
      EXPECT_FALSE(fs::is_symlink(folder / file));
      // Opening a dangling link for creation would create its target; nothing may appear there.
      EXPECT_FALSE(fs::exists(home_ / "nowhere"));
    }
  }
  elsewhere->dataStore()->refresh();
  // The row survived every round: replacing a link removes the link and leaves the file it points
  // to.
  EXPECT_EQ(elsewhere->dataStore()->count<KivUserModel>(), 1u);
}

// A flag reply still waits for the background writer when the user logs out: it must
// not put the previous user's record back into the emptied store, nor report success.
TEST_F(ClientAccountTest, AWriteQueuedBeforeLogoutNeverReachesTheEmptiedStore) {
  auto client = makeClient("key");
  ASSERT_TRUE(registered(*client, "alice", "Alice"));
  kivTransactionWithBlock(*client->dataStore(), [&] {
    KivUserModel::kivCreateOrUpdateInStore(*client->dataStore(), {{"userId", "bob"}});
  });
  auto users = KivUserRepository::initWithClient(client);
  auto bob = std::dynamic_pointer_cast<KivUser>(users->userTransformer()(
      client->dataStore()->objectForPrimaryKey<KivUserModel>(StoreValue("bob"))));
  ASSERT_TRUE(bob);
  // The writer is busy until the logout has begun: the session's token goes early in it.
  auto session = client->coordinator()->session();
  // Without a token the loop below would end at once and the writer would no longer be busy when
  // the logout starts.
  ASSERT_TRUE(session->accessToken());
  client->kivAsyncBackgroundStoreTransaction([session](Store*) {
    // The limit keeps the writer from spinning forever, should the token never be cleared.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (session->accessToken() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
  });
  Outcome flagged;
  // Hands the flagger a successful reply directly, with no request to the service, so the write it
  // causes lines up behind the busy writer.
  KivUserFlagger::initWithClient(client, bob)
      ->flagCompletionBlockWithResult(
          json{{"userId", "bob"}, {"displayName", "Bob"}, {"flagCount", 1}}, std::nullopt,
          flagged.completion());

  // Clearing the token releases the writer while the logout is under way, which is the moment the
  // queued write gets its turn.
  client->unregisterDevice();
  // Once this has run, so has whatever the writer still did for the previous user, and
  // its completion, posted before this one.
  bool idle = false;
  client->kivAsyncBackgroundStoreTransaction(
      [&idle](Store*) { MainQueue::shared().async([&idle] { idle = true; }); });
  ASSERT_TRUE(waitFor([&] { return idle; }));
  EXPECT_EQ(client->dataStore()->count<KivUserModel>(), 0u);
  EXPECT_EQ(flagged.calls, 0);  // dropped, so never reported
}

// An answer the service holds back until after the logout belongs to the previous user:
// the request still completes, with 800110, and nothing is written for the next user.
TEST_F(ClientAccountTest, ARequestInFlightAtLogoutEndsWithAnErrorAndWritesNothing) {
  auto client = makeClient("key");
  auto users = KivUserRepository::initWithClient(client);
  // These are declared outside the table because its functions capture them by reference and the
  // final checks read them after the loop.
  std::shared_ptr<RecordingUserGetTransaction> lookUp;
  std::shared_ptr<RecordingUsersQueryTransaction> page;
  std::shared_ptr<KivObject> object;
  std::shared_ptr<KivCollection> list;
  Outcome flagged;
  // One row for each kind of operation, so that a single loop can take a live object, a live
  // collection and a plain call through the same logout.
  struct Case {
    const char* endpoint;
    std::function<void()> begin;
    std::function<std::optional<Error>()> ended;  // the error the operation was told, if any
  } cases[] = {
      {"user.get",
       [&] {
         lookUp = std::make_shared<RecordingUserGetTransaction>("bob");
         object = KivObject::initWithTransaction(lookUp, client, users->userTransformer());
       },
       [&] { return lookUp->errors.empty() ? std::nullopt : std::optional(lookUp->errors[0]); }},
      {"user.query",
       [&] {
         page = std::make_shared<RecordingUsersQueryTransaction>(std::nullopt,
                                                                 KivUserSortType::displayName);
         list = KivCollection::initWithTransaction(page, client, users->userTransformer());
       },
       [&] { return page->errors.empty() ? std::nullopt : std::optional(page->errors[0].second); }},
      {"user.flag",
       [&] {
         // Bob is looked up when the operation starts, not when the table is built: the loop
         // stores him anew in each round, after the previous logout has removed him.
         auto bob = std::dynamic_pointer_cast<KivUser>(users->userTransformer()(
             client->dataStore()->objectForPrimaryKey<KivUserModel>(StoreValue("bob"))));
         KivUserFlagger::initWithClient(client, bob)->flagWithCompletion(flagged.completion());
       },
       [&] { return flagged.calls ? flagged.error : std::nullopt; }},
  };
  service_->post("/control/users", {{"userId", "bob"}, {"displayName", "Bob"}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint);
    // Each round ends logged out, so each has to register again.
    ASSERT_TRUE(registered(*client, "alice", "Alice"));
    // Bob is stored as shown, so that the logout invalidates what the operation holds.
    kivTransactionWithBlock(*client->dataStore(), [&] {
      KivUserModel::kivCreateOrUpdateInStore(*client->dataStore(), {{"userId", "bob"}});
    });
    const size_t before = received(c.endpoint).size();
    // The delay must be set before the request is sent. It leaves a second in which the logout can
    // overtake the reply.
    service_->post("/control/script",
                   {{"endpoint", c.endpoint}, {"mode", "delay"}, {"delayMs", 1000}});
    c.begin();
    // One more recorded request means it has arrived at the service: from here on it is in flight
    // and no longer merely queued.
    ASSERT_TRUE(waitFor([&] { return received(c.endpoint).size() == before + 1; }));
    client->unregisterDevice();
    EXPECT_FALSE(c.ended());  // never inside the logout
    ASSERT_TRUE(waitFor([&] { return c.ended().has_value(); }));
    EXPECT_EQ(c.ended()->code, 800110);
    // The error may arrive before other work on the main queue; a late write has to have had its
    // chance before the rows are counted.
    ASSERT_TRUE(drainMainQueue());
    EXPECT_EQ(client->dataStore()->count<KivUserModel>(), 0u);
  }
  // Exactly one report each: neither the late reply nor a later round may end an operation a
  // second time.
  EXPECT_TRUE(lookUp->errors.size() == 1 && page->errors.size() == 1 && flagged.calls == 1);
  EXPECT_TRUE(page->pagesWritten.empty());
  EXPECT_FALSE(flagged.success);
  list.reset();
  object.reset();
}

TEST_F(ClientAccountTest, ProfileUpdatesKeepOneRequestPerOperationAndStoreOnlyAcceptedNames) {
  auto client = makeClient("key");
  Outcome none;
  // Called before anyone is registered, so the failure has to come through the completion, without
  // a connection.
  client->setDisplayName("Neo", none.completion());
  ASSERT_TRUE(waitFor([&] { return none.calls == 1; }));
  EXPECT_EQ(none.error->code, 800110);  // nobody registered

  ASSERT_TRUE(registered(*client, "alice", "Alice"));
  auto me = client->currentUser();
  ASSERT_TRUE(waitFor([&] { return me->dataStatus() == KivDataStatus::fresh; }));

  Outcome renamed;
  client->setDisplayName("  Neo \n", renamed.completion());
  ASSERT_TRUE(waitFor([&] { return renamed.calls == 1; }));
  EXPECT_TRUE(renamed.success);
  EXPECT_EQ(received("user.update").back()["items"][0]["displayName"], "Neo");
  // Read directly after the completion: the accepted name must already be stored and visible
  // through the live object when success is reported.
  EXPECT_EQ(me->objectAs<KivUser>()->displayName(), "Neo");

  service_->post("/control/script", {{"endpoint", "user.update"}, {"mode", "error"}, {"code", 403}});
  Outcome refused;
  client->setDisplayName("Trinity", refused.completion());
  ASSERT_TRUE(waitFor([&] { return refused.calls == 1; }));
  EXPECT_FALSE(refused.success);
  EXPECT_EQ(refused.error->code, 403);
  EXPECT_EQ(me->objectAs<KivUser>()->displayName(), "Neo");  // the refused name is not shown

  // Offline, a second call of one operation replaces the first.
  service_->post("/control/stop");
  ASSERT_TRUE(waitFor([&] { return client->connectionStatus() != KivConnectionStatus::connected; }));
  Outcome dropped, kept;
  client->setRoles(std::vector<std::string>{"first"}, dropped.completion());
  // The roles are still waiting to be sent, so the later call takes the place of the earlier one;
  // "first" never goes out and its completion is never called.
  client->setRoles(std::vector<std::string>{"second"}, kept.completion());
  // Taken while the service is stopped, so the difference afterwards counts only what the
  // reconnection sends.
  size_t updatesBefore = received("user.update").size();
  service_->post("/control/start");
  ASSERT_TRUE(waitFor([&] { return kept.calls == 1; }));
  EXPECT_TRUE(kept.success);
  EXPECT_EQ(dropped.calls, 0);
  json updates = received("user.update");
  ASSERT_EQ(updates.size(), updatesBefore + 1);
  EXPECT_EQ(updates.back()["items"][0]["roles"], (json{"second"}));
  EXPECT_EQ(me->objectAs<KivUser>()->roles(), std::vector<std::string>{"second"});
}

// Follows cachedIsFlagByMe through its three values: -1 for not flagged, 0 for unknown so that the
// service must be asked, and 1 for flagged.
TEST_F(ClientAccountTest, FlagsMadeOfflineGoOutOnConnectionAndTheOwnFlagIsCached) {
  service_->post("/control/users", {{"userId", "bob"}, {"displayName", "Bob"}});
  auto alice = makeClient("key");
  ASSERT_TRUE(registered(*alice, "alice", "Alice"));
  auto users = KivUserRepository::initWithClient(alice);
  auto bob = users->userForId("bob");
  ASSERT_TRUE(waitFor([&] { return bob->dataStatus() == KivDataStatus::fresh; }));
  auto view = bob->objectAs<KivUser>();
  EXPECT_EQ(view->cachedIsFlagByMe(), -1);  // nobody has flagged bob

  service_->post("/control/stop");
  ASSERT_TRUE(waitFor([&] { return alice->connectionStatus() != KivConnectionStatus::connected; }));
  auto flagger = KivUserFlagger::initWithClient(alice, view);
  Outcome flagged;
  flagger->flagWithCompletion(flagged.completion());
  MainQueue::shared().runFor(milliseconds(100));
  EXPECT_EQ(flagged.calls, 0);
  service_->post("/control/start");
  ASSERT_TRUE(waitFor([&] { return flagged.calls == 1; }));
  EXPECT_TRUE(flagged.success);
  // The new count may become visible later than the completion, hence a wait of its own.
  ASSERT_TRUE(waitFor([&] { return view->flagCount() == 1; }));
  EXPECT_EQ(view->cachedIsFlagByMe(), 0);  // a new filter: ask again

  std::optional<bool> answer;
  // The cache holds 0 here, so this call goes to the service and keeps the answer for the next
  // one.
  flagger->isFlagByMeWithCompletion([&](bool value) { answer = value; });
  ASSERT_TRUE(waitFor([&] { return answer.has_value(); }));
  EXPECT_TRUE(*answer);
  EXPECT_EQ(view->cachedIsFlagByMe(), 1);
  answer.reset();
  // Counted before the second question, to show that this one causes no further request.
  size_t asked = received("user.isFlagByMe").size();
  flagger->isFlagByMeWithCompletion([&](bool value) { answer = value; });
  EXPECT_EQ(answer, true);  // from the cache, within the call
  EXPECT_EQ(received("user.isFlagByMe").size(), asked);

  Outcome unflagged;
  flagger->unflagWithCompletion(unflagged.completion());
  ASSERT_TRUE(waitFor([&] { return unflagged.calls == 1 && view->flagCount() == 0; }));
  EXPECT_EQ(view->cachedIsFlagByMe(), -1);
  // The variable still holds true from before, so reading false proves that the callback ran
  // within the call, answered from the cached -1.
  flagger->isFlagByMeWithCompletion([&](bool value) { answer = value; });
  EXPECT_EQ(answer, false);
}

// Echoes a restart left syncing can never be answered: the store's opening marks them
// failed, and once connected one look-up settles them by what the service holds: the
// message it has becomes synced with its copy, the other stays failed.
TEST_F(ClientAccountTest, EchoesLeftSyncingByARestartAreFailedThenSettled) {
  service_->post("/control/channels",
                 {{"channelId", "c"}, {"type", "standard"}, {"members", {"alice"}}});
  // The service knows only "held"; "lost" will exist nowhere but in the local store.
  service_->post(
      "/control/messages",
      {{"messages", {{{"channelId", "c"}, {"userId", "alice"}, {"messageId", "held"}}}}});
  {
    // Prepares the store file by itself, at the path the client will open. The enclosing block
    // ends before the client is made, which releases this handle first.
    auto store = KivClient::initializeStoreAtURL(
        KivClient::clientDirectoryWithApiKey("restart") + "/store." + Store::fileExtension(),
        KivClient::dataStoreClasses());
    ASSERT_TRUE(store);
    kivTransactionWithBlock(*store, [&] {
      // The two rows differ only in their id, so a different fate can only come from the service's
      // answer.
      for (const char* id : {"held", "lost"}) {
        store->createOrUpdate<KivMessageModel>({{"messageId", id},
                                                {"channelId", "c"},
                                                {"userId", "alice"},
                                                {"syncState", 2},
                                                {"channelSegment", -1}},
                                               StoreUpdatePolicy::all);
      }
    });
  }
  auto client = makeClient("restart");
  ASSERT_TRUE(client);
  auto state = [&](const char* id) {
    auto stored = client->dataStore()->objectForPrimaryKey<KivMessageModel>(StoreValue(id));
    // A missing row gives default_, which none of the checks below accept, so a lost message fails
    // the test instead of crashing it.
    return stored ? stored->syncState() : KivSyncState::default_;
  };
  // Nobody is registered yet, so opening the store alone has changed the state.
  EXPECT_EQ(state("held"), KivSyncState::failed);
  EXPECT_EQ(state("lost"), KivSyncState::failed);

  ASSERT_TRUE(registered(*client, "alice", "Alice"));
  ASSERT_TRUE(waitFor([&] { return state("held") == KivSyncState::synced; }));
  ASSERT_TRUE(drainMainQueue());
  // Checked after "held" has been settled and the queue drained, when the same answer has also had
  // its effect on this message.
  EXPECT_EQ(state("lost"), KivSyncState::failed);
  // The row was stored with segment -1; 1 shows that the service's copy was taken over and not
  // just the state changed.
  EXPECT_EQ(client->dataStore()
                ->objectForPrimaryKey<KivMessageModel>(StoreValue("held"))
                ->channelSegment(),
            1);
  auto lookUps = received("message.get");
  // One request must carry both ids. Their order is not part of the rule, so they are sorted
  // before the comparison.
  ASSERT_EQ(lookUps.size(), 1u);
  auto asked = lookUps[0]["items"][0]["messageIds"].get<std::vector<std::string>>();
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(asked, (std::vector<std::string>{"held", "lost"}));
}

}  // namespace
}  // namespace kiv::testing
