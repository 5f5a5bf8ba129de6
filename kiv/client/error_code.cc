/*
 * Makes the library's errors, compares them with known codes and describes them for logs, all tied
 * to one domain text so that an equal number from another domain never matches.
 */
#include "kiv/client/error_code.h"

namespace kiv {

namespace {

constexpr std::string_view kKivDomain = "Kiv";

}  // namespace

Error kivErrorWithCode(int64_t code) { return Error{std::string(kKivDomain), code, nullptr}; }

bool operator==(const Error& error, KivErrorCode known) {
  // The code comparison picks the header's int64_t overload, so this operator does not call
  // itself.
  return error.domain == kKivDomain && error.code == known;
}

std::string_view kivErrorDescription(const Error& error) {
  if (error.domain != kKivDomain) return {};
  // Only the codes listed here have a text: 404 in this domain falls to the default and gives an
  // empty view. The texts are literals, so a returned view never dangles.
  switch (error.code) {
    case 0:
      return "no answer at all";
    case static_cast<int64_t>(KivErrorCode::unauthorized):
      return "the service refused the device registration (HTTP 401)";
    case static_cast<int64_t>(KivErrorCode::sessionRejected):
      return "the service rejected the session; the user was logged out";
    case static_cast<int64_t>(KivErrorCode::noAcknowledgement):
      return "the service did not acknowledge the call within 30 seconds";
    case static_cast<int64_t>(KivErrorCode::invalidInput):
      return "an argument is missing or empty, or no user is registered";
    case static_cast<int64_t>(KivErrorCode::invalidResponse):
      return "the answer was unusable, or the shown record was deleted";
    case static_cast<int64_t>(KivErrorCode::authenticationInProgress):
      return "a device registration is already running";
    case static_cast<int64_t>(KivErrorCode::noConnection):
      return "not connected to the service";
    default:
      return {};
  }
}

}  // namespace kiv
