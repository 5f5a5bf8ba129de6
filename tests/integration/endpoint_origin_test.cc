// Requests carry the user's token and the API key: what they are sent to must stay on
// the service's origin, whatever endpoint or redirect the service (or an id it sent)
// names. A second development service plays the other origin.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kiv/client/error_code.h"
#include "kiv/network/session/network_session.h"
#include "kiv/platform/http/http_client.h"
#include "kiv/platform/http/url.h"
#include "kiv/platform/http/url_error.h"
#include "tests/support/dev_service_fixture.h"
#include "tests/support/http_test_support.h"
#include "tests/support/main_queue_wait.h"
#include "tests/support/session_support.h"
#include "tests/support/test_ca.h"

namespace kiv::testing {
namespace {

using nlohmann::json;

class EndpointOriginTest : public DevServiceFixture {
 protected:
  static void SetUpTestSuite() {
    DevServiceFixture::SetUpTestSuite();
    other_ = DevService::startOrAbort().release();
  }
  static void TearDownTestSuite() {
    delete other_;
    other_ = nullptr;
    DevServiceFixture::TearDownTestSuite();
  }
  void SetUp() override {
    DevServiceFixture::SetUp();
    other_->reset();
  }

  static std::string otherHostAndPort() { return "127.0.0.1:" + std::to_string(other_->apiPort()); }
  // A path of `from` that redirects with `status` to `target`.
  static std::string redirect(const DevService& from, int status, const std::string& target) {
    return from.apiBaseURL() + "/redirect?status=" + std::to_string(status) +
           "&to=" + percentEncode(target);
  }
  static json landings(DevService& service) { return service.get("/control/landings"); }

  static inline DevService* other_ = nullptr;
};

TEST_F(EndpointOriginTest, MediaEndpointsThatLeaveTheServiceSendNothing) {
  SessionParts parts;
  auto session = parts.makeServiceSession(*service_);
  storeSignedInUser(*session, *service_, "alice");
  const std::string endpoints[] = {
      other_->apiBaseURL() + "/landing/absolute",
      "//" + otherHostAndPort() + "/landing/scheme-relative",
      "@" + otherHostAndPort() + "/landing/user-information",
      "/api/v1/messages/../../landing/dots",
      "/api/v1/messages/%2e%2e/%2E%2E/landing/encoded-dots",
      "landing/relative",
      "/\\" + otherHostAndPort() + "/landing/backslash",
  };
  for (const auto& endpoint : endpoints) {
    // Shared: should a request leave after all, its answer comes after this iteration.
    auto downloadError = std::make_shared<std::optional<Error>>();
    auto uploadError = std::make_shared<std::optional<Error>>();
    session->sendHTTPDownloadRequest(
        endpoint, json::object(),
        [downloadError](const auto&, const auto& e) { *downloadError = e; });
    EXPECT_EQ(*downloadError, kivErrorWithCode(static_cast<int64_t>(UrlErrorCode::badURL)))
        << endpoint;
    session->sendHTTPUploadRequest(
        endpoint,
        std::make_shared<const json>(json{{"file", json::binary(std::vector<uint8_t>{1})}}),
        [uploadError](const auto&, const auto& e) { *uploadError = e; });
    EXPECT_EQ(*uploadError, urlError(UrlErrorCode::badURL)) << endpoint;
  }
  EXPECT_TRUE(session->mediaTaskEndpoints().empty());
  // Give anything that did leave time to arrive.
  MainQueue::shared().runFor(std::chrono::milliseconds(300));
  EXPECT_EQ(landings(*other_), json::array());
  EXPECT_EQ(landings(*service_), json::array());
  EXPECT_EQ(service_->get("/control/downloads"), json::array());
  EXPECT_EQ(service_->get("/control/uploads"), json::array());
}

TEST_F(EndpointOriginTest, AnIdIsOneSegmentOfTheEndpoint) {
  const std::string id = "../../landing/x?y#z";
  service_->post("/control/media", {{"messageId", id}, {"kind", "files"}, {"base64", "AQID"}});
  SessionParts parts;
  auto session = parts.makeServiceSession(*service_);
  storeSignedInUser(*session, *service_, "alice");
  auto endpoint = endpointPath({"api", "v1", "messages", id, "files"});
  ASSERT_TRUE(endpoint);
  std::optional<json> items;
  // The completion runs on the HTTP thread; the test reads on the main queue.
  session->sendHTTPDownloadRequest(*endpoint, json::object(), [&](const auto& result, const auto&) {
    MainQueue::shared().async([&items, result] { items = result; });
  });
  ASSERT_TRUE(waitFor([&] { return items.has_value(); }));
  EXPECT_EQ(static_cast<const std::vector<uint8_t>&>((*items)[0].get_binary()),
            (std::vector<uint8_t>{1, 2, 3}));
  json arrived = service_->get("/control/downloads");
  ASSERT_EQ(arrived.size(), 1u);
  EXPECT_EQ(arrived[0]["messageId"], id);
  EXPECT_EQ(landings(*service_), json::array());
}

// A redirect never takes the API key, the token or the body to another origin: a GET
// follows it without them; a request that sends something fails, so that another host's
// answer is never taken for the answer to what was sent.
TEST_F(EndpointOriginTest, RedirectsToAnotherOriginCarryNoCredentialsAndNoBody) {
  HttpClient client;
  auto send = [&](const std::string& method, const std::string& url) {
    auto request = HttpRequest::makeJSON(
        method, url, method == "GET" ? std::nullopt : std::optional<json>(json{{"userId", "u1"}}));
    request->headers.emplace_back("x-api-key", "the-key");
    request->headers.emplace_back("Authorization", "Bearer the-token");
    Outcome outcome;
    client.send(std::move(*request), outcome.completion());
    EXPECT_TRUE(outcome.wait());
    return std::move(*outcome.result);
  };
  // The status of the answer delivered, or the error's code.
  auto statusOf = [](const HttpResult& result) {
    return std::holds_alternative<HttpResponse>(result) ? std::get<HttpResponse>(result).status
                                                        : std::get<Error>(result).code;
  };
  const long refused = static_cast<long>(UrlErrorCode::badServerResponse);
  const std::string elsewhere = other_->apiBaseURL() + "/landing/elsewhere";
  const std::string here = service_->apiBaseURL() + "/landing/here";
  const json body = json{{"userId", "u1"}}.dump();
  struct Case {
    std::string method;
    int status;
    std::string target;
    long answer;          // the status of the answer delivered, or the error
    json otherLanding;    // what reached the other origin (null: nothing)
    json serviceLanding;  // what reached the service's own landing (null: nothing)
  } cases[] = {
      // Sending a body: never followed to another origin, neither keeping it nor as a GET.
      {"POST", 301, elsewhere, refused, nullptr, nullptr},
      {"POST", 302, elsewhere, refused, nullptr, nullptr},
      {"POST", 303, elsewhere, refused, nullptr, nullptr},
      {"POST", 307, elsewhere, refused, nullptr, nullptr},
      {"POST", 308, elsewhere, refused, nullptr, nullptr},
      {"DELETE", 307, elsewhere, refused, nullptr, nullptr},
      // A GET: followed, without key or token.
      {"GET",
       302,
       elsewhere,
       200,
       {{"method", "GET"}, {"apiKey", nullptr}, {"authorization", nullptr}, {"body", ""}},
       nullptr},
      // On the same origin a 303 turns a POST into a GET, and a 307 keeps everything.
      {"POST",
       303,
       here,
       200,
       nullptr,
       {{"method", "GET"}, {"apiKey", "the-key"}, {"authorization", "Bearer the-token"}}},
      {"POST",
       307,
       here,
       200,
       nullptr,
       {{"method", "POST"},
        {"apiKey", "the-key"},
        {"authorization", "Bearer the-token"},
        {"body", body}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + std::to_string(c.status) + " " + c.target);
    service_->reset();
    other_->reset();
    EXPECT_EQ(statusOf(send(c.method, redirect(*service_, c.status, c.target))), c.answer);
    auto check = [](DevService& service, const json& expected) {
      json arrived = landings(service);
      if (expected.is_null()) {
        EXPECT_EQ(arrived, json::array());
        return;
      }
      ASSERT_EQ(arrived.size(), 1u);
      for (const auto& [key, value] : expected.items()) EXPECT_EQ(arrived[0][key], value) << key;
    };
    check(*other_, c.otherLanding);
    check(*service_, c.serviceLanding);
  }

  // Dropped once, credentials stay dropped, even back on the first origin.
  service_->reset();
  send("GET", redirect(*service_, 302, redirect(*other_, 302, here)));
  json back = landings(*service_);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0]["apiKey"], nullptr);
  EXPECT_EQ(back[0]["authorization"], nullptr);

  // A loop ends.
  auto looped = send("GET", service_->apiBaseURL() + "/redirect?loop=1");
  ASSERT_TRUE(std::holds_alternative<Error>(looped));
  EXPECT_EQ(std::get<Error>(looped), urlError(UrlErrorCode::httpTooManyRedirects));
}

// An upload that the service redirects to another origin fails there and then, whether
// the redirect would keep its body or turn it into a GET: another host's answer is
// never taken for the upload's.
TEST_F(EndpointOriginTest, AnUploadRedirectedToAnotherOriginFails) {
  const auto params = std::make_shared<const json>(
      json{{"file", json::binary(std::vector<uint8_t>{1, 2, 3})}, {"mimetype", "image/jpeg"}});
  for (int status : {301, 302, 303, 307, 308}) {
    SCOPED_TRACE(status);
    other_->reset();
    const std::string bounce = service_->apiBaseURL() + "/bounce/" + std::to_string(status) + "/" +
                               std::to_string(other_->apiPort());
    ::setenv("KIV_API_BASE_URL", bounce.c_str(), 1);
    SessionParts parts;
    auto session = parts.makeSession();
    storeSignedInUser(*session, *service_, "alice");
    auto answer = std::make_shared<std::optional<std::optional<Error>>>();
    session->sendHTTPUploadRequest(
        "/api/v1/messages/images", params, [answer](const auto&, const auto& error) {
          MainQueue::shared().async([answer, error] { *answer = error; });
        });
    ASSERT_TRUE(waitFor([&] { return answer->has_value(); }));
    EXPECT_EQ(**answer, urlError(UrlErrorCode::badServerResponse));
    EXPECT_EQ(landings(*other_), json::array());
  }
}

TEST_F(EndpointOriginTest, NoRedirectLeadsFromHTTPSToHTTP) {
  auto ca = TestCA::make();
  ASSERT_NE(ca, nullptr) << "openssl failed";
  auto secure = DevService::start(ca->serviceOptions());
  ASSERT_NE(secure, nullptr);
  HttpClient client;
  client.setExtraCAFile(ca->caCertPath());
  for (int status : {301, 302, 303, 307, 308}) {
    auto request = HttpRequest::makeJSON(
        "GET", redirect(*secure, status, other_->apiBaseURL() + "/landing/plain"), std::nullopt);
    request->headers.emplace_back("x-api-key", "the-key");
    Outcome outcome;
    client.send(std::move(*request), outcome.completion());
    ASSERT_TRUE(outcome.wait());
    ASSERT_TRUE(outcome.response()) << *outcome.error();
    EXPECT_EQ(outcome.response()->status, status);
  }
  EXPECT_EQ(landings(*other_), json::array());
}

}  // namespace
}  // namespace kiv::testing
