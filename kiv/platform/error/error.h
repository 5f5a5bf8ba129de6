#ifndef KIV_PLATFORM_ERROR_ERROR_H_
#define KIV_PLATFORM_ERROR_ERROR_H_

#include <cstdint>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>

namespace kiv {

// An error value: a domain, an integer code and optional extra information
// (null when there is none). The library's own errors carry the domain "Kiv"
// and no information; the code alone tells failures apart.
struct Error {
  std::string domain;
  int64_t code = 0;
  nlohmann::json userInfo;

  friend bool operator==(const Error& a, const Error& b) {
    return a.domain == b.domain && a.code == b.code && a.userInfo == b.userInfo;
  }
  friend std::ostream& operator<<(std::ostream& os, const Error& e) {
    os << e.domain << ' ' << e.code;
    if (!e.userInfo.is_null()) os << ' ' << e.userInfo.dump();
    return os;
  }
};

// Receiver of errors that belong to no request (failed background commits,
// connection failures, rejected sessions).
class AsyncErrorSender {
 public:
  virtual ~AsyncErrorSender() = default;
  // A receiver that does not override this drops the error.
  virtual void sendAsyncError(const Error& error) { (void)error; }
};

}  // namespace kiv

#endif  // KIV_PLATFORM_ERROR_ERROR_H_
