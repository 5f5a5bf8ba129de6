/*
 * Checks the session behaviour that needs neither a server nor a saved record: which socket error
 * payloads log the user out, the connection status, and calls made without a socket manager. It
 * also covers the endpoint's environment override and the session's notification centre. Sessions
 * are built on an in-memory credential store. Where order matters, the delegate and the logout
 * callback write to one shared log, so a comparison checks both what happened and in which order.
 */
#include "kiv/network/session/network_session.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <vector>

#include "kiv/client/error_code.h"
#include "kiv/network/session/config.h"
#include "kiv/platform/credentials/memory_credential_store.h"

namespace kiv {
namespace {

using nlohmann::json;

// Writes each error as its domain and code, such as "Kiv 400312". The log is borrowed and must
// outlive the delegate.
struct RecordingDelegate : AsyncErrorSender {
  std::vector<std::string>* log;
  explicit RecordingDelegate(std::vector<std::string>* log) : log(log) {}
  void sendAsyncError(const Error& error) override {
    log->push_back(error.domain + " " + std::to_string(error.code));
  }
};

std::shared_ptr<KivNetworkSession> makeSession() {
  // No auth store: the record lives in memory only.
  return KivNetworkSession::initWithApiKey("key", std::make_shared<KivConfig>(), nullptr,
                                           std::make_shared<MemoryCredentialStore>());
}

TEST(NetworkSessionTest, OnlyANumericSessionRejectedCodeReportsAndLogsOut) {
  struct Case {
    const char* payload;
    bool logsOut;
  };
  // The code must be a JSON number equal to 400312, so 400312.0 passes while the same digits in a
  // string do not. 1e300 fits no integer type and has to be turned down without being converted.
  const Case cases[] = {
      {R"({"code":400312})", true},
      {R"({"code":400312.0})", true},
      {R"({"code":400312,"message":"x"})", true},
      {R"({"code":"400312"})", false},
      {R"({"code":400313})", false},
      {R"({"code":true})", false},
      {R"({"code":null})", false},
      {R"({"code":1e300})", false},
      {R"({"error":400312})", false},
      {R"({})", false},
  };
  for (const auto& c : cases) {
    std::vector<std::string> log;
    auto session = makeSession();
    // Held in a local because the session does not keep its delegate alive; the next test relies
    // on that.
    auto delegate = std::make_shared<RecordingDelegate>(&log);
    session->setErrorDelegate(delegate);
    session->setUnregisterCallback([&] { log.push_back("logout"); });
    session->analyzeSocketErrorParameters(json::parse(c.payload));
    std::vector<std::string> expected;
    // The error is expected before the logout.
    if (c.logsOut) expected = {"Kiv 400312", "logout"};
    EXPECT_EQ(log, expected) << c.payload;
  }
}

TEST(NetworkSessionTest, WithoutDelegateErrorsAreDroppedAndTheLogoutStillRuns) {
  auto session = makeSession();
  bool loggedOut = false;
  session->setUnregisterCallback([&] { loggedOut = true; });
  {
    std::vector<std::string> log;
    auto gone = std::make_shared<RecordingDelegate>(&log);
    session->setErrorDelegate(gone);
  }
  // The only owner went out of scope above, so the session must see null and not a dangling
  // pointer.
  EXPECT_EQ(session->errorDelegate(), nullptr);
  session->analyzeSocketErrorParameters({{"code", 400312}});
  EXPECT_TRUE(loggedOut);
  // No callback set: nothing happens.
  session->setUnregisterCallback(nullptr);
  session->unregisterCallbackIfAvailable();
}

TEST(NetworkSessionTest, StatusWithoutManagerAndWhileAuthenticating) {
  auto session = makeSession();
  EXPECT_EQ(session->status(), KivConnectionStatus::notConnected);
  // With no manager, the authenticating flag alone moves the status between notConnected and
  // connecting.
  session->setIsAuthenticating(true);
  EXPECT_EQ(session->status(), KivConnectionStatus::connecting);
  session->setIsAuthenticating(false);
  EXPECT_EQ(session->status(), KivConnectionStatus::notConnected);
}

TEST(NetworkSessionTest, SocketCallWithoutManagerFailsAtOnceAndUnbindIsHarmless) {
  auto session = makeSession();
  std::optional<Error> error;
  bool called = false;
  session->sendRPCRequest("test.echo", json::array(),
                          [&](std::optional<json> items, std::optional<Error> e) {
                            called = true;
                            EXPECT_FALSE(items);
                            error = e;
                          });
  ASSERT_TRUE(called);  // on the calling thread, within the call
  EXPECT_EQ(error, kivErrorWithCode(KivErrorCode::noConnection));
  // A null completion must be accepted on the failing path too.
  session->sendRPCRequest("test.echo", json::array(), nullptr);
  session->unbind("anything");
  session->disconnect();
  EXPECT_EQ(session->manager(), nullptr);
}

TEST(KivConfigTest, FixedHttpsURLUnlessTheEnvironmentOverridesIt) {
  const char* saved = std::getenv("KIV_API_BASE_URL");
  // Copied because later changes to the environment may invalidate the pointer from getenv. The
  // variable belongs to the whole process, so the test puts it back at the end.
  std::string savedValue = saved ? saved : "";
  ::unsetenv("KIV_API_BASE_URL");
  KivConfig config;
  EXPECT_EQ(config.endpoint(), "https://api.kiv.chat");
  ::setenv("KIV_API_BASE_URL", "http://127.0.0.1:4567/", 1);
  // The same config object gives a new answer, so the variable is read on each call. The trailing
  // slash is dropped.
  EXPECT_EQ(config.endpoint(), "http://127.0.0.1:4567");
  ::setenv("KIV_API_BASE_URL", "", 1);
  // An empty variable counts as unset.
  EXPECT_EQ(config.endpoint(), "https://api.kiv.chat");
  if (saved) {
    ::setenv("KIV_API_BASE_URL", savedValue.c_str(), 1);
  } else {
    ::unsetenv("KIV_API_BASE_URL");
  }
}

TEST(SessionNotificationCenterTest, PostsReachObserversOfTheNameAndObjectInOrder) {
  SessionNotificationCenter center;
  int a = 0, b = 0;
  std::vector<int> order;
  center.addObserver("SocketCreated", &a, [&] { order.push_back(1); });
  center.addObserver("SocketCreated", &a, [&] { order.push_back(2); });
  center.addObserver("SocketCreated", &b, [&] { order.push_back(3); });
  center.addObserver("Other", &a, [&] { order.push_back(4); });
  // An observer that adds another one while being called does not deadlock.
  center.addObserver("SocketCreated", &a, [&] { center.addObserver("Later", &a, [] {}); });
  center.post("SocketCreated", &a);
  // 3 was added for another object and 4 under another name, so neither may run.
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

}  // namespace
}  // namespace kiv
