/*
 * Sends downloads and uploads through a coordinator to a running development service and checks
 * both ends: what the caller is answered and what the service saw arrive. A test first scripts the
 * service through its /control paths, then begins a request, then waits until the answer's call
 * count rises. Only after that wait are the answer's fields and the service's records read, since
 * the request completes after the call that began it has returned. The fixture signs in alice,
 * creates channel c1 and builds the coordinator on that session, so each test starts from a user
 * whose requests are accepted.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "kiv/client/error_code.h"
#include "kiv/network/coordinator/network_coordinator.h"
#include "kiv/network/session/network_session.h"
#include "kiv/platform/dispatch/main_queue.h"
#include "kiv/platform/http/url_error.h"
#include "kiv/platform/json/json_reader.h"
#include "tests/support/dev_service_fixture.h"
#include "tests/support/http_test_support.h"
#include "tests/support/large_allocations.h"
#include "tests/support/main_queue_wait.h"
#include "tests/support/session_support.h"

namespace kiv::testing {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;

// A missing result and one that is not binary both give an empty vector, because get_binary()
// would throw on another JSON type. An empty vector therefore does not prove that an empty body
// arrived.
std::vector<uint8_t> bytesOf(const std::optional<json>& result) {
  if (!result || !result->is_binary()) return {};
  return result->get_binary();
}

// Has to name the same message, kind and size as serveImage() posts, or the service has no media
// for it.
constexpr const char* kImage = "/api/v1/messages/m1/images?size=small";

class CoordinatorHttpTest : public DevServiceFixture {
 protected:
  void SetUp() override {
    DevServiceFixture::SetUp();
    auto session = parts_.makeServiceSession(*service_);
    // Without a stored token a request is answered with noConnection and never reaches the
    // service, as the signed-out download further down shows.
    storeSignedInUser(*session, *service_, "alice");
    // The channel the uploads' messages go to.
    service_->post("/control/channels", {{"channelId", "c1"}, {"members", {"alice"}}});
    coordinator_ = KivNetworkCoordinator::initWithSession(session);
  }

  // A delay holds the service's answer back, which gives a test time to act while the download is
  // still running.
  void serveImage(const std::vector<uint8_t>& bytes, int delayMs = 0) {
    service_->post("/control/media", {{"messageId", "m1"},
                                      {"kind", "images"},
                                      {"size", "small"},
                                      {"base64", base64(bytes)},
                                      {"delayMs", delayMs}});
  }
  // The answer is filled in after this returns, so the RequestAnswer has to outlive the request:
  // wait for it before it leaves scope.
  void download(RequestAnswer& answer, const std::string& endpoint = kImage) {
    coordinator_->beginRequest(std::make_shared<KivNetworkHTTPDownloadRequest>(
                                   endpoint, std::nullopt, KivNetworkType::http),
                               recordAnswer(answer));
  }
  void upload(RequestAnswer& answer, json params,
              const std::string& endpoint = "/api/v1/messages/images") {
    coordinator_->beginRequest(std::make_shared<KivNetworkHTTPUploadRequest>(
                                   endpoint, std::move(params), KivNetworkType::http),
                               recordAnswer(answer));
  }
  // Counts what reached the service, not what was asked of the coordinator; a download that is
  // refused before sending does not add to it.
  size_t downloadsArrived() { return service_->get("/control/downloads").size(); }
  // The upload of a file message "m1" with `size` bytes of file.
  static std::shared_ptr<KivNetworkHTTPUploadRequest> fileUpload(size_t size) {
    // Returned rather than sent, so that a test can make the file before it starts counting
    // allocations, or look at the request's params after the answer.
    return std::make_shared<KivNetworkHTTPUploadRequest>(
        "/api/v1/messages/files",
        json{{"file", json::binary(randomBytes(size))},
             {"mimetype", "application/pdf"},
             {"channelId", "c1"},
             {"messageId", "m1"},
             {"type", "file"}},
        KivNetworkType::http);
  }

  // Declared before the coordinator and so destroyed after it.
  SessionParts parts_;
  std::shared_ptr<KivNetworkCoordinator> coordinator_;
};

TEST_F(CoordinatorHttpTest, OneDownloadPerEndpointAtATimeAndANewOneAfterItEnds) {
  auto bytes = randomBytes(70000);
  // The 300 ms keep the first download running while the second is begun on the same endpoint.
  serveImage(bytes, 300);
  RequestAnswer first, second;
  download(first);
  download(second);
  ASSERT_TRUE(waitFor([&] { return first.calls > 0; }));
  EXPECT_FALSE(first.error);
  EXPECT_EQ(bytesOf(first.result), bytes);
  json arrived = service_->get("/control/downloads");
  ASSERT_EQ(arrived.size(), 1u);
  EXPECT_EQ(arrived[0]["path"], kImage);
  EXPECT_EQ(arrived[0]["userId"], "alice");  // the bearer token was checked

  // The first download has ended, so the endpoint is free again and this one makes its own
  // request. Three calls thus give two arrivals: the first and the third.
  RequestAnswer third;
  download(third);
  ASSERT_TRUE(waitFor([&] { return third.calls > 0; }));
  EXPECT_EQ(bytesOf(third.result), bytes);
  EXPECT_EQ(downloadsArrived(), 2u);
  EXPECT_EQ(second.calls, 0);  // the caller that found a download running is never answered
}

TEST_F(CoordinatorHttpTest, CancellingEndsTheRunningDownloadForItsFirstCaller) {
  // The delay of 5000 ms is longer than the 3000 ms waited for the answer below, so an answer in
  // time can come only from the cancelling.
  serveImage(randomBytes(10), 5000);
  coordinator_->cancelRequestWithEndpoint(kImage);  // nothing runs: nothing happens
  RequestAnswer answer;
  download(answer);
  // Cancelling waits until the service has the request, so that it meets a download that is really
  // in flight.
  ASSERT_TRUE(waitFor([&] { return downloadsArrived() == 1; }));
  coordinator_->cancelRequestWithEndpoint(kImage);
  ASSERT_TRUE(waitFor([&] { return answer.calls > 0; }, milliseconds(3000)));
  // A download's URL error comes as a Kiv error with the same code number. An upload's comes as
  // the URL error itself, as the unreachable upload at the end of UploadAnswersOutside2xxAreErrors
  // shows.
  EXPECT_EQ(answer.error, kivErrorWithCode(static_cast<int64_t>(UrlErrorCode::cancelled)));
  EXPECT_TRUE(coordinator_->session()->mediaTaskEndpoints().empty());
}

TEST_F(CoordinatorHttpTest, DownloadAnswersThatAreNotTheMedia) {
  // An answer outside 2xx is an error, never bytes to keep: the code its body names,
  // else the status. A 2xx body reaches the caller as it is, for it to judge.
  service_->post("/control/media", {{"messageId", "m2"},
                                    {"kind", "files"},
                                    {"status", 500},
                                    {"text", "<html>try later</html>"}});
  service_->post("/control/media",
                 {{"messageId", "m3"}, {"kind", "files"}, {"code", 4007}, {"status", 200}});
  struct Case {
    const char* path;
    // No code means that the body is expected as the result, with no error.
    std::optional<int64_t> code;
  } cases[] = {
      {"/api/v1/messages/none/files", 404},
      {"/api/v1/messages/m2/files", 500},
      {"/api/v1/messages/m3/files", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    RequestAnswer answer;
    download(answer, c.path);
    ASSERT_TRUE(waitFor([&] { return answer.calls > 0; }));
    if (c.code) {
      EXPECT_EQ(answer.error, kivErrorWithCode(*c.code));
      EXPECT_FALSE(answer.result);
    } else {
      EXPECT_FALSE(answer.error);
      // The m3 body names a code, but its status is 200, so it arrives as plain bytes that parse
      // to {"code": 4007}.
      EXPECT_EQ(json::parse(text(bytesOf(answer.result))), json({{"code", 4007}}));
    }
  }

  // A 2xx answer with no bytes is no media either: it becomes invalidResponse instead of an empty
  // result.
  serveImage({});
  RequestAnswer empty;
  download(empty);
  ASSERT_TRUE(waitFor([&] { return empty.calls > 0; }));
  EXPECT_EQ(empty.error, kivErrorWithCode(KivErrorCode::invalidResponse));

  coordinator_->session()->clearLocalData();  // no token any more
  RequestAnswer signedOut;
  download(signedOut);
  ASSERT_TRUE(waitFor([&] { return signedOut.calls > 0; }));
  EXPECT_EQ(signedOut.error, kivErrorWithCode(KivErrorCode::noConnection));
  // Four arrivals: the three cases and the empty image. The signed-out download was answered
  // without being sent.
  EXPECT_EQ(downloadsArrived(), 4u);
}

TEST_F(CoordinatorHttpTest, UploadSendsFieldsAndTheFileAsTheServiceParsesThem) {
  auto file = randomBytes(200000);
  RequestAnswer answer;
  upload(answer, {{"file", json::binary(file)},
                  {"mimetype", "image/png"},
                  {"filename", "a\"b\r\n.png"},
                  {"channelId", "c1"},
                  {"messageId", "m1"},
                  {"type", "image"},
                  {"tags", {"x", "y"}},
                  {"count", 3}});
  ASSERT_TRUE(waitFor([&] { return answer.calls > 0; }));
  // The message dereferences the error only when the assertion fails, which is when there is one.
  ASSERT_FALSE(answer.error) << *answer.error;
  ASSERT_TRUE(answer.result);
  EXPECT_EQ((*answer.result)["messages"][0]["messageId"], "m1");
  EXPECT_EQ((*answer.result)["messages"][0]["tags"], json({"x", "y"}));

  json arrived = service_->get("/control/uploads");
  ASSERT_EQ(arrived.size(), 1u);
  EXPECT_EQ(arrived[0]["userId"], "alice");
  EXPECT_TRUE(arrived[0]["error"].is_null());
  auto field = [](const char* name, const char* value) { return json::array({name, value}); };
  // mimetype and filename describe the file's part and are not sent as fields. The array becomes
  // one "tags[]" field for each element, and the number 3 becomes the text "3".
  EXPECT_EQ(arrived[0]["fields"],
            json::array({field("channelId", "c1"), field("count", "3"), field("messageId", "m1"),
                         field("tags[]", "x"), field("tags[]", "y"), field("type", "image")}));
  ASSERT_EQ(arrived[0]["files"].size(), 1u);
  const json& part = arrived[0]["files"][0];
  EXPECT_EQ(part["name"], "file");
  EXPECT_EQ(part["mimeType"], "image/png");
  EXPECT_EQ(part["base64"], base64(file));  // the bytes exactly, nothing added after them
  // The file name cannot end its header early: quote, CR and LF are escaped.
  EXPECT_NE(
      arrived[0]["partHeaders"].back().get<std::string>().find("filename=\"a%22b%0D%0A.png\""),
      std::string::npos);
}

// A file may be 1 GB: the upload sends it from the request's own bytes, and nothing on
// the way (coordinator, session, body) makes a copy of it.
TEST_F(CoordinatorHttpTest, UploadSendsTheFileWithoutCopyingIt) {
  if (!LargeAllocations::available()) GTEST_SKIP() << "needs the sanitizer's allocation hooks";
  constexpr size_t kSize = 4 << 20;
  // Made before the counter starts, so the allocation of the file itself is not counted.
  auto request = fileUpload(kSize);
  RequestAnswer answer;
  {
    // The counter covers only the time from beginning the request to its answer. The control calls
    // that follow stay outside this scope, so their allocations cannot disturb the count.
    LargeAllocations copies(kSize);
    coordinator_->beginRequest(request, recordAnswer(answer));
    ASSERT_TRUE(waitFor([&] { return answer.calls > 0; }));
    EXPECT_EQ(copies.count(), 0);
  }
  ASSERT_FALSE(answer.error) << *answer.error;
  json arrived = service_->get("/control/uploads");
  ASSERT_EQ(arrived.size(), 1u);
  EXPECT_EQ(arrived[0]["files"][0]["size"], kSize);
  EXPECT_EQ(arrived[0]["fields"],
            json::parse(R"([["channelId","c1"],["messageId","m1"],["type","file"]])"));
}

// One copy of a download from the socket to the caller: the body is sized once by its
// announced length and then only moved.
TEST_F(CoordinatorHttpTest, ADownloadIsOneCopyFromTheSocketToTheCaller) {
  if (!LargeAllocations::available()) GTEST_SKIP() << "needs the sanitizer's allocation hooks";
  constexpr size_t kSize = 4 << 20;
  const auto file = randomBytes(kSize);
  serveImage(file);
  RequestAnswer answer;
  {
    LargeAllocations copies(kSize);
    // Compares the bytes inside the callback. Keeping the result for later, as the other tests do,
    // would need a copy of its own and raise the count.
    coordinator_->beginRequest(
        std::make_shared<KivNetworkHTTPDownloadRequest>(kImage, std::nullopt, KivNetworkType::http),
        [&](const auto&, const std::optional<json>& result, const auto&) {
          ++answer.calls;
          if (result && result->is_binary()) {
            // The cast compares the bytes alone and leaves out the subtype that a JSON binary
            // value carries.
            EXPECT_TRUE(static_cast<const std::vector<uint8_t>&>(result->get_binary()) == file);
          }
        });
    ASSERT_TRUE(waitFor([&] { return answer.calls > 0; }));
    // The one allocation is the buffer the body is received into; a second would mean that a step
    // copied it instead of moving it.
    EXPECT_EQ(copies.count(), 1);
  }
}

// The file of an upload is let go of once the upload is answered, whoever holds the
// request.
TEST_F(CoordinatorHttpTest, AnAnsweredUploadLetsGoOfItsFile) {
  auto request = fileUpload(1000);
  RequestAnswer answer;
  coordinator_->beginRequest(request, recordAnswer(answer));
  ASSERT_TRUE(waitFor([&] { return answer.calls > 0; }));
  ASSERT_FALSE(answer.error) << *answer.error;
  // Only the file is taken out of the params; the other fields stay readable for whoever holds the
  // request.
  ASSERT_TRUE(request->params());
  EXPECT_FALSE(request->params()->contains("file"));
  EXPECT_EQ((*request->params())["messageId"], "m1");
  // The service received all 1000 bytes, so the file was let go of after sending and not before.
  EXPECT_EQ(service_->get("/control/uploads")[0]["files"][0]["size"], 1000);
}

TEST_F(CoordinatorHttpTest, UploadNamesAnUnnamedFileAndUsesANewBoundaryEachTime) {
  RequestAnswer a, b;
  json params = {{"file", json::binary(std::vector<uint8_t>{1, 2, 3})},
                 {"mimetype", "application/pdf"},
                 {"channelId", "c1"},
                 {"messageId", "m2"},
                 {"type", "file"}};
  upload(a, params, "/api/v1/messages/files");
  // Unlike downloads, two uploads to one endpoint run side by side, and both are answered.
  upload(b, params, "/api/v1/messages/files");
  ASSERT_TRUE(waitFor([&] { return a.calls > 0 && b.calls > 0; }));
  EXPECT_FALSE(a.error);
  EXPECT_FALSE(b.error);
  json arrived = service_->get("/control/uploads");
  ASSERT_EQ(arrived.size(), 2u);
  EXPECT_EQ(arrived[0]["files"][0]["filename"], "file");
  // The boundary is part of the content type. The params are the same for both uploads, so a
  // difference here comes from the boundary.
  EXPECT_NE(arrived[0]["contentType"], arrived[1]["contentType"]);
}

// Refused uploads are errors, never results: an answer outside 2xx carries the body's
// "code" or, without one, its HTTP status. A 2xx body that is no JSON is the parsing
// error, and transport errors come as they came.
TEST_F(CoordinatorHttpTest, UploadAnswersOutside2xxAreErrors) {
  json params = {{"file", json::binary(std::vector<uint8_t>{1})},
                 {"mimetype", "image/png"},
                 {"channelId", "c1"},
                 {"messageId", "m1"},
                 {"type", "image"}};
  // Each case pairs the service's scripted answer with the code the caller must see. In the 400
  // case the body's 40012 wins over the status; in the 500 case the body has no code, so the
  // status is used.
  struct Case {
    const char* name;
    json script;
    int64_t code;  // of a Kiv error
  } cases[] = {
      {"413 with a code", {{"status", 413}, {"json", {{"code", 413}}}}, 413},
      {"400 with the service's own code", {{"status", 400}, {"json", {{"code", 40012}}}}, 40012},
      {"500 with a body of no code", {{"status", 500}, {"json", {{"error", "x"}}}}, 500},
      {"502 with a page", {{"status", 502}, {"text", "<html>bad gateway</html>"}}, 502},
      {"404 with no body", {{"status", 404}}, 404},
      {"302 with JSON", {{"status", 302}, {"json", {{"messages", json::array()}}}}, 302},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A script answers one upload only: the accepted upload below gets the service's normal answer
    // without anything being reset.
    service_->post("/control/upload", c.script);
    RequestAnswer refused;
    upload(refused, params);
    ASSERT_TRUE(waitFor([&] { return refused.calls > 0; }));
    EXPECT_FALSE(refused.result);
    EXPECT_EQ(refused.error, kivErrorWithCode(c.code));
  }

  service_->post("/control/upload", {{"status", 200}, {"text", "<html>ok</html>"}});
  RequestAnswer notJSON;
  upload(notJSON, params);
  ASSERT_TRUE(waitFor([&] { return notJSON.calls > 0; }));
  ASSERT_TRUE(notJSON.error);
  EXPECT_EQ(notJSON.error->domain, kiv::json::kJsonErrorDomain);

  RequestAnswer accepted;
  upload(accepted, params);
  ASSERT_TRUE(waitFor([&] { return accepted.calls > 0; }));
  EXPECT_FALSE(accepted.error);
  ASSERT_TRUE(accepted.result);
  EXPECT_EQ((*accepted.result)["messages"][0]["messageId"], "m1");

  ::setenv("KIV_API_BASE_URL", "http://127.0.0.1:1", 1);  // nothing listens there
  // The session was built before the address changed, so this also shows that the base URL is not
  // fixed when the session is made.
  RequestAnswer unreachable;
  upload(unreachable, params);
  ASSERT_TRUE(waitFor([&] { return unreachable.calls > 0; }));
  EXPECT_EQ(unreachable.error, urlError(UrlErrorCode::cannotConnectToHost));
}

}  // namespace
}  // namespace kiv::testing
