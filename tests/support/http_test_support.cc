/*
 * Byte helpers and the request path of the HTTP tests. A request goes to the client with a
 * completion bound to an Outcome; the completion counts the delivery and posts the result to the
 * main queue, and waiting means running that queue until the result has landed.
 */
#include "tests/support/http_test_support.h"

#include <random>

namespace kiv::testing {

using namespace std::chrono_literals;

std::string base64(const std::vector<uint8_t>& bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Adding to i avoids the wrap-around that size() - 2 would give for inputs shorter than two
  // bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    uint32_t v = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
    for (int s = 18; s >= 0; s -= 6) out.push_back(kAlphabet[(v >> s) & 63]);
  }
  if (i < bytes.size()) {
    // One or two bytes are left over: the single byte 0xFF gives v = 0xFF0000, sextets 63 and 48,
    // so "/w==".
    uint32_t v = bytes[i] << 16 | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

std::vector<uint8_t> randomBytes(size_t n) {
  std::mt19937 random(42);
  std::vector<uint8_t> bytes(n);
  // The seed is fixed, so a shorter request returns the beginning of a longer one.
  for (auto& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

HttpCompletion Outcome::completion() {
  return [this](HttpResult r) {
    // These two are noted on the delivering thread, hence atomic; result is set only in a main
    // queue task.
    ++deliveries;
    onMainQueue = MainQueue::shared().isCurrent();
    MainQueue::shared().async([this, r = std::move(r)]() mutable { result = std::move(r); });
  };
}

bool Outcome::wait() {
  return MainQueue::shared().runUntil([this] { return result.has_value(); }, 20s);
}

std::optional<Error> Outcome::error() const {
  if (const Error* e = std::get_if<Error>(&*result)) return *e;
  return std::nullopt;
}

std::unique_ptr<Outcome> ServiceHttpTest::send(HttpRequest request) {
  auto outcome = std::make_unique<Outcome>();
  client_.send(std::move(request), outcome->completion());
  EXPECT_TRUE(outcome->wait());
  return outcome;
}

HttpRequest ServiceHttpTest::slowDownload() {
  std::string token = service_->mintToken("u1");
  service_->post(
      "/control/media",
      {{"messageId", "slow"}, {"kind", "files"}, {"base64", "AA=="}, {"delayMs", 10000}});
  HttpRequest request;
  request.url = url("/api/v1/messages/slow/files");
  request.headers = {{"Authorization", "Bearer " + token}};
  return request;
}

}  // namespace kiv::testing
