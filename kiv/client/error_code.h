#ifndef KIV_CLIENT_ERROR_CODE_H_
#define KIV_CLIENT_ERROR_CODE_H_

#include <cstdint>
#include <string_view>

#include "kiv/platform/error/error.h"

namespace kiv {

// The library's own error codes, in errors of the domain "Kiv". Codes of the service and
// of HTTP pass through unchanged in the same form. Code 0 is none of these: it means no
// answer at all, a service error without a "code" or a registration that got no HTTP
// answer.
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

// The only maker of the library's error values: domain "Kiv", the code, no information.
Error kivErrorWithCode(int64_t code);
inline Error kivErrorWithCode(KivErrorCode code) {
  return kivErrorWithCode(static_cast<int64_t>(code));
}

// A short English description of an error of the domain "Kiv" whose code is one of the
// library's or 0, for logs; empty for any other error, whose code belongs to the service,
// to HTTP or to another domain. The error value itself carries no text.
std::string_view kivErrorDescription(const Error& error);

}  // namespace kiv

#endif  // KIV_CLIENT_ERROR_CODE_H_
