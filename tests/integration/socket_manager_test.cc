/*
 * Drives the Socket.IO manager against a local service and checks connecting, acknowledgements,
 * events, reconnection, shutdown, heartbeat and TLS. Most tests get a manager from makeManager()
 * or connected(), which hook the fixture's Recorder to its socket before connecting, so that the
 * order of client events can be checked from the first one. The service is steered over HTTP:
 * "/control" calls script answers, push events, inject raw frames or drop connections, and others
 * read back what it saw. Callbacks arrive on the main queue while waitFor() waits, so tests change
 * plain locals in them without locks. Heartbeat and TLS tests start their own service because they
 * need special options.
 */
#include "kiv/platform/socketio/socket_manager.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kiv/platform/dispatch/main_queue.h"
#include "tests/support/dev_service_fixture.h"
#include "tests/support/main_queue_wait.h"
#include "tests/support/test_ca.h"

namespace kiv::testing {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;

// Recorder listens to these names only; a client event missing here would go unnoticed by the
// order and count checks below.
const char* kClientEvents[] = {"statusChange", "connect",         "disconnect",
                               "error",        "connect_error",   "reconnect_error",
                               "reconnect",    "reconnectAttempt"};

// Records every client event of a socket, in the order delivered.
struct Recorder {
  struct Event {
    std::string name;
    json items;
  };
  std::vector<Event> events;

  // The handlers keep this Recorder's address, so it must not move while the socket can deliver.
  // Assigning a new Recorder to it in place is fine, and several sockets may feed the same one.
  void attach(SocketIOClient& socket) {
    for (const char* name : kClientEvents) {
      socket.on(name, [this, name](const json& items, const SocketAckEmitter&) {
        events.push_back({name, items});
      });
    }
  }
  int count(const std::string& name) const {
    int n = 0;
    for (const auto& e : events) n += e.name == name;
    return n;
  }
  // The numbers seen in these tests are 1 for disconnected, 2 for connecting and 3 for connected,
  // so a first connection gives 2, 3 and a reconnection adds 1, 2, 3.
  std::vector<int> statuses() const {
    std::vector<int> out;
    for (const auto& e : events) {
      if (e.name == "statusChange") out.push_back(e.items[0].get<int>());
    }
    return out;
  }
  // Gives null when no such event was recorded. The pointer leads into the events vector, so it
  // may dangle once another event is recorded.
  const Event* last(const std::string& name) const {
    for (auto it = events.rbegin(); it != events.rend(); ++it) {
      if (it->name == name) return &*it;
    }
    return nullptr;
  }
};

// How each TCP socket of this process connected to `port` sends small writes: "at once"
// (TCP_NODELAY) or "batched" (Nagle's algorithm), and whether it is left "corked".
std::vector<std::string> sendModesOfSocketsTo(int port) {
  // Walks the process's open descriptors and keeps those whose peer has the given port. Anything
  // that is not a connected socket fails getpeername() and is passed over. The result has one
  // entry for each matching connection, so a comparison with a single entry also checks that there
  // is just one.
  std::vector<std::string> found;
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return found;
  while (dirent* entry = ::readdir(dir)) {
    int fd = std::atoi(entry->d_name);
    // Skips the standard streams and the descriptor of the listing itself. The entries "." and
    // ".." are read by atoi() as 0 and drop out here too.
    if (fd <= 2 || fd == ::dirfd(dir)) continue;
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) continue;
    // Ports are stored in network byte order, and the peer may be IPv4 or IPv6. Other families
    // give -1, which matches no real port.
    int peerPort =
        peer.ss_family == AF_INET    ? ntohs(reinterpret_cast<sockaddr_in*>(&peer)->sin_port)
        : peer.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&peer)->sin6_port)
                                     : -1;
    if (peerPort != port) continue;
    int noDelay = 0, cork = 0;
    // The length is both input and output of these calls, so it is set again to the size of the
    // option before each one.
    length = sizeof noDelay;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, &length) != 0) continue;
    length = sizeof cork;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_CORK, &cork, &length) != 0) continue;
    found.push_back(std::string(noDelay ? "at once" : "batched") + (cork ? ", corked" : ""));
  }
  ::closedir(dir);
  return found;
}

class SocketManagerTest : public DevServiceFixture {
 protected:
  // The recorder is attached before the manager is handed out, so not even the first "connecting"
  // is missed. The short reconnect wait keeps the reconnection tests quick.
  std::unique_ptr<SocketManager> makeManager(const std::string& token, bool compress = true) {
    SocketManagerOptions options;
    options.connectParams = {{"token", token}};
    options.compress = compress;
    options.reconnectWait = milliseconds(100);
    auto manager = std::make_unique<SocketManager>(service_->apiBaseURL(), options);
    recorder_.attach(*manager->defaultSocket());
    return manager;
  }

  // A manager for a fresh user, connected.
  std::unique_ptr<SocketManager> connected(bool compress = true) {
    auto manager = makeManager(service_->mintToken("alice"), compress);
    // The recorder may already hold connects from another manager of the same test, so the wait is
    // for one more than before, not for the first.
    int connects = recorder_.count("connect");
    manager->connect();
    EXPECT_TRUE(waitFor([&] { return recorder_.count("connect") == connects + 1; }));
    return manager;
  }

  // The acknowledgement of one call, or null when the wait ran out.
  json call(SocketIOClient& socket, const std::string& name, json items, milliseconds timeout) {
    // A separate flag marks the end, so the wait does not depend on what the acknowledgement
    // contains. A time-out also counts as an answer: it arrives as ["NO ACK"].
    json answer;
    bool done = false;
    socket.emitWithAck(name, std::move(items), timeout, [&](const json& items) {
      answer = items;
      done = true;
    });
    EXPECT_TRUE(waitFor([&] { return done; }));
    return answer;
  }

  // A fixture member, so it outlives the managers, which are locals of the tests and whose
  // handlers write to it.
  Recorder recorder_;
};

TEST_F(SocketManagerTest, ConnectsWithItsParametersAndReportsStatusesInOrder) {
  auto manager = connected();
  EXPECT_EQ(recorder_.statuses(), (std::vector<int>{2, 3}));
  // "connect" comes after the change to status 3, so code that handles it already finds the socket
  // connected.
  ASSERT_EQ(recorder_.events.back().name, "connect");
  EXPECT_EQ(recorder_.events.back().items, json::array({"/"}));

  json connections = service_->get("/control/connections");
  EXPECT_EQ(connections["live"], 1);
  ASSERT_EQ(connections["history"].size(), 1u);
  EXPECT_EQ(connections["history"][0]["userId"], "alice");
  EXPECT_EQ(connections["history"][0]["deflate"], true);
  // The service lists the names of the query's parameters, not their values: the token travels
  // beside the protocol's own EIO and transport.
  EXPECT_EQ(connections["history"][0]["query"], json::parse(R"(["EIO","token","transport"])"));

  manager->disconnect();
  // The status changes within disconnect(), but the service learns of the close later, hence the
  // wait after it.
  EXPECT_EQ(manager->status(), SocketIOStatus::disconnected);
  EXPECT_TRUE(waitFor([&] { return service_->get("/control/connections")["live"] == 0; }));
}

TEST_F(SocketManagerTest, LogLinesNeverCarryTheToken) {
  std::string token = service_->mintToken("alice");
  SocketManagerOptions options;
  options.connectParams = {{"token", token}};
  options.log = true;
  options.reconnectWait = milliseconds(50);
  SocketManager manager(service_->apiBaseURL(), options);
  recorder_.attach(*manager.defaultSocket());
  ::testing::internal::CaptureStderr();
  manager.connect();
  // The result is kept in a flag, not asserted: an assertion would leave the test while stderr is
  // still captured. The check comes after the capture has ended.
  bool reconnected = waitFor([&] { return recorder_.count("connect") == 1; });
  // A forced reconnection brings the log lines of a loss and a second attempt under the same
  // check.
  service_->post("/control/drop", {{"hard", true}});
  reconnected = reconnected && waitFor([&] { return recorder_.count("connect") == 2; });
  manager.disconnect();
  std::string logged = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(reconnected);
  // Shows that logging was on; without it the two checks for absent text would pass on an empty
  // log.
  EXPECT_NE(logged.find("connected"), std::string::npos) << logged;
  EXPECT_EQ(logged.find(token), std::string::npos) << logged;
  EXPECT_EQ(logged.find("EIO="), std::string::npos) << logged;
}

TEST_F(SocketManagerTest, DeflateIsOfferedOnlyWhenCompressIsSet) {
  auto manager = connected(/*compress=*/false);
  EXPECT_EQ(service_->get("/control/connections")["history"][0]["deflate"], false);
  // Without compression the messages must still make the round trip.
  EXPECT_EQ(call(*manager->defaultSocket(), "test.echo", {{{"a", 1}}}, milliseconds(5000)),
            json::parse(R"([{"status":"success","data":{"a":1}}])"));
}

// A message written while the one before it is unacknowledged must not wait for that
// acknowledgement: after an emit the server answers nothing, Nagle's algorithm held the
// next call until the server's delayed acknowledgement, some 40 ms. A backlog is held
// back only while it drains: the socket is never left holding what was written.
TEST_F(SocketManagerTest, MessagesLeaveWithoutWaitingForTheOnesBefore) {
  auto manager = connected();
  auto& socket = *manager->defaultSocket();
  const int burst = 50;
  int answered = 0;
  for (int i = 0; i < burst; ++i) {
    // The service answers nothing to this one, so the call right behind it has an unacknowledged
    // write ahead of it, 50 times over.
    socket.emit("test.nothing", json::array({i}));
    socket.emitWithAck("test.echo", json::array({i}), milliseconds(5000),
                       [&answered](const json&) { ++answered; });
  }
  ASSERT_TRUE(waitFor([&] { return answered == burst; }));
  // Read after the backlog has drained: the one connection must have TCP_NODELAY on and must no
  // longer be corked.
  EXPECT_EQ(sendModesOfSocketsTo(service_->apiPort()), std::vector<std::string>{"at once"});
}

TEST_F(SocketManagerTest, AcknowledgementsArriveOrTimeOut) {
  auto manager = connected();
  auto& socket = *manager->defaultSocket();
  struct Case {
    json script;
    json expected;
  };
  // "success" and "error" come back wrapped in a status object, while "raw" items come back as
  // they are. A refusal by the service is therefore still an acknowledgement; only the last two
  // cases run into the 300 ms limit, and there the client makes up the answer itself.
  const Case cases[] = {
      {{{"mode", "success"}, {"data", {{"id", "c1"}}}},
       json::parse(R"([{"status":"success","data":{"id":"c1"}}])")},
      {{{"mode", "error"}, {"code", 400200}}, json::parse(R"([{"status":"error","code":400200}])")},
      {{{"mode", "raw"}, {"items", json::array({1, "two", nullptr})}},
       json::array({1, "two", nullptr})},
      {{{"mode", "noack"}}, json::array({"NO ACK"})},
      {{{"mode", "none"}}, json::array({"NO ACK"})},
  };
  for (const auto& c : cases) {
    json script = c.script;
    script["endpoint"] = "test.scripted";
    service_->post("/control/script", script);
    EXPECT_EQ(call(socket, "test.scripted", {{{"n", 1}}}, milliseconds(300)), c.expected)
        << c.script;
  }
  // The service saw each call with its one argument.
  json received = service_->get("/control/received?endpoint=test.scripted");
  // All five calls reached the service, including those that timed out, so a time-out does not
  // mean that the call was not sent.
  ASSERT_EQ(received.size(), std::size(cases));
  EXPECT_EQ(received[0]["items"], json::parse(R"([{"n":1}])"));
}

TEST_F(SocketManagerTest, LateAcknowledgementIsDroppedAfterTheTimeOut) {
  auto manager = connected();
  auto& socket = *manager->defaultSocket();
  // One script for each of the two calls below. The first call times out at 100 ms and its
  // acknowledgement leaves at about 300 ms. The second is sent after that time-out and answered
  // 400 ms later, at about 500 ms, so the late one has passed by then.
  service_->post("/control/script",
                 {{"endpoint", "test.echo"}, {"mode", "delay"}, {"delayMs", 300}});
  service_->post("/control/script",
                 {{"endpoint", "test.echo"}, {"mode", "delay"}, {"delayMs", 400}});
  std::vector<json> answers;
  socket.emitWithAck("test.echo", json::array({"late"}), milliseconds(100),
                     [&](const json& items) { answers.push_back(items); });
  ASSERT_TRUE(waitFor([&] { return answers.size() == 1; }));
  EXPECT_EQ(answers[0], json::array({"NO ACK"}));
  // Answered after the late acknowledgement, which travels the same connection first.
  EXPECT_EQ(call(socket, "test.echo", json::array({"x"}), milliseconds(5000))[0]["data"], "x");
  // A second entry would mean that the late acknowledgement reached a call that had already ended.
  EXPECT_EQ(answers.size(), 1u);
}

TEST_F(SocketManagerTest, EmitsFromManyThreadsEachGetTheirOwnAnswerOnTheMainQueue) {
  auto manager = connected();
  auto socket = manager->defaultSocket();
  constexpr int kThreads = 4, kCalls = 50;
  // Plain integers are enough because the callbacks run on the main queue, which offMain checks;
  // the emitting threads never touch them.
  int answered = 0, mismatched = 0, offMain = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        // Gives each call its own number: thread 0 sends 0 to 49 and thread 3 sends 150 to 199. An
        // answer handed to the wrong call therefore shows as a mismatch.
        int n = t * kCalls + i;
        socket->emitWithAck("test.echo", json::array({n}), milliseconds(10000),
                            [&, n](const json& items) {
                              offMain += !MainQueue::shared().isCurrent();
                              // An answer without "data" reads as -1, which no call sends, so it
                              // counts as a mismatch too.
                              mismatched += items[0].value("data", -1) != n;
                              ++answered;
                            });
      }
    });
  }
  // The main queue's thread blocks here, so an emit must not wait for the main queue, or the join
  // would never return.
  for (auto& thread : threads) thread.join();
  ASSERT_TRUE(waitFor([&] { return answered == kThreads * kCalls; }));
  EXPECT_EQ(mismatched, 0);
  EXPECT_EQ(offMain, 0);
}

TEST_F(SocketManagerTest, EmitWhileNotConnectedSendsNothingReportsAndStillTimesOut) {
  auto manager = makeManager(service_->mintToken("alice"));
  auto& socket = *manager->defaultSocket();
  // The manager was never told to connect, yet the call must still end, through its own time-out.
  EXPECT_EQ(call(socket, "test.echo", json::array({1}), milliseconds(100)),
            json::array({"NO ACK"}));
  ASSERT_EQ(recorder_.count("error"), 1);
  EXPECT_TRUE(recorder_.last("error")->items[0].is_string());
  socket.emit("test.echo", json::array({2}));
  EXPECT_TRUE(waitFor([&] { return recorder_.count("error") == 2; }));
  // Neither emit was kept for later or sent: each only reported an "error".
  EXPECT_EQ(service_->get("/control/received").size(), 0u);
}

TEST_F(SocketManagerTest, ServerEventsReachEveryHandlerUntilOff) {
  auto manager = connected();
  auto& socket = *manager->defaultSocket();
  std::vector<json> first, second;
  // Each handler's items are its own: the first takes them away, the second still
  // gets them whole.
  socket.on("message.didCreate",
            [&](json items, const SocketAckEmitter&) { first.push_back(std::move(items)); });
  socket.on("message.didCreate",
            [&](const json& items, const SocketAckEmitter&) { second.push_back(items); });
  service_->post("/control/push", {{"event", "message.didCreate"}, {"items", {{{"id", "m1"}}, 2}}});
  // An event pushed without items reaches its handlers as an empty array, not as null.
  service_->post("/control/push", {{"event", "message.didCreate"}});
  ASSERT_TRUE(waitFor([&] { return second.size() == 2; }));
  EXPECT_EQ(first, second);
  EXPECT_EQ(first[0], json::parse(R"([{"id":"m1"},2])"));
  EXPECT_EQ(first[1], json::array());

  // Removes both handlers of the name at once.
  socket.off("message.didCreate");
  std::vector<json> after;
  socket.on("other", [&](const json& items, const SocketAckEmitter&) { after.push_back(items); });
  service_->post("/control/push", {{"event", "message.didCreate"}});
  // This event follows the unhandled one on the same connection, so once it has arrived the other
  // has been dealt with, and the count below can be trusted to be final.
  service_->post("/control/push", {{"event", "other"}});
  ASSERT_TRUE(waitFor([&] { return after.size() == 1; }));
  EXPECT_EQ(first.size(), 2u);
}

// An acknowledgement that cannot be read still answers its call, at once and without
// items, instead of leaving it to wait out its time-out.
TEST_F(SocketManagerTest, AnUnreadableAcknowledgementEndsItsCallAtOnce) {
  auto manager = connected();
  auto& socket = *manager->defaultSocket();
  // In turn: a number too large for a double, broken JSON, an object and a string where an array
  // belongs, and nothing at all.
  const char* data[] = {R"([{"status":"success","data":{"n":1e999}}])", "[not json", "{}",
                        R"("text")", ""};
  // The loop index doubles as the acknowledgement id: ids count from 0 on this connection and each
  // round makes exactly one call. An extra emit in this test would shift them.
  for (size_t id = 0; id < std::size(data); ++id) {
    SCOPED_TRACE(data[id]);
    service_->post("/control/script", {{"endpoint", "test.silent"}, {"mode", "none"}});
    bool done = false;
    json answer;
    // The 60 s limit keeps the time-out out of play; it would also answer ["NO ACK"] and not the
    // empty array expected below.
    socket.emitWithAck("test.silent", json::array(), std::chrono::seconds(60),
                       [&](const json& items) {
                         answer = items;
                         done = true;
                       });
    // The frames must not go out before the call is registered, so the test first waits until the
    // service has received it. The second frame then carries its id: in the last round, where the
    // data is empty, it is just "434".
    ASSERT_TRUE(waitFor(
        [&] { return service_->get("/control/received?endpoint=test.silent").size() == id + 1; }));
    // Another namespace's acknowledgement of the same id is not this call's.
    service_->post(
        "/control/raw",
        {{"frames",
          {"43/other," + std::to_string(id) + data[id], "43" + std::to_string(id) + data[id]}}});
    ASSERT_TRUE(waitFor([&] { return done; }));
    EXPECT_EQ(answer, json::array());
  }
  EXPECT_EQ(socket.status(), SocketIOStatus::connected);
}

TEST_F(SocketManagerTest, MalformedPacketsAreDroppedWithoutHarm) {
  auto manager = connected();
  auto& socket = *manager->defaultSocket();
  std::vector<json> got;
  socket.on("ping.me", [&](const json& items, const SocketAckEmitter&) { got.push_back(items); });
  // Added after the real connection, so it can only run if a server event named "connect" is
  // mistaken for the client's own.
  socket.on("connect",
            [&](const json&, const SocketAckEmitter&) { got.push_back("fake connect"); });
  // Covers empty and unknown packets, events without a usable name, acknowledgements with no id or
  // an id nobody waits for, a binary event, a repeated open packet and an event for another
  // namespace. None may reach a handler or end the connection.
  service_->post("/control/raw",
                 {{"frames",
                   {"", "x", "9", "4", "4x", "42[not json", "42{}", "42[]", "42[7]", "43", "43[1]",
                    "4999999[]", "49", "451-[\"ping.me\",{\"_placeholder\":true,\"num\":0}]",
                    "42[\"connect\"]", "0{\"sid\":1}", "42/other,[\"ping.me\"]"}}});
  // The text would be a valid event, but it comes in a binary frame and must be ignored.
  service_->post("/control/raw", {{"frames", {"42[\"ping.me\"]"}}, {"binary", true}});
  // The one good event is sent last, so whatever the frames before it wrongly delivered would
  // already stand in the list.
  service_->post("/control/push", {{"event", "ping.me"}, {"items", {"ok"}}});
  ASSERT_TRUE(waitFor([&] { return !got.empty(); }));
  EXPECT_EQ(got, std::vector<json>{json::array({"ok"})});
  EXPECT_EQ(socket.status(), SocketIOStatus::connected);
  EXPECT_EQ(recorder_.count("disconnect"), 0);
  EXPECT_EQ(call(socket, "test.echo", json::array({"still"}), milliseconds(5000))[0]["data"],
            "still");
}

TEST_F(SocketManagerTest, ReconnectsAfterTheServiceDropsTheConnection) {
  auto manager = connected();
  // Once with each setting of the service's "hard" flag; both must lead to the same events and a
  // new connection.
  for (bool hard : {false, true}) {
    int connects = recorder_.count("connect");
    service_->post("/control/drop", {{"hard", hard}});
    ASSERT_TRUE(waitFor([&] { return recorder_.count("connect") == connects + 1; })) << hard;
    EXPECT_EQ(manager->status(), SocketIOStatus::connected);
  }
  EXPECT_EQ(recorder_.count("disconnect"), 2);
  EXPECT_EQ(recorder_.count("reconnect"), 2);
  EXPECT_GE(recorder_.count("reconnectAttempt"), 2);
  // The first connection gives 2, 3, and each of the two drops adds 1, 2, 3.
  EXPECT_EQ(recorder_.statuses(), (std::vector<int>{2, 3, 1, 2, 3, 1, 2, 3}));
  EXPECT_EQ(
      call(*manager->defaultSocket(), "test.echo", json::array({1}), milliseconds(5000))[0]["data"],
      1);
}

TEST_F(SocketManagerTest, FailedAttemptsReportAndReconnectionOutlastsARestart) {
  // Only the API side stops: the control calls still work, which is how the service is started
  // again below.
  service_->post("/control/stop");
  auto manager = makeManager(service_->mintToken("alice"));
  manager->connect();
  ASSERT_TRUE(waitFor([&] { return recorder_.count("reconnect_error") >= 2; }));
  // Only the first attempt reports "connect_error"; the retries after it report "reconnect_error".
  // The recorded order is connecting, disconnected, "connect_error".
  EXPECT_EQ(recorder_.count("connect_error"), 1);
  EXPECT_EQ(recorder_.events[1].name, "statusChange");  // connecting, then disconnected
  EXPECT_EQ(recorder_.events[2].name, "connect_error");
  service_->post("/control/start");
  ASSERT_TRUE(waitFor([&] { return manager->status() == SocketIOStatus::connected; }));

  // The same after a restart of a service the socket was connected to.
  int errors = recorder_.count("reconnect_error");
  // Failures after an established connection was lost are reconnection errors as well, so the
  // count of "connect_error" stays at 1 to the end.
  service_->post("/control/stop");
  ASSERT_TRUE(waitFor([&] { return recorder_.count("reconnect_error") > errors; }));
  service_->post("/control/start");
  ASSERT_TRUE(waitFor([&] { return manager->status() == SocketIOStatus::connected; }));
  EXPECT_EQ(recorder_.count("connect_error"), 1);
}

// A refusal of the namespace fails the attempt after "error" has told its payload, and
// the socket tries again, whatever the payload's kind; an accepted attempt then connects.
TEST_F(SocketManagerTest, RefusedAttemptsReportTheirPayloadAndAreRetried) {
  auto rejected = makeManager("not-issued");
  rejected->connect();
  ASSERT_TRUE(waitFor([&] { return recorder_.count("reconnect_error") >= 1; }));
  // Event 0 is the change to connecting. The payload comes next, before the status falls back, so
  // a handler learns the reason before it sees the failure.
  EXPECT_EQ(recorder_.events[1].name, "error");
  EXPECT_EQ(recorder_.events[1].items, json::parse(R"([{"code":400312}])"));
  EXPECT_EQ(recorder_.events[2].name, "statusChange");  // disconnected
  EXPECT_EQ(recorder_.events[3].name, "connect_error");
  EXPECT_GE(recorder_.count("error"), 2);  // the retry was refused as well
  // This manager is still retrying; it has to go before the recorder is reused, or its events
  // would spoil the exact counts below.
  rejected.reset();

  const json payloads[] = {"not authorized", {{"code", 400100}}, nullptr};
  for (const auto& payload : payloads) {
    SCOPED_TRACE(payload.dump());
    // Replaces the contents in place, so each payload is counted from zero.
    recorder_ = Recorder();
    // Two refusals, then acceptance: the first attempt ends in "connect_error", the second in
    // "reconnect_error" and the third connects, which gives the statuses 2, 1, 2, 1, 2, 3.
    service_->post("/control/refuse", {{"payload", payload}, {"times", 2}});
    auto manager = makeManager(service_->mintToken("alice"));
    manager->connect();
    ASSERT_TRUE(waitFor([&] { return recorder_.count("connect") == 1; }));
    EXPECT_EQ(recorder_.count("connect_error"), 1);
    EXPECT_EQ(recorder_.count("reconnect_error"), 1);
    EXPECT_EQ(recorder_.count("error"), 2);
    // For a null payload only the number of "error" events is checked, not their items.
    if (!payload.is_null()) {
      EXPECT_EQ(recorder_.last("error")->items, json::array({payload}));
    }
    EXPECT_EQ(recorder_.statuses(), (std::vector<int>{2, 1, 2, 1, 2, 3}));
  }
}

// An event's acknowledgement goes only to the connection the event came on: after a
// reconnection its id would answer another event of the new connection.
TEST_F(SocketManagerTest, AnAcknowledgementAfterAReconnectionIsNotSent) {
  auto manager = connected();
  // Keeps copies of the emitters beyond their handlers, so that the first can be used after its
  // connection is gone.
  std::vector<SocketAckEmitter> asked;
  manager->defaultSocket()->on(
      "question", [&](const json&, const SocketAckEmitter& ack) { asked.push_back(ack); });
  service_->post("/control/push", {{"event", "question"}, {"items", {1}}, {"ack", true}});
  ASSERT_TRUE(waitFor([&] { return asked.size() == 1; }));
  service_->post("/control/drop", {{"hard", true}});
  ASSERT_TRUE(waitFor([&] { return recorder_.count("connect") == 2; }));
  service_->post("/control/push", {{"event", "question"}, {"items", {2}}, {"ack", true}});
  ASSERT_TRUE(waitFor([&] { return asked.size() == 2; }));
  // Still true after the drop: it does not tell whether the acknowledgement can still be
  // delivered.
  ASSERT_TRUE(asked[0].expected());

  // The stale answer goes first, so if it were sent it would reach the service ahead of the fresh
  // one.
  asked[0].with(json::array({"stale"}));
  asked[1].with(json::array({"fresh"}));
  ASSERT_TRUE(waitFor([&] { return !service_->get("/control/acks").empty(); }));
  // Leaves time for a stray second acknowledgement to arrive before the count is taken.
  MainQueue::shared().runFor(milliseconds(100));
  json acks = service_->get("/control/acks");
  ASSERT_EQ(acks.size(), 1u) << acks;
  // Connections are numbered from 0, so 1 is the one made after the drop.
  EXPECT_EQ(acks[0]["connection"], 1);  // the second connection's own event only
  EXPECT_TRUE(acks[0]["packet"].get<std::string>().ends_with(R"(["fresh"])")) << acks;
}

TEST_F(SocketManagerTest, NoCallbackRunsAfterDisconnectOrDestruction) {
  // A second, untouched manager shows when the service's later events have gone out, so the test
  // need not guess how long to wait for calls that must not come.
  auto witness = connected();
  bool witnessed = false;
  witness->defaultSocket()->on("tick",
                               [&](const json&, const SocketAckEmitter&) { witnessed = true; });

  // The handlers add this flag to lateCalls, so calls before the stop add 0 and calls after it add
  // 1.
  bool stopped = false;
  int lateCalls = 0;
  for (bool destroy : {false, true}) {
    auto manager = makeManager(service_->mintToken("alice"));
    // Held separately, so the socket outlives its manager and can be used after the destruction
    // below.
    auto socket = manager->defaultSocket();
    manager->connect();
    ASSERT_TRUE(waitFor([&] { return manager->status() == SocketIOStatus::connected; }));
    socket->on("tick", [&](const json&, const SocketAckEmitter&) { lateCalls += stopped; });
    for (const char* name : kClientEvents) {
      socket->on(name, [&](const json&, const SocketAckEmitter&) { lateCalls += stopped; });
    }
    // Answers and events in flight while the manager goes away.
    for (int i = 0; i < 50; ++i) {
      socket->emitWithAck("test.echo", json::array({i}), milliseconds(200),
                          [&](const json&) { lateCalls += stopped; });
    }
    service_->post("/control/push", {{"event", "tick"}});
    // Set before the manager goes, so a callback run from within disconnect() or the destructor
    // would count as late too.
    stopped = true;
    if (destroy) {
      manager.reset();
      EXPECT_EQ(socket->status(), SocketIOStatus::notConnected);
      socket->emit("tick", json::array());  // inert, harmless
    } else {
      manager->disconnect();
    }
    // The witness saw a later push, and its own time-out comes after the dropped ones'.
    witnessed = false;
    service_->post("/control/push", {{"event", "tick"}});
    ASSERT_TRUE(waitFor([&] { return witnessed; }));
    service_->post("/control/script", {{"endpoint", "test.silent"}, {"mode", "none"}});
    // This 300 ms time-out starts after the 200 ms ones of the stopped manager, so by its end all
    // of those would have fired.
    EXPECT_EQ(call(*witness->defaultSocket(), "test.silent", json::array(), milliseconds(300)),
              json::array({"NO ACK"}));
    EXPECT_EQ(lateCalls, 0) << destroy;
    // Must be cleared before the next round, whose new manager reports its connection events
    // through handlers that add this flag.
    stopped = false;
  }
}

// connect() and disconnect() may be called from any thread. Whichever of a pair ran last,
// the manager must not be left "connecting" with nothing under way: a connect() after
// the pair must end connected.
TEST_F(SocketManagerTest, ConnectAndDisconnectAtOnceFromTwoThreadsNeverLeaveItConnecting) {
  auto manager = makeManager(service_->mintToken("alice"));
  // The outcome depends on how the two threads interleave, so one pair proves little; many
  // repetitions make a rare order likely to turn up.
  constexpr int kPairs = 1000;
  for (int i = 0; i < kPairs; ++i) {
    std::atomic<int> arrived{0};
    // Each thread counts itself in and spins until both are there, so the two calls start as close
    // together as possible.
    auto together = [&] {
      ++arrived;
      while (arrived.load() < 2) {
      }
    };
    std::thread connecting([&] {
      together();
      manager->connect();
    });
    std::thread disconnecting([&] {
      together();
      manager->disconnect();
    });
    connecting.join();
    disconnecting.join();
    // Both threads have finished, so this call alone decides the result. If the pair had left the
    // status at connecting with no attempt running, this connect() could find nothing to do and
    // the wait would run out.
    manager->connect();
    ASSERT_TRUE(
        waitFor([&] { return manager->status() == SocketIOStatus::connected; }, milliseconds(5000)))
        << "pair " << i << " left the status at " << static_cast<int>(manager->status());
    // Brings the manager back to disconnected, so that the next pair starts from the same state.
    manager->disconnect();
  }
}

// Not based on the service fixture: the test needs a service with its own ping interval and
// time-out.
class SocketHeartbeatTest : public ::testing::Test {};

TEST_F(SocketHeartbeatTest, PingsAtTheServersIntervalAndTreatsAMissingPongAsALoss) {
  DevService::Options options;
  // The client takes both values from the service. At 100 ms three pings are due after about 300
  // ms, and a missing pong counts as a loss after a further 300 ms.
  options.pingIntervalMs = 100;
  options.pingTimeoutMs = 300;
  auto service = DevService::start(options);
  ASSERT_NE(service, nullptr);
  SocketManagerOptions managerOptions;
  managerOptions.connectParams = {{"token", service->mintToken("bob")}};
  managerOptions.reconnectWait = milliseconds(50);
  SocketManager manager(service->apiBaseURL(), managerOptions);
  Recorder recorder;
  recorder.attach(*manager.defaultSocket());
  manager.connect();
  ASSERT_TRUE(waitFor([&] { return manager.status() == SocketIOStatus::connected; }));
  // With the default interval of 25 s no ping could arrive this soon.
  ASSERT_TRUE(waitFor(
      [&] { return service->get("/control/connections")["history"][0]["pings"].get<int>() >= 3; }));

  // The connection stays open and only the pongs stop, so the loss can be noticed by the client's
  // own timer alone.
  service->post("/control/mute-pongs");
  ASSERT_TRUE(waitFor([&] { return recorder.count("disconnect") == 1; }));
  EXPECT_EQ(recorder.last("disconnect")->items, json::array({"ping timeout"}));
  ASSERT_TRUE(waitFor([&] { return recorder.count("connect") == 2; }));
}

// Starts its own service too, with a certificate signed by a CA made for the test.
class SecureSocketTest : public ::testing::Test {};

TEST_F(SecureSocketTest, VerifiesTheServerCertificateAndItsHostName) {
  auto ca = TestCA::make();
  ASSERT_NE(ca, nullptr) << "openssl failed";
  auto service = DevService::start(ca->serviceOptions());
  ASSERT_NE(service, nullptr);
  std::string token = service->mintToken("carol");
  std::string port = std::to_string(service->apiPort());

  struct Case {
    std::string url;
    bool trustTestCA;
    bool connects;
  };
  // The second and third rows each change one thing from the first: the trust in the CA, then the
  // host name. A refusal therefore points to the check that caused it.
  const Case cases[] = {
      {"https://localhost:" + port, true, true},
      {"https://localhost:" + port, false, false},  // not signed by a system CA
      {"https://127.0.0.1:" + port, true, false},   // the certificate names localhost only
  };
  for (const auto& c : cases) {
    SocketManagerOptions managerOptions;
    managerOptions.connectParams = {{"token", token}};
    managerOptions.compress = true;
    // With a single attempt each manager reports either "connect" or "connect_error" once, so the
    // counts are final as soon as one of them appears.
    managerOptions.reconnects = false;
    if (c.trustTestCA) managerOptions.extraCAFile = ca->caCertPath();
    SocketManager manager(c.url, managerOptions);
    Recorder recorder;
    recorder.attach(*manager.defaultSocket());
    manager.connect();
    ASSERT_TRUE(
        waitFor([&] { return recorder.count("connect") + recorder.count("connect_error") > 0; }));
    EXPECT_EQ(recorder.count("connect"), c.connects ? 1 : 0) << c.url << " " << c.trustTestCA;
    if (!c.connects) continue;
    json answer;
    manager.defaultSocket()->emitWithAck("test.echo", json::array({"secure"}), milliseconds(5000),
                                         [&](const json& items) { answer = items; });
    ASSERT_TRUE(waitFor([&] { return !answer.is_null(); }));
    EXPECT_EQ(answer[0]["data"], "secure");
    // Only the first row gets this far, so entry 0 of the history is its connection.
    EXPECT_EQ(service->get("/control/connections")["history"][0]["deflate"], true);
    // TLS must not change how messages leave: they still go out at once and nothing stays corked.
    EXPECT_EQ(sendModesOfSocketsTo(service->apiPort()), std::vector<std::string>{"at once"});
  }
}

}  // namespace
}  // namespace kiv::testing
