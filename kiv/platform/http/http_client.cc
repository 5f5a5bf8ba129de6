#include "kiv/platform/http/http_client.h"

#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <deque>
#include <initializer_list>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "kiv/platform/http/internal/redirect.h"
#include "kiv/platform/http/url_error.h"

namespace kiv {

namespace {

using Clock = std::chrono::steady_clock;

// Global initialisation has to come before the other curl calls, and several clients may be
// constructed at the same time, so the first one does it and the rest wait for it.
void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Requests and answers

std::optional<HttpRequest> HttpRequest::makeJSON(std::string method, std::string url,
                                                 const std::optional<nlohmann::json>& json) {
  HttpRequest request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.headers.emplace_back("Content-Type", "application/json");
  if (json) {
    std::string text;
    try {
      text = json->dump();
    } catch (const nlohmann::json::exception&) {
      return std::nullopt;  // a string that is not valid UTF-8
    }
    request.setBody(std::vector<uint8_t>(text.begin(), text.end()));
  }
  return request;
}

void HttpRequest::setBody(std::vector<uint8_t> bytes) {
  auto segmented = std::make_shared<SegmentedBody>();
  // An empty vector still leaves a body, of size 0, because append skips it. That differs from no
  // body at all: start() then sends a POST-style request of length 0.
  segmented->append(std::make_shared<const std::vector<uint8_t>>(std::move(bytes)));
  body = std::move(segmented);
}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    // The sizes are compared first because a string_view need not end in a null byte, and so that
    // a mere prefix does not match. With duplicates the first one wins.
    if (key.size() == name.size() && ::strncasecmp(key.data(), name.data(), key.size()) == 0) {
      return value;
    }
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------
// The transfer engine

namespace {

class Transfer : public HttpTask {
 public:
  Transfer(HttpRequest request, HttpCompletion completion, std::function<void()> wake)
      : request_(std::move(request)), completion_(std::move(completion)), wake_(std::move(wake)) {}

  ~Transfer() override { release(); }

  void cancel() override {
    // Only sets a flag; the HTTP thread ends the transfer when it next looks. The exchange lets
    // just the first call wake that thread.
    if (cancelRequested_.exchange(true)) return;
    if (wake_) wake_();
  }
  bool cancelRequested() const { return cancelRequested_.load(); }

  // Everything below runs on the HTTP thread only.

  bool start(CURLM* multi, const std::string& caFile) {
    easy_ = curl_easy_init();
    if (!easy_) return false;
    CURL* e = easy_;
    curl_easy_setopt(e, CURLOPT_PRIVATE, this);
    curl_easy_setopt(e, CURLOPT_URL, request_.url.c_str());
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are followed here, not by the transfer engine: it would send our own
    // header fields (the API key) and the body to whatever origin the answer names.
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    // Replaces the bundle file only: the system's CA folder stays trusted as well.
    if (!caFile.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, caFile.c_str());
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
    // The engine refuses an announced length beyond the bound; onBody also counts what
    // arrives, for answers of no announced length and for decoded content.
    curl_easy_setopt(
        e, CURLOPT_MAXFILESIZE_LARGE,
        static_cast<curl_off_t>(std::min<uint64_t>(request_.maxResponseBodySize, INT64_MAX)));
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Transfer::onProgress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, this);

    const std::string& method = request_.method;
    if (request_.body) {
      curl_easy_setopt(e, CURLOPT_POST, 1L);
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(request_.body->size()));
      curl_easy_setopt(e, CURLOPT_READFUNCTION, &Transfer::onRead);
      curl_easy_setopt(e, CURLOPT_READDATA, this);
      // Resending after a lost reused connection starts the body again.
      curl_easy_setopt(e, CURLOPT_SEEKFUNCTION, &Transfer::onSeek);
      curl_easy_setopt(e, CURLOPT_SEEKDATA, this);
      if (method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
    } else if (method == "HEAD") {
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (method != "GET") {
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
    }

    for (const auto& [name, value] : request_.headers) {
      std::string line = value.empty() ? name + ";" : name + ": " + value;
      headerList_ = curl_slist_append(headerList_, line.c_str());
    }
    // The body follows at once: no round trip waiting for "100 Continue".
    headerList_ = curl_slist_append(headerList_, "Expect:");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headerList_);

    lastProgress_ = Clock::now();
    if (curl_multi_add_handle(multi, e) != CURLM_OK) return false;
    multi_ = multi;
    return true;
  }

  CURL* easy() const { return easy_; }

  // An idle limit, not a total one: each sign of progress moves it on. At least 1 ms is used, so a
  // zero timeout is not already over when the transfer starts.
  Clock::time_point deadline() const {
    return lastProgress_ + std::max(request_.timeout, std::chrono::milliseconds(1));
  }

  // After the transfer ended with `code`: the result to deliver, or none when the answer
  // was a redirect to follow and the transfer has started again for it.
  std::optional<HttpResult> afterAnswer(CURLM* multi, const std::string& caFile, CURLcode code) {
    if (code != CURLE_OK) return resultFor(code);
    long status = 0;
    char* location = nullptr;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(easy_, CURLINFO_REDIRECT_URL, &location);
    auto step = location ? http_internal::redirectStep(request_.url, request_.method,
                                                       request_.body != nullptr, status, location)
                         : std::nullopt;
    if (!step) return resultFor(code);
    if (step->refused) return urlError(UrlErrorCode::badServerResponse);
    if (++redirects_ > kMaxRedirects) return urlError(UrlErrorCode::httpTooManyRedirects);
    follow(*step);
    release();
    response_ = HttpResponse();
    readOffset_ = 0;
    lastDown_ = lastUp_ = 0;
    if (!start(multi, caFile)) return urlError(UrlErrorCode::unknown);
    return std::nullopt;
  }

  HttpResult resultFor(CURLcode code) {
    if (bodyTooLarge_) return urlError(UrlErrorCode::dataLengthExceedsMaximum);
    if (code != CURLE_OK) {
      long osErrno = 0;
      curl_easy_getinfo(easy_, CURLINFO_OS_ERRNO, &osErrno);
      return urlError(urlErrorCodeForCurlCode(code, static_cast<int>(osErrno)));
    }
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &response_.status);
    return std::move(response_);
  }

  // Delivers the result once and lets go of the handle.
  void finish(HttpResult result) {
    release();
    // The body may be a large file that the caller lets go of once answered.
    request_.body.reset();
    HttpCompletion completion = std::move(completion_);
    completion_ = nullptr;
    if (!completion) return;
    try {
      completion(std::move(result));
    } catch (...) {
      // A throwing completion must not take the HTTP thread down with it.
    }
  }

 private:
  // May be called repeatedly: by a redirect, by finish() and by the destructor. The handle leaves
  // the multi handle before its clean-up, and the header list is freed last because libcurl uses
  // it without copying it.
  void release() {
    if (easy_) {
      if (multi_) curl_multi_remove_handle(multi_, easy_);
      curl_easy_cleanup(easy_);
      easy_ = nullptr;
      multi_ = nullptr;
    }
    if (headerList_) {
      curl_slist_free_all(headerList_);
      headerList_ = nullptr;
    }
  }

  static constexpr int kMaxRedirects = 16;

  void removeHeaders(std::initializer_list<std::string_view> names) {
    auto named = [&](const std::pair<std::string, std::string>& header) {
      for (std::string_view name : names) {
        if (header.first.size() == name.size() &&
            ::strncasecmp(header.first.data(), name.data(), name.size()) == 0) {
          return true;
        }
      }
      return false;
    };
    auto& headers = request_.headers;
    headers.erase(std::remove_if(headers.begin(), headers.end(), named), headers.end());
  }

  // The request becomes the redirect's. Credentials never go on to another origin, and
  // once dropped they stay dropped for every later step.
  void follow(const http_internal::RedirectStep& step) {
    request_.url = step.url;
    request_.method = step.method;
    // These two headers describe the body, so they go with it.
    if (!step.keepsBody && request_.body) {
      request_.body.reset();
      removeHeaders({"Content-Type", "Content-Length"});
    }
    if (step.crossesOrigin) removeHeaders({"Authorization", "x-api-key", "Cookie"});
  }

  void progressed() { lastProgress_ = Clock::now(); }

  static size_t onBody(char* data, size_t size, size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    size_t n = size * count;
    auto& body = t->response_.body;
    if (n > t->request_.maxResponseBodySize -
                std::min<uint64_t>(body.size(), t->request_.maxResponseBodySize)) {
      t->bodyTooLarge_ = true;
      return 0;  // ends the transfer
    }
    if (body.empty() && t->announcedLength_ > 0) body.reserve(t->announcedLength_);
    body.insert(body.end(), data, data + n);
    t->progressed();
    return n;
  }

  static size_t onHeader(char* data, size_t size, size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    size_t n = size * count;
    std::string_view line(data, n);
    t->progressed();
    // A new status line begins the headers of another answer (a redirect, "100 Continue").
    if (line.starts_with("HTTP/")) {
      t->response_.headers.clear();
      t->announcedLength_ = 0;
      return n;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return n;
    auto trim = [](std::string_view s) {
      while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
      while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ')) {
        s.remove_suffix(1);
      }
      return std::string(s);
    };
    std::string name(line.substr(0, colon)), value = trim(line.substr(colon + 1));
    t->noteAnnouncedLength(name, value);
    t->response_.headers.emplace_back(std::move(name), std::move(value));
    return n;
  }

  // A Content-Length within the bound sizes the body once, so that it is not copied as it
  // grows. One beyond the bound the engine refuses itself (CURLOPT_MAXFILESIZE_LARGE).
  void noteAnnouncedLength(std::string_view name, std::string_view value) {
    if (name.size() != 14 || ::strncasecmp(name.data(), "Content-Length", 14) != 0) return;
    uint64_t length = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
    if (ec != std::errc() || end == value.data()) return;
    if (length <= request_.maxResponseBodySize) announcedLength_ = length;
  }

  static size_t onRead(char* out, size_t size, size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    size_t n =
        t->request_.body->read(t->readOffset_, reinterpret_cast<uint8_t*>(out), size * count);
    t->readOffset_ += n;
    if (n > 0) t->progressed();
    // Returning 0 tells libcurl that the body is complete.
    return n;
  }

  static int onSeek(void* self, curl_off_t offset, int origin) {
    auto* t = static_cast<Transfer*>(self);
    // An offset equal to the size is allowed: it is the end, and the next read gives 0.
    if (origin != SEEK_SET || offset < 0 ||
        static_cast<uint64_t>(offset) > t->request_.body->size()) {
      return CURL_SEEKFUNC_CANTSEEK;
    }
    t->readOffset_ = static_cast<uint64_t>(offset);
    return CURL_SEEKFUNC_OK;
  }

  // libcurl also calls this while nothing moves, so only changed counters count as progress;
  // otherwise a stalled transfer would never time out. A non-zero return would abort the transfer.
  static int onProgress(void* self, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    auto* t = static_cast<Transfer*>(self);
    if (dlnow != t->lastDown_ || ulnow != t->lastUp_) {
      t->lastDown_ = dlnow;
      t->lastUp_ = ulnow;
      t->progressed();
    }
    return 0;
  }

  HttpRequest request_;
  HttpCompletion completion_;
  std::function<void()> wake_;
  std::atomic<bool> cancelRequested_{false};

  CURL* easy_ = nullptr;
  CURLM* multi_ = nullptr;
  curl_slist* headerList_ = nullptr;
  HttpResponse response_;
  uint64_t readOffset_ = 0;
  int redirects_ = 0;
  uint64_t announcedLength_ = 0;
  bool bodyTooLarge_ = false;
  curl_off_t lastDown_ = 0;
  curl_off_t lastUp_ = 0;
  Clock::time_point lastProgress_;
};

}  // namespace

// The state shared by the client and its thread. Both hold it through a shared_ptr, so the multi
// handle is cleaned up only after the last of them lets go.
struct HttpClient::Impl {
  CURLM* multi = nullptr;
  std::thread thread;

  std::mutex mutex;  // guards the fields below, and `multi` against its clean-up
  std::deque<std::shared_ptr<Transfer>> incoming;
  std::string caFile;
  bool stopping = false;

  // HTTP thread only.
  std::map<CURL*, std::shared_ptr<Transfer>> active;

  ~Impl() {
    if (multi) curl_multi_cleanup(multi);
  }

  void wake() {
    std::lock_guard<std::mutex> lock(mutex);
    if (multi) curl_multi_wakeup(multi);
  }

  // Each round takes in new requests, lets curl work, delivers finished transfers, then handles
  // cancellations and time-outs, and finally sleeps. An answer that is complete in the same round
  // as a cancellation is therefore still delivered.
  void run() {
    for (;;) {
      std::deque<std::shared_ptr<Transfer>> fresh;
      std::string ca;
      {
        // Held only while taking the queue. Completions run without the lock, so they may send new
        // requests or destroy the client.
        std::lock_guard<std::mutex> lock(mutex);
        if (stopping) break;
        fresh.swap(incoming);
        ca = caFile;
      }
      for (auto& transfer : fresh) {
        if (transfer->cancelRequested()) {
          transfer->finish(urlError(UrlErrorCode::cancelled));
        } else if (!transfer->start(multi, ca)) {
          transfer->finish(urlError(UrlErrorCode::unknown));
        } else {
          active.emplace(transfer->easy(), transfer);
        }
      }

      int running = 0;
      curl_multi_perform(multi, &running);
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
        if (msg->msg != CURLMSG_DONE) continue;
        auto it = active.find(msg->easy_handle);
        if (it == active.end()) continue;
        auto transfer = it->second;
        // Erased before afterAnswer(), which may free the handle that serves as the key. A
        // redirect gets a new handle, perhaps at the same address, and is entered again under it.
        active.erase(it);
        if (auto result = transfer->afterAnswer(multi, ca, msg->data.result)) {
          transfer->finish(std::move(*result));
        } else {
          active.emplace(transfer->easy(), transfer);
        }
      }

      // Cancellations and time-outs; the nearest deadline bounds the wait below.
      auto now = Clock::now();
      auto nearest = now + std::chrono::seconds(1);
      for (auto it = active.begin(); it != active.end();) {
        // This copy keeps the transfer alive once its map entry is erased.
        auto transfer = it->second;
        if (transfer->cancelRequested()) {
          it = active.erase(it);
          transfer->finish(urlError(UrlErrorCode::cancelled));
        } else if (transfer->deadline() <= now) {
          it = active.erase(it);
          transfer->finish(urlError(UrlErrorCode::timedOut));
        } else {
          nearest = std::min(nearest, transfer->deadline());
          ++it;
        }
      }

      long curlWait = -1;
      curl_multi_timeout(multi, &curlWait);
      // The cast drops fractions, so 1 ms is added: 250.4 ms becomes 251, not 250, which would
      // wake the loop just before the deadline. The wait is at most 1001 ms.
      long wait =
          static_cast<long>(
              std::chrono::duration_cast<std::chrono::milliseconds>(nearest - now).count()) +
          1;
      // Negative means that curl has no timer of its own set.
      if (curlWait >= 0) wait = std::min(wait, curlWait);
      // A wake-up that came before this call still ends it at once, so a request queued since the
      // swap above does not wait.
      curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait), nullptr);
    }

    // Stopping: every request still open ends as cancelled.
    std::deque<std::shared_ptr<Transfer>> left;
    {
      std::lock_guard<std::mutex> lock(mutex);
      // `stopping` is already set, and send() checks it under this mutex, so nothing can join the
      // queue after this swap.
      left.swap(incoming);
    }
    for (auto& [easy, transfer] : active) left.push_back(transfer);
    active.clear();
    for (auto& transfer : left) transfer->finish(urlError(UrlErrorCode::cancelled));
  }
};

HttpClient::HttpClient() : impl_(std::make_shared<Impl>()) {
  initCurlOnce();
  impl_->multi = curl_multi_init();
  // The thread shares the engine, so that it may outlive this object (see the destructor).
  impl_->thread = std::thread([impl = impl_] { impl->run(); });
}

HttpClient::~HttpClient() {
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->wake();
  // A thread cannot join itself. Once detached, it keeps the shared state alive through its own
  // pointer until run() returns.
  if (impl_->thread.get_id() == std::this_thread::get_id()) {
    // Destroyed from a completion: the loop ends once that completion returns.
    impl_->thread.detach();
  } else {
    impl_->thread.join();
  }
}

HttpClient& HttpClient::shared() {
  // Never destroyed: requests may still finish while the process exits.
  static HttpClient* client = new HttpClient();
  return *client;
}

void HttpClient::setExtraCAFile(std::string path) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->caFile = std::move(path);
}

std::shared_ptr<HttpTask> HttpClient::send(HttpRequest request, HttpCompletion completion) {
  // Weak, because the caller may keep the task for long: a strong pointer would keep the whole
  // engine alive with it. Cancelling after the engine is gone wakes nothing.
  std::weak_ptr<Impl> weak = impl_;
  auto transfer = std::make_shared<Transfer>(std::move(request), std::move(completion), [weak] {
    if (auto impl = weak.lock()) impl->wake();
  });
  bool accepted;
  {
    // The check and the push share one lock, so a request is either refused here or seen by the
    // thread, at the latest in its final swap.
    std::lock_guard<std::mutex> lock(impl_->mutex);
    accepted = !impl_->stopping;
    if (accepted) impl_->incoming.push_back(transfer);
  }
  if (accepted) {
    // Called after the block above has unlocked, since wake() takes the same non-recursive mutex.
    impl_->wake();
  } else {
    transfer->finish(urlError(UrlErrorCode::cancelled));  // the client is shutting down
  }
  return transfer;
}

}  // namespace kiv
