#ifndef KIV_CLIENT_ERROR_CODE_H_
#define KIV_CLIENT_ERROR_CODE_H_

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "kiv/platform/error/error.h"

namespace kiv {

// The library's own error codes, in errors of the domain "Kiv". Codes of the service and
// of HTTP pass through unchanged in the same form. Code 0 is none of these: it is a
// service error without a "code".
enum class KivErrorCode : int64_t {
  unauthorized = 400100,              // registration answered with HTTP 401
  sessionRejected = 400312,           // the socket reported 400312; the library logs out
  noAcknowledgement = 500000,         // a socket call was not acknowledged in time
  invalidInput = 800110,              // an argument is missing or empty, or no user is registered
  invalidResponse = 800130,           // an answer is unusable, or a watched record disappeared
  authenticationInProgress = 800170,  // registration started while another one runs
  noConnection = 800210,              // no socket, no access token, or a connection failure
};

// error.code == KivErrorCode::noConnection (and the reverse order, and !=).
constexpr bool operator==(int64_t code, KivErrorCode known) {
  return code == static_cast<int64_t>(known);
}
// An error of the domain "Kiv" with that code; another domain's equal number is not it.
bool operator==(const Error& error, KivErrorCode known);

// The maker of the library's error values: domain "Kiv", the code, no information.
Error kivErrorWithCode(int64_t code);
inline Error kivErrorWithCode(KivErrorCode code) {
  return kivErrorWithCode(static_cast<int64_t>(code));
}

// An error the service answered with: domain "Kiv" and the code, and, when `answer` is a
// JSON object with a non-empty text "message", the information {"message": that text}.
Error kivServiceErrorWithCode(int64_t code, const nlohmann::json& answer);

// A short English description of an error of the domain "Kiv", for logs and for showing:
// the service's own message when the error carries one, else a text for the library's
// codes, for 0 and for the common HTTP statuses; empty for any other code and for other
// domains. A message is read from the error's information, so the view
// lasts as long as the error (or a copy of it).
std::string_view kivErrorDescription(const Error& error);

}  // namespace kiv

#endif  // KIV_CLIENT_ERROR_CODE_H_
