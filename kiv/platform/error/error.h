#ifndef KIV_PLATFORM_ERROR_ERROR_H_
#define KIV_PLATFORM_ERROR_ERROR_H_

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace kiv {

// The extra information of an error: a JSON value, or none. It is held behind a pointer
// so that a header using errors needs only the JSON declarations; a JSON null is none.
class ErrorInfo {
 public:
  ErrorInfo() = default;
  ErrorInfo(std::nullptr_t) {}
  // Implicit, so that Error{domain, code, json} reads as it did with a JSON member.
  ErrorInfo(const nlohmann::json& value);

  bool is_null() const { return value_ == nullptr; }
  // The value; a JSON null when there is none.
  const nlohmann::json& json() const;
  std::string dump() const;

  friend bool operator==(const ErrorInfo& a, const ErrorInfo& b);

 private:
  std::shared_ptr<const nlohmann::json> value_;
};

// An error value: a domain, an integer code and optional extra information
// (none when there is none). The library's own errors carry the domain "Kiv"
// and no information; the code alone tells failures apart.
struct Error {
  std::string domain;
  int64_t code = 0;
  ErrorInfo userInfo;

  friend bool operator==(const Error& a, const Error& b) {
    return a.domain == b.domain && a.code == b.code && a.userInfo == b.userInfo;
  }
  // "domain code", then the information as JSON text when there is some.
  friend std::ostream& operator<<(std::ostream& os, const Error& e);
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
