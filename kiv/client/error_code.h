#ifndef KIV_CLIENT_ERROR_CODE_H_
#define KIV_CLIENT_ERROR_CODE_H_

#include <cstdint>

#include "kiv/platform/error/error.h"

namespace kiv {

// The library's own error codes. Codes of the service and of HTTP pass through
// unchanged in the same form.
enum class KivErrorCode : int64_t {
  unauthorized = 400100,              // registration answered with HTTP 401
  sessionRejected = 400312,           // the socket reported 400312; the library logs out
  noAcknowledgement = 500000,         // a socket call was not acknowledged in time
  invalidInput = 800110,              // an argument is missing or empty, or no user is registered
  invalidResponse = 800130,           // an answer is unusable, or a watched record disappeared
  authenticationInProgress = 800170,  // registration started while another one runs
  noConnection = 800210,              // no socket, no access token, or a connection failure
};

// The only maker of the library's error values: domain "Kiv", the code, no information.
Error kivErrorWithCode(int64_t code);
inline Error kivErrorWithCode(KivErrorCode code) {
  return kivErrorWithCode(static_cast<int64_t>(code));
}

}  // namespace kiv

#endif  // KIV_CLIENT_ERROR_CODE_H_
