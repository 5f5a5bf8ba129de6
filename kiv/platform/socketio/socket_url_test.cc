#include "kiv/platform/socketio/socket_url.h"

#include <gtest/gtest.h>

namespace kiv::socketio {
namespace {

TEST(SocketURLTest, BuildsTheUpgradeTargetWithEncodedParameters) {
  auto endpoint = socketEndpointForURL("https://api.example.test", "/socket.io/",
                                       {{"token", "a b&c=d/é"}, {"n", 3}});
  ASSERT_TRUE(endpoint);
  EXPECT_TRUE(endpoint->tls);
  EXPECT_EQ(endpoint->host, "api.example.test");
  EXPECT_EQ(endpoint->port, "443");
  EXPECT_EQ(endpoint->hostHeader, "api.example.test");
  EXPECT_EQ(endpoint->target,
            "/socket.io/?EIO=3&transport=websocket&n=3&token=a%20b%26c%3Dd%2F%C3%A9");
}

TEST(SocketURLTest, ReadsSchemesHostsAndPorts) {
  struct Case {
    std::string_view url;
    bool tls;
    std::string host, port, hostHeader;
  };
  const Case cases[] = {
      {"http://127.0.0.1:4000", false, "127.0.0.1", "4000", "127.0.0.1:4000"},
      {"HTTP://localhost", false, "localhost", "80", "localhost"},
      {"ws://localhost:80/ignored", false, "localhost", "80", "localhost"},
      {"wss://h:8443", true, "h", "8443", "h:8443"},
      {"https://[::1]:9000", true, "::1", "9000", "[::1]:9000"},
      {"https://[::1]", true, "::1", "443", "[::1]"},
  };
  for (const auto& c : cases) {
    auto endpoint = socketEndpointForURL(c.url, "socket.io", nlohmann::json::object());
    ASSERT_TRUE(endpoint) << c.url;
    EXPECT_EQ(endpoint->tls, c.tls) << c.url;
    EXPECT_EQ(endpoint->host, c.host) << c.url;
    EXPECT_EQ(endpoint->port, c.port) << c.url;
    EXPECT_EQ(endpoint->hostHeader, c.hostHeader) << c.url;
    EXPECT_EQ(endpoint->target, "/socket.io/?EIO=3&transport=websocket") << c.url;
  }
  for (std::string_view bad :
       {"", "localhost", "ftp://h", "https://", "https://:80", "https://h:", "https://h:0",
        "https://h:70000", "https://h:8x", "https://user@h", "https://[::1"}) {
    EXPECT_FALSE(socketEndpointForURL(bad, "/socket.io/", nullptr)) << bad;
  }
}

}  // namespace
}  // namespace kiv::socketio
