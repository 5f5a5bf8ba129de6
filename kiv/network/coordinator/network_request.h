#ifndef KIV_NETWORK_COORDINATOR_NETWORK_REQUEST_H_
#define KIV_NETWORK_COORDINATOR_NETWORK_REQUEST_H_

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace kiv {

// How a request travels: a socket call, or an HTTP transfer (download or upload,
// chosen by the request's class).
enum class KivNetworkType : int64_t {
  rpc = 0,
  http = 1,
};

// One exchange with the service: the socket event name or HTTP path, and its
// parameters (the socket call's one argument, or the transfer's parameters). The
// parameters must not change once the request is begun: an upload sends its file from
// them in place.
class KivNetworkRequest {
 public:
  KivNetworkRequest(std::string endpoint, std::optional<nlohmann::json> params,
                    KivNetworkType type = KivNetworkType::rpc)
      : networkType_(type), endpoint_(std::move(endpoint)), params_(std::move(params)) {}
  virtual ~KivNetworkRequest() = default;

  static std::shared_ptr<KivNetworkRequest> requestWithEndpoint(
      std::string endpoint, std::optional<nlohmann::json> params) {
    return std::make_shared<KivNetworkRequest>(std::move(endpoint), std::move(params));
  }

  KivNetworkType networkType() const { return networkType_; }
  void setNetworkType(KivNetworkType type) { networkType_ = type; }
  const std::string& endpoint() const { return endpoint_; }
  void setEndpoint(std::string endpoint) { endpoint_ = std::move(endpoint); }
  const std::optional<nlohmann::json>& params() const { return params_; }
  void setParams(std::optional<nlohmann::json> params) { params_ = std::move(params); }

 protected:
  std::optional<nlohmann::json>& mutableParams() { return params_; }

 private:
  KivNetworkType networkType_;
  std::string endpoint_;
  std::optional<nlohmann::json> params_;
};

// Marks a media download.
class KivNetworkHTTPDownloadRequest : public KivNetworkRequest {
 public:
  using KivNetworkRequest::KivNetworkRequest;
};

// Marks a multipart upload.
class KivNetworkHTTPUploadRequest : public KivNetworkRequest {
 public:
  using KivNetworkRequest::KivNetworkRequest;
  // Drops the "file" parameter once the upload is answered: the bytes need not live as
  // long as whatever holds the request. Called on the main queue once the answer is in,
  // when nothing reads the params any more.
  void releaseFile() {
    if (auto& params = mutableParams(); params && params->is_object()) params->erase("file");
  }
};

// The handle of a retryable request. While the request waits for a connection it
// lives only as long as some caller holds this token; once sent it completes even
// if the token is released.
class KivNetworkRequestToken {
 public:
  bool isOngoing() const { return isOngoing_; }
  void setIsOngoing(bool ongoing) { isOngoing_ = ongoing; }

 private:
  bool isOngoing_ = false;
};

}  // namespace kiv

#endif  // KIV_NETWORK_COORDINATOR_NETWORK_REQUEST_H_
