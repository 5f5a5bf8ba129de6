#include "kiv/platform/socketio/socket_manager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kiv/platform/dispatch/main_queue.h"

namespace kiv {
namespace {

using nlohmann::json;

// A URL the manager cannot use fails like an unreachable service: asynchronously,
// with "connect_error", and then with a "reconnect_error" per attempt.
TEST(SocketManagerTest, UnusableURLFailsEveryAttempt) {
  SocketManagerOptions options;
  options.reconnectWait = std::chrono::milliseconds(10);
  SocketManager manager("not a url", options);
  std::vector<std::string> events;
  for (const char* name : {"connect_error", "reconnect_error"}) {
    manager.defaultSocket()->on(name, [&events, name](const json& items, const SocketAckEmitter&) {
      events.push_back(std::string(name) + ": " + items[0].get<std::string>());
    });
  }
  manager.connect();
  // The attempt fails on the socket thread, possibly before this line reads the status.
  EXPECT_NE(manager.status(), SocketIOStatus::notConnected);
  ASSERT_TRUE(
      MainQueue::shared().runUntil([&] { return events.size() >= 2; }, std::chrono::seconds(10)));
  EXPECT_EQ(events[0], "connect_error: invalid URL: the URL holds a control character or a space");
  EXPECT_EQ(events[1],
            "reconnect_error: invalid URL: the URL holds a control character or a space");
  manager.disconnect();
  EXPECT_EQ(manager.status(), SocketIOStatus::disconnected);
}

}  // namespace
}  // namespace kiv
