#ifndef KIV_TESTS_SUPPORT_HTTP_TEST_SUPPORT_H_
#define KIV_TESTS_SUPPORT_HTTP_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kiv/platform/dispatch/main_queue.h"
#include "kiv/platform/http/http_client.h"
#include "tests/support/dev_service.h"
#include "tests/support/dev_service_fixture.h"

// Equipment of the tests that send HTTP requests to the development service.
namespace kiv::testing {

std::string base64(const std::vector<uint8_t>& bytes);
// The same pseudo-random bytes on every run.
std::vector<uint8_t> randomBytes(size_t n);
inline std::string text(const std::vector<uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// One delivered result, handed to the main queue as a caller of the client would.
struct Outcome {
  std::optional<HttpResult> result;
  std::atomic<int> deliveries{0};
  std::atomic<bool> onMainQueue{false};

  HttpCompletion completion();
  // Runs the main queue until the result is there.
  bool wait();
  const HttpResponse* response() const { return std::get_if<HttpResponse>(&*result); }
  std::optional<Error> error() const;
};

// The suite's development service (DevServiceFixture) and an HTTP client.
class ServiceHttpTest : public DevServiceFixture {
 protected:
  std::string url(const std::string& path) const { return service_->apiBaseURL() + path; }
  // Sends and waits on the main queue for the result.
  std::unique_ptr<Outcome> send(HttpRequest request);
  // A download whose answer the service holds back for ten seconds.
  HttpRequest slowDownload();

  HttpClient client_;
};

}  // namespace kiv::testing

#endif  // KIV_TESTS_SUPPORT_HTTP_TEST_SUPPORT_H_
