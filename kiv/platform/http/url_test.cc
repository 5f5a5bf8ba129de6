/*
 * Pins down how URLs are resolved, joined, built and compared, mostly as tables of inputs with the
 * exact text expected or none for a refusal. One test passes the output of endpointPath on to
 * serviceURL, which ties the builder's encoding to the checker's rules.
 */
#include "kiv/platform/http/url.h"

#include <gtest/gtest.h>

namespace kiv {
namespace {

TEST(UrlTest, ResolvesReferencesAgainstTheBase) {
  // "y?z=1" replaces what follows the last slash of "/dir/x" and gives "/dir/y?z=1". An absolute
  // reference replaces the base altogether, host included, which the service URLs below must
  // refuse.
  struct Case {
    std::string base, reference;
    std::optional<std::string> expected;
  } cases[] = {
      {"https://api.example", "/v1/device", "https://api.example/v1/device"},
      {"https://h:8443/base/path", "/api/v1/messages/m%201/images?size=small",
       "https://h:8443/api/v1/messages/m%201/images?size=small"},
      {"http://127.0.0.1:5/dir/x", "y?z=1", "http://127.0.0.1:5/dir/y?z=1"},
      {"https://h/a", "https://other/b", "https://other/b"},
      {"not a url", "/v1/device", std::nullopt},
      {"https://h", "/with space", "https://h/with%20space"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolveURL(c.base, c.reference), c.expected) << c.base << " + " << c.reference;
  }
}

// The user's token goes with every media transfer: an endpoint may never name another
// host or climb out of the base URL's path.
TEST(UrlTest, ServiceURLsStayOnTheBaseURLsOriginAndPath) {
  // The accepted rows mark the limits of the checks: "%2F" decodes to a slash and not to dots, "@"
  // and ":" are harmless once a path has begun, dots in a query are not segments, and "..." is an
  // ordinary name. Of the refused bases, the ftp one can be parsed but has no http origin.
  struct Case {
    std::string base, endpoint;
    std::optional<std::string> expected;
  } cases[] = {
      {"https://api.example", "/api/v1/messages/m1/images?size=small",
       "https://api.example/api/v1/messages/m1/images?size=small"},
      {"https://api.example/", "/v1/x", "https://api.example/v1/x"},
      {"http://127.0.0.1:4000/prefix", "/api/v1/x", "http://127.0.0.1:4000/prefix/api/v1/x"},
      {"https://api.example", "/a/%2F/b@c:d", "https://api.example/a/%2F/b@c:d"},
      {"https://api.example", "/a?next=../../x", "https://api.example/a?next=../../x"},
      {"https://api.example", "/a/...", "https://api.example/a/..."},
      // Another host.
      {"https://api.example", "https://evil.example/x", std::nullopt},
      {"https://api.example", "//evil.example/x", std::nullopt},
      {"https://api.example", "@evil.example/x", std::nullopt},
      {"https://api.example", ":8443/x", std::nullopt},
      {"https://api.example", "evil/x", std::nullopt},
      {"https://api.example", "/\\evil.example/x", std::nullopt},
      {"https://api.example", "", std::nullopt},
      // Out of the path.
      {"https://api.example/prefix", "/../v1/device", std::nullopt},
      {"https://api.example", "/api/v1/messages/../../../v1/device", std::nullopt},
      {"https://api.example", "/api/./x", std::nullopt},
      {"https://api.example", "/api/..", std::nullopt},
      {"https://api.example", "/api/%2e%2e/x", std::nullopt},
      {"https://api.example", "/api/.%2E/x", std::nullopt},
      {"https://api.example", "/api/%2E/x", std::nullopt},
      // Text that would end or split the request.
      {"https://api.example", "/a b", std::nullopt},
      {"https://api.example", "/a\r\nX: y", std::nullopt},
      {"https://api.example", "/a#b", std::nullopt},
      // Bases that are no plain service URL.
      {"not a url", "/x", std::nullopt},
      {"ftp://api.example", "/x", std::nullopt},
      {"https://user:pw@api.example", "/x", std::nullopt},
      {"https://api.example?q=1", "/x", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(serviceURL(c.base, c.endpoint), c.expected) << c.base << " + " << c.endpoint;
  }
}

TEST(UrlTest, EndpointPathsEncodeEachIdAsOneSegment) {
  EXPECT_EQ(endpointPath({"api", "v1", "messages", "m1", "images"}, {{"size", "small"}}),
            "/api/v1/messages/m1/images?size=small");
  // The slashes, "?", "=" and "#" are encoded while the dots stay, so the whole id remains a
  // single segment.
  EXPECT_EQ(endpointPath({"api", "v1", "messages", "../../v1/device?x=1#y", "files"}),
            "/api/v1/messages/..%2F..%2Fv1%2Fdevice%3Fx%3D1%23y/files");
  // An id is taken as raw text: its "%2e" becomes "%252e" and does not turn into a dot on the
  // server's first decoding. The two UTF-8 bytes are encoded one by one.
  EXPECT_EQ(endpointPath({"m", "a b%2e\xc3\xa9"}), "/m/a%20b%252e%C3%A9");
  EXPECT_EQ(endpointPath({"m", "..."}), "/m/...");
  EXPECT_EQ(endpointPath({"q"}, {{"a&b", "c=d"}, {"e", "f"}}), "/q?a%26b=c%3Dd&e=f");
  for (std::string_view bad : {"", ".", ".."}) {
    EXPECT_EQ(endpointPath({"api", bad, "images"}), std::nullopt) << bad;
  }
  // What it builds is always a service URL.
  auto path = endpointPath({"api", "v1", "messages", "../..", "images"}, {{"size", "../x"}});
  // Stops the test on a refusal, because the next line dereferences the path.
  ASSERT_TRUE(path);
  // The id became "..%2F..", which decodes to "../..": neither "." nor "..", so the segment check
  // lets it through.
  EXPECT_TRUE(serviceURL("https://api.example", *path));
}

TEST(UrlTest, OriginsCompareSchemeHostAndPort) {
  // The path and query are dropped, the host is lower-cased and the https default port is filled
  // in.
  EXPECT_EQ(urlOrigin("https://API.Example/x?y"), "https://api.example:443");
  EXPECT_EQ(urlOrigin("http://api.example:80/"), "http://api.example:80");
  // An IPv6 host keeps its brackets, which separate its colons from the port's.
  EXPECT_EQ(urlOrigin("http://[::1]:9/"), "http://[::1]:9");
  EXPECT_EQ(urlOrigin("ftp://api.example/"), std::nullopt);
  EXPECT_EQ(urlOrigin("/relative"), std::nullopt);
}

}  // namespace
}  // namespace kiv
