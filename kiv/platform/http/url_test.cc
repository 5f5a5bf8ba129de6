#include "kiv/platform/http/url.h"

#include <gtest/gtest.h>

namespace kiv {
namespace {

TEST(UrlTest, ResolvesReferencesAgainstTheBase) {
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

}  // namespace
}  // namespace kiv
