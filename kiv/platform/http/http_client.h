#ifndef KIV_PLATFORM_HTTP_HTTP_CLIENT_H_
#define KIV_PLATFORM_HTTP_HTTP_CLIENT_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "kiv/platform/error/error.h"
#include "kiv/platform/http/http_body.h"

namespace kiv {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;                   // sent in this order
  std::shared_ptr<const HttpBody> body;  // none: no body
  // The longest time without any progress (connecting, sending or receiving) before the
  // request fails with timedOut; the default of URL loading.
  std::chrono::milliseconds timeout = std::chrono::seconds(60);
  // The largest answer body taken in. A longer one (announced by its Content-Length, or
  // once it has grown past the bound while arriving, after any content decoding) ends the
  // request with dataLengthExceedsMaximum, so no answer can take more memory than this.
  static constexpr uint64_t kDefaultMaxResponseBodySize = uint64_t{1} << 30;
  uint64_t maxResponseBodySize = kDefaultMaxResponseBodySize;

  // A request whose body is the compact serialisation of `json` (no body when none),
  // with "Content-Type: application/json". None when the value cannot be serialised
  // (text that is not UTF-8).
  static std::optional<HttpRequest> makeJSON(std::string method, std::string url,
                                             const std::optional<nlohmann::json>& json);
  void setBody(std::vector<uint8_t> bytes);
};

struct HttpResponse {
  long status = 0;
  HttpHeaders headers;  // of the final answer, names as the server sent them
  std::vector<uint8_t> body;

  // The first header of that name, compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
};

// The answer, or a transport error of the domain kUrlErrorDomain (url_error.h).
using HttpResult = std::variant<HttpResponse, Error>;
// Called once per request, on the HTTP thread: hop to the main queue before touching
// main-queue state. By then the request's body has been let go of.
using HttpCompletion = std::function<void(HttpResult)>;

// A running request. Cancelling it ends it with the cancelled error (-999) unless its
// answer has already been delivered; callable from any thread, any number of times.
class HttpTask {
 public:
  virtual ~HttpTask() = default;
  virtual void cancel() = 0;
};

// An HTTP(S) client: one transfer engine on its own thread serves all requests of the
// client. Peer and host-name verification are always on.
class HttpClient {
 public:
  HttpClient();
  // Ends every running request with the cancelled error and stops the thread.
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // The process-wide client (never destroyed).
  static HttpClient& shared();

  // A PEM file of further trusted certificate authorities, used besides the system's
  // (tests trust their own CA this way); empty for the system's alone. Applies to
  // requests started afterwards.
  void setExtraCAFile(std::string path);

  std::shared_ptr<HttpTask> send(HttpRequest request, HttpCompletion completion);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace kiv

#endif  // KIV_PLATFORM_HTTP_HTTP_CLIENT_H_
