/*
 * Checks how a JSON request is built and how response headers are looked up, without any network
 * traffic.
 */
#include <gtest/gtest.h>

#include "kiv/platform/http/http_client.h"

namespace kiv {
namespace {

TEST(HttpRequestTest, JSONRequestSetsContentTypeAndCompactBody) {
  auto request =
      HttpRequest::makeJSON("POST", "https://h/v1/device", nlohmann::json{{"b", 1}, {"a", "x"}});
  ASSERT_TRUE(request);
  EXPECT_EQ(request->method, "POST");
  EXPECT_EQ(request->headers, (HttpHeaders{{"Content-Type", "application/json"}}));
  auto body = readWholeBody(*request->body);
  // The keys come out sorted, "a" before "b", because nlohmann::json keeps objects in an ordered
  // map.
  EXPECT_EQ(std::string(body.begin(), body.end()), R"({"a":"x","b":1})");

  auto empty = HttpRequest::makeJSON("DELETE", "https://h/x", std::nullopt);
  ASSERT_TRUE(empty);
  // Without a value the body stays null, yet the content type is still set.
  EXPECT_EQ(empty->body, nullptr);
  EXPECT_EQ(empty->headers.size(), 1u);

  // Text that is not UTF-8 cannot be serialised: no request instead of an exception.
  EXPECT_FALSE(HttpRequest::makeJSON("POST", "https://h/x", nlohmann::json{{"k", "\xFF"}}));
}

TEST(HttpRequestTest, ResponseHeaderLookupIgnoresCase) {
  HttpResponse response;
  response.headers = {{"Content-Type", "text/plain"}, {"X-A", "1"}, {"x-a", "2"}};
  EXPECT_EQ(response.header("content-type"), "text/plain");
  // "X-A" and "x-a" both match; the earlier one is returned.
  EXPECT_EQ(response.header("X-a"), "1");
  EXPECT_EQ(response.header("missing"), std::nullopt);
}

}  // namespace
}  // namespace kiv
