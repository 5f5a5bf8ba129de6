/*
 * Sends raw HTTP requests to the development service and compares status and body with what was
 * scripted through its /control routes. A test posts a script, sends the matching request and then
 * reads a control route to see what the service logged. Scripts are used up by the requests they
 * answer, after which the default answer returns, so the order of posts and requests matters.
 * Refused requests are logged too, which is why the expected log sizes count them.
 */
#include <gtest/gtest.h>

#include "kiv/platform/http/multipart_form.h"
#include "kiv/platform/http/url_error.h"
#include "kiv/platform/json/json_reader.h"
#include "tests/support/http_test_support.h"

// The development service's HTTP paths and their control routes, which the session's
// tests stand on: each scripted answer must come out as the wire shows it.
namespace kiv {
namespace {

using ServiceHttpPathsTest = testing::ServiceHttpTest;
using namespace std::chrono_literals;

// Takes the optional that makeJSON's result is passed in as and reads it unchecked, so it must
// hold a request.
HttpRequest withKey(std::optional<HttpRequest> request) {
  request->headers.emplace_back("x-api-key", "key");
  return std::move(*request);
}

TEST_F(ServiceHttpPathsTest, DeviceRegistrationAnswersAsScripted) {
  const nlohmann::json body = {{"userId", "u1"}, {"deviceId", "d1"}};
  struct Case {
    nlohmann::json script;  // null: no script
    long status;
    std::string shape;  // "tokens", "accessOnly", "empty object", or the body's text
  } cases[] = {
      {nullptr, 200, "tokens"},
      {{{"mode", "unauthorized"}}, 401, ""},
      {{{"mode", "unauthorizedText"}}, 401, "Unauthorized"},
      {{{"mode", "notJSON"}}, 200, "<html>not json</html>"},
      {{{"mode", "noToken"}}, 200, "empty object"},
      {{{"mode", "noRefreshToken"}}, 200, "accessOnly"},
      {{{"mode", "ok"}, {"delayMs", 50}}, 200, "tokens"},
  };
  // Each script is posted just before the one request it is meant for, so no case inherits the
  // answer of the one before.
  for (const auto& c : cases) {
    if (!c.script.is_null()) service_->post("/control/device", c.script);
    auto outcome = send(withKey(HttpRequest::makeJSON("POST", url("/v1/device"), body)));
    ASSERT_TRUE(outcome->response()) << c.script;
    EXPECT_EQ(outcome->response()->status, c.status) << c.script;
    std::string answer = testing::text(outcome->response()->body);
    // Parsing is tried on every body, even those that are not JSON; only the branches that expect
    // an object look at the result.
    auto parsed = json::parse(answer);
    if (c.shape == "tokens" || c.shape == "accessOnly") {
      ASSERT_TRUE(parsed) << answer;
      EXPECT_TRUE(json::stringAt(*parsed, "accessToken")) << answer;
      // One check serves both shapes: the refresh token must be present for "tokens" and absent
      // for "accessOnly".
      EXPECT_EQ(json::stringAt(*parsed, "refreshToken").has_value(), c.shape == "tokens");
    } else if (c.shape == "empty object") {
      EXPECT_EQ(parsed, nlohmann::json::object());
    } else {
      EXPECT_EQ(answer, c.shape);
    }
  }
  auto arrived = service_->get("/control/device");
  // The two 401 answers count as well: all seven requests were logged.
  ASSERT_EQ(arrived.size(), std::size(cases));
  EXPECT_EQ(arrived[0]["body"], body);
  EXPECT_EQ(arrived[0]["apiKey"], "key");

  // A delay beyond the request's time-out, a dropped connection, and a script that
  // holds for two requests.
  service_->post("/control/device", {{"delayMs", 2000}});
  auto late = withKey(HttpRequest::makeJSON("POST", url("/v1/device"), body));
  // 200 ms against a scripted delay of 2000 ms, so the client gives up long before the service
  // answers.
  late.timeout = 200ms;
  EXPECT_EQ(send(late)->error(), urlError(UrlErrorCode::timedOut));
  service_->post("/control/device", {{"mode", "drop"}});
  EXPECT_EQ(send(withKey(HttpRequest::makeJSON("POST", url("/v1/device"), body)))->error(),
            urlError(UrlErrorCode::networkConnectionLost));
  service_->post("/control/device", {{"mode", "noToken"}, {"times", 2}});  // {} twice
  // The script covers two requests, so the third must fall back to the default answer, which has
  // an access token again.
  for (bool scripted : {true, true, false}) {
    auto outcome = send(withKey(HttpRequest::makeJSON("POST", url("/v1/device"), body)));
    ASSERT_TRUE(outcome->response());
    auto parsed = json::parse(testing::text(outcome->response()->body));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(json::stringAt(*parsed, "accessToken").has_value(), !scripted);
  }
}

TEST_F(ServiceHttpPathsTest, IssuedTokensAuthenticateMediaAndOthersAreRefused) {
  // The token comes from a real registration as u7, so the log can later show that the service
  // ties it to that user.
  auto registered = send(
      withKey(HttpRequest::makeJSON("POST", url("/v1/device"), nlohmann::json{{"userId", "u7"}})));
  auto token =
      json::stringAt(*json::parse(testing::text(registered->response()->body)), "accessToken");
  ASSERT_TRUE(token);
  service_->post("/control/media", {{"messageId", "m1"}, {"kind", "files"}, {"base64", "AQID"}});
  // A scripted code goes into the body only. The large image answers HTTP 200 with {"code":404},
  // while the small one, which has no script, answers HTTP 404 with the same body.
  service_->post("/control/media",
                 {{"messageId", "m1"}, {"kind", "images"}, {"size", "large"}, {"code", 404}});
  struct Case {
    std::string path, bearer;
    long status;
    std::string body;
  } cases[] = {
      {"/api/v1/messages/m1/files", *token, 200, "\x01\x02\x03"},
      {"/api/v1/messages/m1/files", "forged", 401, R"({"code":401})"},
      {"/api/v1/messages/m1/images?size=large", *token, 200, R"({"code":404})"},
      {"/api/v1/messages/m1/images?size=small", *token, 404, R"({"code":404})"},
  };
  for (const auto& c : cases) {
    HttpRequest request;
    request.url = url(c.path);
    request.headers = {{"Authorization", "Bearer " + c.bearer}};
    auto outcome = send(request);
    ASSERT_TRUE(outcome->response()) << c.path;
    EXPECT_EQ(outcome->response()->status, c.status) << c.path;
    EXPECT_EQ(testing::text(outcome->response()->body), c.body) << c.path;
  }
  auto downloads = service_->get("/control/downloads");
  ASSERT_EQ(downloads.size(), std::size(cases));
  // The log names the user behind a token it issued and has null for the forged one, so a refused
  // download still leaves an entry.
  EXPECT_EQ(downloads[0]["userId"], "u7");
  EXPECT_EQ(downloads[1]["userId"], nullptr);
}

TEST_F(ServiceHttpPathsTest, PushAndUploadAnswersFollowTheirScripts) {
  // Notification scripts are kept by method: the POST takes the 204, the first DELETE takes the
  // 500, and the second DELETE finds no script left and gets 200 with {}.
  service_->post("/control/notification", {{"method", "POST"}, {"status", 204}});
  service_->post("/control/notification",
                 {{"method", "DELETE"}, {"status", 500}, {"json", {{"code", 500}}}});
  service_->post("/control/upload", {{"text", "not json"}});
  auto uploadForm = [&](const std::string& bearer) {
    MultipartForm form;
    form.addField("messageId", "m9");
    form.setFile("file", std::nullopt, "image/jpeg",
                 std::make_shared<const std::vector<uint8_t>>(3, 0xFF));
    HttpRequest request;
    request.method = "POST";
    request.url = url("/api/v1/messages/images");
    // The content type carries the boundary that separates the parts, so it has to come from the
    // same form as the body.
    request.headers = {{"Content-Type", form.contentType()}, {"Authorization", "Bearer " + bearer}};
    request.body = form.body();
    return request;
  };
  // Minted directly, so this test does not depend on /v1/device.
  std::string token = service_->mintToken("u1");
  struct Case {
    HttpRequest request;
    long status;
    std::string body;
  } cases[] = {
      {withKey(HttpRequest::makeJSON("POST", url("/v1/notification"), nlohmann::json{{"a", 1}})),
       204, ""},
      {withKey(HttpRequest::makeJSON("DELETE", url("/v1/notification"), nlohmann::json{{"a", 1}})),
       500, R"({"code":500})"},
      {withKey(HttpRequest::makeJSON("DELETE", url("/v1/notification"), nlohmann::json{{"a", 1}})),
       200, "{}"},
      {uploadForm(token), 200, "not json"},
      {uploadForm("forged"), 401, R"({"code":401})"},
  };
  for (const auto& c : cases) {
    auto outcome = send(c.request);
    ASSERT_TRUE(outcome->response()) << c.request.url;
    EXPECT_EQ(outcome->response()->status, c.status) << c.request.url;
    EXPECT_EQ(testing::text(outcome->response()->body), c.body) << c.request.url;
  }
  EXPECT_EQ(service_->get("/control/notification").size(), 3u);
  // Both uploads are logged, the one with the forged token included.
  EXPECT_EQ(service_->get("/control/uploads").size(), 2u);
}

}  // namespace
}  // namespace kiv
