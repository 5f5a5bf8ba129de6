#include "kiv/platform/http/http_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>

#include "kiv/platform/dispatch/main_queue.h"
#include "kiv/platform/http/multipart_form.h"
#include "kiv/platform/http/url_error.h"
#include "kiv/platform/json/json_reader.h"
#include "tests/support/dev_service.h"
#include "tests/support/http_test_support.h"
#include "tests/support/main_queue_wait.h"
#include "tests/support/test_ca.h"

namespace kiv {
namespace {

using testing::DevService;
using testing::Outcome;
using testing::waitFor;
using HttpClientTest = testing::ServiceHttpTest;
using namespace std::chrono_literals;

TEST_F(HttpClientTest, JSONRequestsCarryMethodHeadersAndBodyAndReturnTheAnswer) {
  struct Case {
    std::string method, path, control;
    nlohmann::json body;
  } cases[] = {
      {"POST", "/v1/device", "/control/device", {{"userId", "u1"}, {"deviceId", "d1"}}},
      {"DELETE", "/v1/notification", "/control/notification", {{"deviceId", "d1"}}},
  };
  for (const auto& c : cases) {
    auto request = HttpRequest::makeJSON(c.method, url(c.path), c.body);
    // The result is optional, so it is checked before the headers are touched.
    ASSERT_TRUE(request);
    request->headers.emplace_back("x-api-key", "api-key-1");
    auto outcome = send(std::move(*request));
    EXPECT_FALSE(outcome->onMainQueue) << "delivered on the HTTP thread";
    ASSERT_TRUE(outcome->response()) << *outcome->error();
    EXPECT_EQ(outcome->response()->status, 200);
    EXPECT_EQ(outcome->response()->header("content-type"), "application/json");
    auto answer = json::parse(testing::text(outcome->response()->body));
    ASSERT_TRUE(answer && answer->is_object()) << c.path;

    auto arrived = service_->get(c.control);
    // Exactly one entry: the request was not sent twice.
    ASSERT_EQ(arrived.size(), 1u) << c.path;
    EXPECT_EQ(arrived[0]["apiKey"], "api-key-1");
    EXPECT_EQ(arrived[0]["contentType"], "application/json");
    // Compared as parsed JSON, so key order and spacing in the sent text do not matter.
    EXPECT_EQ(arrived[0]["body"], c.body);
    if (c.method == "DELETE") {
      EXPECT_EQ(arrived[0]["method"], "DELETE");
    }
  }
  // The outcome returned by send is a temporary that lives until the end of this statement; its
  // body can be parsed here but not referred to later.
  auto device = json::parse(testing::text(
      send(*HttpRequest::makeJSON("POST", url("/v1/device"), nlohmann::json{{"userId", "u2"}}))
          ->response()
          ->body));
  // Without the API key the service refuses; the status is the caller's to read.
  EXPECT_FALSE(json::stringAt(*device, "accessToken"));
}

TEST_F(HttpClientTest, DownloadReturnsTheBodyBytesWhateverTheStatus) {
  std::string token = service_->mintToken("u1");
  auto bytes = testing::randomBytes(300000);
  // The id holds a space, which the URL below carries as %20. Finding "m 1" on the service shows
  // the escape travelled unchanged and was decoded once.
  service_->post("/control/media", {{"messageId", "m 1"},
                                    {"kind", "images"},
                                    {"size", "small"},
                                    {"base64", testing::base64(bytes)}});
  HttpRequest image;
  image.url = url("/api/v1/messages/m%201/images?size=small");
  image.headers = {{"Authorization", "Bearer " + token}};
  auto outcome = send(image);
  ASSERT_TRUE(outcome->response()) << *outcome->error();
  EXPECT_EQ(outcome->response()->status, 200);
  EXPECT_EQ(outcome->response()->body, bytes);

  // Nothing was stored for m2. The 404 is still a response with a readable body, not an Error.
  HttpRequest missing;
  missing.url = url("/api/v1/messages/m2/files");
  missing.headers = {{"Authorization", "Bearer " + token}};
  outcome = send(missing);
  ASSERT_TRUE(outcome->response());
  EXPECT_EQ(outcome->response()->status, 404);
  EXPECT_EQ(testing::text(outcome->response()->body), R"({"code":404})");

  auto arrived = service_->get("/control/downloads");
  // Both downloads are recorded in order of arrival, the one answered with 404 included.
  ASSERT_EQ(arrived.size(), 2u);
  EXPECT_EQ(arrived[0]["messageId"], "m 1");
  EXPECT_EQ(arrived[0]["size"], "small");
  EXPECT_EQ(arrived[0]["userId"], "u1");
}

// An answer body beyond the request's bound ends the request with -1103 as it arrives,
// whether its length was announced or not (so that no answer takes more memory than the
// bound); one within the bound arrives whole.
TEST_F(HttpClientTest, ABodyBeyondTheBoundEndsTheRequest) {
  std::string token = service_->mintToken("u1");
  const auto bytes = testing::randomBytes(300000);
  const uint64_t size = bytes.size();
  struct Case {
    std::string name;
    nlohmann::json serving;
    uint64_t bound;
    bool fails;
  } cases[] = {
      {"announced, at the bound", nlohmann::json::object(), size, false},
      {"announced, one beyond", nlohmann::json::object(), size - 1, true},
      {"chunked, at the bound", {{"chunked", true}}, size, false},
      {"chunked, one beyond", {{"chunked", true}}, size - 1, true},
      // Refused on the announcement, before anything of the body is taken.
      {"announced far beyond what is sent", {{"contentLength", size * 100}}, size * 10, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    nlohmann::json serving = c.serving;
    serving.update({{"messageId", "m1"}, {"kind", "files"}, {"base64", testing::base64(bytes)}});
    service_->post("/control/media", serving);
    HttpRequest request;
    request.url = url("/api/v1/messages/m1/files");
    request.headers = {{"Authorization", "Bearer " + token}};
    request.maxResponseBodySize = c.bound;
    auto outcome = send(request);
    if (c.fails) {
      EXPECT_EQ(outcome->error(), urlError(UrlErrorCode::dataLengthExceedsMaximum));
    } else {
      ASSERT_TRUE(outcome->response()) << *outcome->error();
      EXPECT_EQ(outcome->response()->body, bytes);
    }
  }
}

// The request's body is let go of before its answer is delivered, so that a caller that
// holds the bytes no longer is not made to keep them by the request.
TEST_F(HttpClientTest, TheRequestBodyIsLetGoOfOnceAnswered) {
  auto request = HttpRequest::makeJSON("POST", url("/v1/device"), nlohmann::json{{"userId", "u"}});
  ASSERT_TRUE(request);
  std::weak_ptr<const HttpBody> body = request->body;
  std::atomic<int> heldWhenAnswered{-1};
  client_.send(std::move(*request), [&](HttpResult) { heldWhenAnswered = body.expired() ? 0 : 1; });
  ASSERT_TRUE(waitFor([&] { return heldWhenAnswered >= 0; }));
  EXPECT_EQ(heldWhenAnswered, 0);
}

TEST_F(HttpClientTest, StreamedMultipartUploadArrivesFieldByFieldAndByteForByte) {
  std::string token = service_->mintToken("u1");
  service_->post("/control/channels", {{"channelId", "c1"}, {"members", {"u1"}}});
  // 2 MiB plus 7 is 2097159 bytes, so reading in blocks of a power of two, from 8 bytes up to 2
  // MiB, leaves a last piece of 7 bytes.
  auto file =
      std::make_shared<const std::vector<uint8_t>>(testing::randomBytes(2 * 1024 * 1024 + 7));
  MultipartForm form;
  form.addField("messageId", "m1");
  form.addField("channelId", "c1");
  form.addField("type", "file");
  // The same name twice, with b before a: repeats must be kept, and in the order they were added.
  form.addField("tags[]", "b");
  form.addField("tags[]", "a");
  // A raw quote would end the quoted name and a raw line break would end the header line. They
  // arrive as %22, %0D and %0A.
  form.addField("odd\"name\r\n", "v");
  form.setFile("file", "re\"port\r\n.txt", "file", file);

  HttpRequest request;
  request.method = "POST";
  request.url = url("/api/v1/messages/files");
  // The header names the form's boundary, so it must come from the same form as the body.
  request.headers = {{"Content-Type", form.contentType()}, {"Authorization", "Bearer " + token}};
  request.body = form.body();
  auto outcome = send(request);
  ASSERT_TRUE(outcome->response()) << *outcome->error();
  EXPECT_EQ(outcome->response()->status, 200);
  auto answer = json::parse(testing::text(outcome->response()->body));
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["messages"][0]["messageId"], "m1");

  auto arrived = service_->get("/control/uploads");
  ASSERT_EQ(arrived.size(), 1u);
  const auto& upload = arrived[0];
  EXPECT_EQ(upload["error"], nullptr);
  EXPECT_EQ(upload["userId"], "u1");
  EXPECT_EQ(upload["contentType"], "multipart/form-data; boundary=" + form.boundary());
  // The announced length equals the whole multipart body, part headers and boundaries included,
  // not just the file.
  EXPECT_EQ(upload["contentLength"], std::to_string(request.body->size()));
  EXPECT_EQ(upload["fields"], nlohmann::json::parse(R"([["messageId","m1"],["channelId","c1"],
      ["type","file"],["tags[]","b"],["tags[]","a"],["odd%22name%0D%0A","v"]])"));
  ASSERT_EQ(upload["files"].size(), 1u);
  EXPECT_EQ(upload["files"][0]["name"], "file");
  EXPECT_EQ(upload["files"][0]["filename"], "re%22port%0D%0A.txt");
  // The part headers as sent: the parser would report "file", no media type, as text/plain.
  ASSERT_EQ(upload["partHeaders"].size(), 7u);
  // Six fields come before the file, so its headers are the seventh entry, at index 6.
  EXPECT_EQ(upload["partHeaders"][6],
            "Content-Disposition: form-data; name=\"file\"; filename=\"re%22port%0D%0A.txt\"\r\n"
            "Content-Type: file");
  EXPECT_EQ(upload["files"][0]["size"], file->size());
  EXPECT_EQ(upload["files"][0]["base64"], testing::base64(*file));
}

TEST_F(HttpClientTest, CancellingEndsTheRequestOnceWithCancelled) {
  HttpRequest request = slowDownload();

  // Cancelled before it starts, and while the service holds the answer back.
  for (bool inFlight : {false, true}) {
    Outcome outcome;
    // The record also holds downloads from the earlier round, so arrival is judged by growth and
    // not by a fixed number.
    size_t before = service_->get("/control/downloads").size();
    auto task = client_.send(request, outcome.completion());
    if (inFlight) {
      // Once the service has recorded the download, the request is known to be in flight.
      ASSERT_TRUE(waitFor([&] { return service_->get("/control/downloads").size() > before; }));
    }
    // Cancelling is repeated before the delivery and once more after it; none of the extra calls
    // may produce a second delivery.
    task->cancel();
    task->cancel();
    ASSERT_TRUE(outcome.wait());
    EXPECT_EQ(outcome.error(), urlError(UrlErrorCode::cancelled)) << "in flight " << inFlight;
    task->cancel();
    EXPECT_EQ(outcome.deliveries, 1);
  }
}

TEST_F(HttpClientTest, RequestsRunSideBySideAndShutdownCancelsWhatIsLeft) {
  HttpRequest slow = slowDownload();
  // A client of the test's own, since it is destroyed below while a request is open.
  auto client = std::make_unique<HttpClient>();
  Outcome held;
  client->send(slow, held.completion());

  // Fast requests finish while the slow one is still waiting for its answer.
  std::vector<std::unique_ptr<Outcome>> fast;
  // Each Outcome is allocated on its own, so growing the vector does not move one that a running
  // request already reports to.
  for (int i = 0; i < 12; ++i) {
    fast.push_back(std::make_unique<Outcome>());
    client->send(*HttpRequest::makeJSON("POST", url("/v1/device"), nlohmann::json{{"userId", "u"}}),
                 fast.back()->completion());
  }
  // Drives the main queue directly to allow 20 seconds for all twelve requests together.
  ASSERT_TRUE(MainQueue::shared().runUntil(
      [&] {
        return std::all_of(fast.begin(), fast.end(), [](auto& o) { return o->result.has_value(); });
      },
      20s));
  for (auto& o : fast) EXPECT_TRUE(o->response());
  EXPECT_FALSE(held.result);

  // Destroying the client must still answer the open request, with cancelled, and not leave its
  // completion uncalled.
  client.reset();
  ASSERT_TRUE(held.wait());
  EXPECT_EQ(held.error(), urlError(UrlErrorCode::cancelled));

  // A client may also be let go of inside one of its own completions.
  auto owner = std::make_shared<std::unique_ptr<HttpClient>>(std::make_unique<HttpClient>());
  Outcome left;
  (*owner)->send(slow, left.completion());
  (*owner)->send(*HttpRequest::makeJSON("POST", url("/v1/device"), nlohmann::json::object()),
                 [owner](HttpResult) { owner->reset(); });
  // Drops the test's reference to the box; the client itself goes when the completion resets it.
  owner.reset();
  ASSERT_TRUE(left.wait());
  EXPECT_EQ(left.error(), urlError(UrlErrorCode::cancelled));
}

TEST_F(HttpClientTest, NoProgressWithinTheTimeOutEndsWithTimedOut) {
  HttpRequest request = slowDownload();
  // The service holds its answer back for longer than these 300 ms, so the time-out comes first.
  request.timeout = 300ms;
  auto outcome = send(request);
  EXPECT_EQ(outcome->error(), urlError(UrlErrorCode::timedOut));
}

TEST_F(HttpClientTest, ConnectionFailuresMapToUrlLoadingCodes) {
  // A loopback port nobody listens on: bound, then released.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port is left at zero, so the system picks a free one; getsockname then reads back which.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length), 0);
  ::close(fd);
  std::string closedPort =
      "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/v1/device";

  // Applies to the second case below. The first goes to the closed port and does not reach the
  // service.
  service_->post("/control/device", {{"mode", "drop"}});
  struct Case {
    std::string url;
    UrlErrorCode expected;
  } cases[] = {
      {closedPort, UrlErrorCode::cannotConnectToHost},
      {url("/v1/device"), UrlErrorCode::networkConnectionLost},  // closed without an answer
      {"ftp://127.0.0.1/x", UrlErrorCode::unsupportedURL},
      {"http://[::1", UrlErrorCode::badURL},
  };
  for (const auto& c : cases) {
    // A request is built even for a malformed or unsupported URL; the failure arrives through the
    // completion like the others.
    auto outcome = send(*HttpRequest::makeJSON("POST", c.url, nlohmann::json::object()));
    EXPECT_EQ(outcome->error(), urlError(c.expected)) << c.url;
  }
}

// HTTPS against a CA made for this test: trusted only when added, and only for the name
// the certificate carries.
TEST(HttpClientTlsTest, VerifiesPeerAndHostAgainstTheAddedCA) {
  auto ca = testing::TestCA::make();
  ASSERT_NE(ca, nullptr) << "openssl failed";
  auto service = DevService::start(ca->serviceOptions());
  ASSERT_NE(service, nullptr);
  std::string port = std::to_string(service->apiPort());

  HttpClient client;
  // Each call uses the same client, so a different result comes from the URL or from the CA added
  // in between.
  auto run = [&](const std::string& url) {
    Outcome outcome;
    client.send(*HttpRequest::makeJSON("POST", url, nlohmann::json{{"userId", "u1"}}),
                outcome.completion());
    EXPECT_TRUE(outcome.wait());
    return std::move(*outcome.result);
  };
  // Not trusted yet.
  auto untrusted = run("https://localhost:" + port + "/v1/device");
  // If a response came back instead, an empty Error takes its place and the comparison fails
  // without throwing.
  EXPECT_EQ(std::get_if<Error>(&untrusted) ? *std::get_if<Error>(&untrusted) : Error{},
            urlError(UrlErrorCode::serverCertificateUntrusted));

  // Set on a client that has already made a request; the next connection must use it.
  client.setExtraCAFile(ca->caCertPath());
  auto trusted = run("https://localhost:" + port + "/v1/device");
  ASSERT_TRUE(std::holds_alternative<HttpResponse>(trusted)) << std::get<Error>(trusted);
  EXPECT_EQ(std::get<HttpResponse>(trusted).status, 401);  // no API key: the service answered

  // The certificate names "localhost" only.
  auto wrongName = run("https://127.0.0.1:" + port + "/v1/device");
  // The CA is trusted by now, so only the host name is wrong, and it is reported with the same
  // code as an unknown CA.
  EXPECT_EQ(std::get_if<Error>(&wrongName) ? *std::get_if<Error>(&wrongName) : Error{},
            urlError(UrlErrorCode::serverCertificateUntrusted));
}

}  // namespace
}  // namespace kiv
