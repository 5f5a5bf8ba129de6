// Media transfers over HTTPS: downloads (one per endpoint at a time) and multipart uploads.

#include <string_view>

#include "kiv/client/error_code.h"
#include "kiv/network/session/network_session.h"
#include "kiv/platform/http/http_client.h"
#include "kiv/platform/http/multipart_form.h"
#include "kiv/platform/http/url.h"
#include "kiv/platform/http/url_error.h"
#include "kiv/platform/json/json_reader.h"

namespace kiv {

namespace {

std::string bearer(const std::string& token) { return "Bearer " + token; }

// The text a form field carries: a string itself, a number in decimal, a boolean as
// 1 or 0, anything else as its JSON text.
std::string formText(const nlohmann::json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "1" : "0";
  return value.dump();
}

// The error of an answer outside 2xx: its body's "code" when the body is a JSON object
// that has one, else the HTTP status, with the body's "message" when it has one.
Error errorOfAnswer(const HttpResponse& response) {
  const std::string_view body(reinterpret_cast<const char*>(response.body.data()),
                              response.body.size());
  auto value = json::parseWithError(body, nullptr);
  if (!value || !value->is_object()) return kivErrorWithCode(response.status);
  return kivServiceErrorWithCode(json::intAt(*value, "code").value_or(response.status), *value);
}

}  // namespace

void KivNetworkSession::removeMediaTask(const std::string& endpoint,
                                        const std::shared_ptr<MediaTask>& entry) {
  std::lock_guard<std::mutex> lock(fieldsMutex_);
  auto it = mediaTasks_.find(endpoint);
  if (it != mediaTasks_.end() && it->second == entry) mediaTasks_.erase(it);
}

std::vector<std::string> KivNetworkSession::mediaTaskEndpoints() const {
  std::lock_guard<std::mutex> lock(fieldsMutex_);
  std::vector<std::string> endpoints;
  for (const auto& [endpoint, entry] : mediaTasks_) endpoints.push_back(endpoint);
  return endpoints;
}

void KivNetworkSession::sendHTTPDownloadRequest(const std::string& endpoint,
                                                const nlohmann::json& params,
                                                HTTPCompletion completion) {
  (void)params;
  // The request carries the user's token: an endpoint that leaves the service's origin
  // or path sends nothing.
  auto url = serviceURL(baseURL(), endpoint);
  auto entry = std::make_shared<MediaTask>();
  std::optional<std::string> token;
  {
    std::lock_guard<std::mutex> lock(fieldsMutex_);
    if (mediaTasks_.count(endpoint)) return;  // the running download answers its own caller
    token = accessToken_;
    // The entry goes in before the request starts, so that an answer arriving at once
    // finds it to remove.
    if (token && url) mediaTasks_[endpoint] = entry;
  }
  if (!token) {
    if (completion) completion(std::nullopt, kivErrorWithCode(KivErrorCode::noConnection));
    return;
  }
  if (!url) {
    if (completion) {
      completion(std::nullopt, kivErrorWithCode(static_cast<int64_t>(UrlErrorCode::badURL)));
    }
    return;
  }
  HttpRequest request;
  request.method = "GET";
  request.url = std::move(*url);
  request.headers.emplace_back("Authorization", bearer(*token));
  request.timeout = kDownloadTimeout;
  request.maxResponseBodySize = kMaxMediaSize;

  std::weak_ptr<KivNetworkSession> weak = weak_from_this();
  auto task = HttpClient::shared().send(
      std::move(request), [weak, endpoint, entry, completion](HttpResult result) {
        if (auto self = weak.lock()) self->removeMediaTask(endpoint, entry);
        if (!completion) return;
        if (const auto* error = std::get_if<Error>(&result)) {
          completion(std::nullopt, kivErrorWithCode(error->code));
          return;
        }
        auto& response = std::get<HttpResponse>(result);
        if (response.status < 200 || response.status >= 300) {
          // An error page is never the user's media, whatever its body holds.
          completion(std::nullopt, errorOfAnswer(response));
          return;
        }
        if (response.body.empty()) {
          completion(std::nullopt, kivErrorWithCode(KivErrorCode::invalidResponse));
          return;
        }
        completion(nlohmann::json::array({nlohmann::json::binary(std::move(response.body))}),
                   std::nullopt);
      });
  bool cancelNow = false;
  {
    std::lock_guard<std::mutex> lock(fieldsMutex_);
    entry->task = task;
    cancelNow = entry->cancelRequested;
  }
  if (cancelNow && task) task->cancel();
}

void KivNetworkSession::cancelRequestWithEndpoint(const std::string& endpoint) {
  std::shared_ptr<HttpTask> task;
  {
    std::lock_guard<std::mutex> lock(fieldsMutex_);
    auto it = mediaTasks_.find(endpoint);
    if (it == mediaTasks_.end()) return;
    task = it->second->task;
    // Not started yet: the starter cancels it as soon as it has the task.
    if (!task) it->second->cancelRequested = true;
  }
  if (task) task->cancel();
}

void KivNetworkSession::sendHTTPUploadRequest(const std::string& endpoint,
                                              std::shared_ptr<const nlohmann::json> params,
                                              HTTPCompletion completion) {
  const nlohmann::json* file = params ? json::member(*params, "file") : nullptr;
  if (!file || !file->is_binary()) {
    if (completion) completion(std::nullopt, kivErrorWithCode(KivErrorCode::invalidInput));
    return;
  }
  // Shares the parameters' ownership: the body reads the bytes where they are.
  std::shared_ptr<const std::vector<uint8_t>> bytes(params, &file->get_binary());
  auto mimeType = json::stringAt(*params, "mimetype").value_or("application/octet-stream");
  auto filename = json::stringAt(*params, "filename");
  // The form fields are the other keys, copied one by one (the file is not among them).
  nlohmann::json fields = nlohmann::json::object();
  for (const auto& [key, value] : params->items()) {
    if (key != "file" && key != "mimetype" && key != "filename") fields[key] = value;
  }
  sendHTTPRequest(endpoint, fields, std::move(bytes), filename, mimeType, std::move(completion));
}

void KivNetworkSession::sendHTTPRequest(const std::string& endpoint, const nlohmann::json& params,
                                        std::shared_ptr<const std::vector<uint8_t>> file,
                                        const std::optional<std::string>& filename,
                                        const std::string& mimeType, HTTPCompletion completion) {
  auto token = accessToken();
  if (!token) {
    if (completion) completion(std::nullopt, kivErrorWithCode(KivErrorCode::noConnection));
    return;
  }
  MultipartForm form;
  if (params.is_object()) {
    for (const auto& [key, value] : params.items()) {
      if (value.is_array()) {
        for (const auto& element : value) form.addField(key + "[]", formText(element));
      } else {
        form.addField(key, formText(value));
      }
    }
  }
  form.setFile("file", filename, mimeType,
               file ? std::move(file) : std::make_shared<const std::vector<uint8_t>>());

  auto url = serviceURL(baseURL(), endpoint);
  if (!url) {
    if (completion) completion(std::nullopt, urlError(UrlErrorCode::badURL));
    return;
  }
  HttpRequest request;
  request.method = "POST";
  request.url = std::move(*url);
  request.headers.emplace_back("Content-Type", form.contentType());
  request.headers.emplace_back("Authorization", bearer(*token));
  request.body = form.body();
  HttpClient::shared().send(std::move(request), [completion](HttpResult result) {
    if (!completion) return;
    if (auto* error = std::get_if<Error>(&result)) {
      completion(std::nullopt, std::move(*error));
      return;
    }
    const auto& response = std::get<HttpResponse>(result);
    const std::string_view body(reinterpret_cast<const char*>(response.body.data()),
                                response.body.size());
    if (response.status < 200 || response.status >= 300) {
      completion(std::nullopt, errorOfAnswer(response));
      return;
    }
    Error parseError;
    auto value = json::parseWithError(body, &parseError);
    if (value) {
      completion(nlohmann::json::array({std::move(*value)}), std::nullopt);
    } else {
      completion(std::nullopt, parseError);
    }
  });
}

}  // namespace kiv
