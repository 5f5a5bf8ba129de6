/*
 * Checks the endpoint built from a URL: one target with encoded parameters, a table of accepted
 * URLs and a table of refused ones with the exact reason for each. The function under test only
 * works on text, so the host names are not looked up and no server is needed.
 */
#include "kiv/platform/socketio/socket_url.h"

#include <gtest/gtest.h>

namespace kiv::socketio {
namespace {

// The nested braces become a JSON object because each inner pair starts with a string. Its members
// are kept sorted by key, so n comes before token in the target although it is given second. The é
// turns into two escapes, one for each of its UTF-8 bytes.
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
    // The path is given without slashes, so the target expected below also shows that both are
    // added.
    auto endpoint = socketEndpointForURL(c.url, "socket.io", nlohmann::json::object());
    ASSERT_TRUE(endpoint) << c.url;
    EXPECT_EQ(endpoint->tls, c.tls) << c.url;
    EXPECT_EQ(endpoint->host, c.host) << c.url;
    EXPECT_EQ(endpoint->port, c.port) << c.url;
    EXPECT_EQ(endpoint->hostHeader, c.hostHeader) << c.url;
    EXPECT_EQ(endpoint->target, "/socket.io/?EIO=3&transport=websocket") << c.url;
  }
}

// Host, port and path go into the Host header and the request line as they stand: a URL
// that could end or split them is refused, and the reason says which part is wrong.
TEST(SocketURLTest, RefusesURLsThatCouldSplitTheUpgradeRequest) {
  struct Case {
    std::string url;
    std::string path;
    std::string why;
  };
  // Reasons that several cases share. They are compared word for word, so a changed message must
  // be changed here too.
  const std::string space = "the URL holds a control character or a space";
  const std::string badPort = "the URL's port is not a number from 1 to 65535";
  const std::string badHost = "the URL's host holds a character a host name cannot have";
  const std::string badPath = "the socket path holds a character a path cannot have";
  const Case cases[] = {
      {"", "/socket.io/", "the URL has no scheme"},
      {"localhost", "/socket.io/", "the URL has no scheme"},
      {"ftp://h", "/socket.io/", "the URL's scheme is not http, https, ws or wss"},
      {"https://", "/socket.io/", "the URL has no host"},
      {"https://:80", "/socket.io/", "the URL has no host"},
      {"https://user@h", "/socket.io/", "the URL carries user information"},
      {"https://h\r\nX-Injected: 1", "/socket.io/", space},
      {"https://h\nx", "/socket.io/", space},
      {"https://h x", "/socket.io/", space},
      {"https://h\t", "/socket.io/", space},
      {std::string("https://h\0x", 11), "/socket.io/", space},
      {"https://h\x7f", "/socket.io/", space},
      {"https://h/a b", "/socket.io/", space},
      {"https://h", "/socket.io/ HTTP/1.1\r\nX: y", badPath},
      {"https://h", "/socket.io/?x=1", badPath},
      {"https://h", "/socket.io/#x", badPath},
      {"https://h", "/socket\"io/", badPath},
      {"https://h:", "/socket.io/", "the URL's port is empty"},
      {"https://[::1]:", "/socket.io/", "the URL's port is empty"},
      {"https://h:0", "/socket.io/", badPort},
      {"https://h:70000", "/socket.io/", badPort},
      {"https://h:123456", "/socket.io/", badPort},
      {"https://h:8x", "/socket.io/", badPort},
      {"https://h:+80", "/socket.io/", badPort},
      {"https://h:-1", "/socket.io/", badPort},
      {"https://h:1:2", "/socket.io/", badPort},
      {"https://::1:80", "/socket.io/", "the URL has no host"},
      {"https://[::1", "/socket.io/", "the URL's IPv6 host has no ']'"},
      {"https://[::1]x", "/socket.io/", "the URL's host is followed by other text"},
      {"https://[]", "/socket.io/", "the URL's IPv6 host is not an address"},
      {"https://[::1%25eth0]", "/socket.io/", "the URL's IPv6 host is not an address"},
      {"https://h\"x", "/socket.io/", badHost},
      {"https://h<x>", "/socket.io/", badHost},
      {"https://h\\x", "/socket.io/", badHost},
      {"https://h\xc3\xa9", "/socket.io/", badHost},
  };
  for (const auto& c : cases) {
    std::string why;
    // Null parameters do no harm here, as they are read only after the last check has passed.
    EXPECT_FALSE(socketEndpointForURL(c.url, c.path, nullptr, &why)) << c.url << " " << c.path;
    EXPECT_EQ(why, c.why) << c.url << " " << c.path;
  }
  // A port with leading zeros is still its number.
  auto padded = socketEndpointForURL("http://h:0080", "/socket.io/", nullptr);
  ASSERT_TRUE(padded);
  EXPECT_EQ(padded->port, "80");
  // The rebuilt port equals the default of http, so the header leaves it out just as for a URL
  // without a port.
  EXPECT_EQ(padded->hostHeader, "h");
}

}  // namespace
}  // namespace kiv::socketio
