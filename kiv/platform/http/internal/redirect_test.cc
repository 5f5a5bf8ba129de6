/*
 * Runs redirectStep over a table of redirects and compares each result field by field with the
 * step its row expects. An expected nullopt means that the redirect answer itself stands, while
 * kRefused means that the request must fail. Rows share no state, so new ones can go anywhere in
 * the table.
 */
#include "kiv/platform/http/internal/redirect.h"

#include <gtest/gtest.h>

namespace kiv::http_internal {
namespace {

TEST(RedirectTest, FollowsOnlyWhatKeepsCredentialsAndBodiesOnTheirOrigin) {
  // Origins carry an explicit default port and lower-case host, so the row targeting A.TEST:443
  // stays on this one, while port 8443 leaves it. The expected url still keeps the target's own
  // spelling.
  const std::string a = "https://a.test/v1/device";
  // A refusal sets nothing but refused: url and method stay empty and crossesOrigin stays false,
  // although the origins do differ.
  const RedirectStep kRefused{"", "", false, false, true};
  struct Case {
    std::string from, method;
    bool hasBody;
    long status;
    std::string target;
    // The two flags written in the rows are keepsBody, then crossesOrigin; refused is left at its
    // default of false.
    std::optional<RedirectStep> step;
  } cases[] = {
      // Same origin: the method and the body as the status says.
      {a, "POST", true, 307, "https://a.test/v2",
       RedirectStep{"https://a.test/v2", "POST", true, false}},
      {a, "POST", true, 308, "https://A.TEST:443/v2",
       RedirectStep{"https://A.TEST:443/v2", "POST", true, false}},
      {a, "DELETE", true, 307, "https://a.test/v2",
       RedirectStep{"https://a.test/v2", "DELETE", true, false}},
      {a, "POST", true, 302, "https://a.test/v2",
       RedirectStep{"https://a.test/v2", "GET", false, false}},
      {a, "POST", true, 301, "https://a.test/v2",
       RedirectStep{"https://a.test/v2", "GET", false, false}},
      {a, "POST", true, 303, "https://a.test/v2",
       RedirectStep{"https://a.test/v2", "GET", false, false}},
      {a, "PUT", true, 303, "https://a.test/v2",
       RedirectStep{"https://a.test/v2", "GET", false, false}},
      {a, "HEAD", false, 303, "https://a.test/v2",
       RedirectStep{"https://a.test/v2", "HEAD", false, false}},
      {a, "GET", false, 302, "https://a.test/v2",
       RedirectStep{"https://a.test/v2", "GET", false, false}},
      // Another origin (host, port or scheme): a GET is followed without credentials; a
      // request that sends something fails, whether it would keep its body or become a GET.
      {a, "GET", false, 302, "https://b.test/x",
       RedirectStep{"https://b.test/x", "GET", false, true}},
      {a, "GET", false, 302, "https://a.test:8443/x",
       RedirectStep{"https://a.test:8443/x", "GET", false, true}},
      {a, "POST", true, 301, "https://b.test/x", kRefused},
      {a, "POST", true, 302, "https://b.test/x", kRefused},
      {a, "POST", true, 303, "https://b.test/x", kRefused},
      {a, "POST", true, 303, "https://a.test:8443/x", kRefused},
      {a, "POST", true, 307, "https://b.test/x", kRefused},
      {a, "POST", true, 308, "https://b.test/x", kRefused},
      {a, "POST", true, 302, "http://a.test/v1/device", kRefused},
      {a, "DELETE", false, 302, "https://b.test/x", kRefused},
      {"http://a.test/x", "POST", true, 307, "https://a.test/x", kRefused},
      {"http://a.test/x", "GET", false, 301, "https://a.test/x",
       RedirectStep{"https://a.test/x", "GET", false, true}},
      // Never from https to http, nor to other schemes.
      {a, "GET", false, 302, "http://a.test/v1/device", std::nullopt},
      {a, "GET", false, 302, "http://b.test/", std::nullopt},
      {"http://a.test/", "GET", false, 302, "ftp://a.test/", std::nullopt},
      {"http://a.test/", "GET", false, 302, "file:///etc/passwd", std::nullopt},
      // Not redirects, or nowhere to go.
      {a, "GET", false, 200, "https://a.test/v2", std::nullopt},
      {a, "GET", false, 300, "https://a.test/v2", std::nullopt},
      {a, "GET", false, 304, "https://a.test/v2", std::nullopt},
      {a, "GET", false, 302, "", std::nullopt},
  };
  for (const auto& c : cases) {
    auto step = redirectStep(c.from, c.method, c.hasBody, c.status, c.target);
    // Names the row in failure messages; it must precede the checks, as it covers only failures
    // raised after it in this scope.
    SCOPED_TRACE(c.method + " " + c.from + " " + std::to_string(c.status) + " " + c.target);
    // A mismatch ends the whole test, because the field checks below dereference both optionals; a
    // failed EXPECT lets the remaining rows run.
    ASSERT_EQ(step.has_value(), c.step.has_value());
    // Both are none at this point, so the row has passed.
    if (!step) continue;
    EXPECT_EQ(step->url, c.step->url);
    EXPECT_EQ(step->method, c.step->method);
    EXPECT_EQ(step->keepsBody, c.step->keepsBody);
    EXPECT_EQ(step->crossesOrigin, c.step->crossesOrigin);
    EXPECT_EQ(step->refused, c.step->refused);
  }
}

}  // namespace
}  // namespace kiv::http_internal
