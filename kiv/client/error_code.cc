/*
 * Makes error values of the domain "Kiv" and turns them back into short English texts. An error
 * starts as a domain and a code; one built from a service answer also takes the answer's message
 * along. The description prefers that message and falls back to a table keyed by the code.
 * Comparison and description both check the domain first, because other domains may use the same
 * numbers.
 */
#include "kiv/client/error_code.h"

#include <nlohmann/json.hpp>

#include "kiv/platform/json/json_reader.h"

namespace kiv {

namespace {

constexpr std::string_view kKivDomain = "Kiv";

// Each text is a string literal, so the view stays valid without the error. A code without a case,
// such as 418, gives an empty view, which callers can test with empty().
std::string_view describeCode(int64_t code) {
  switch (code) {
    case 0:
      return "the service reported an error without a code";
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
    // HTTP statuses, which the service also uses as the codes of its answers.
    case 204:
      return "the service answered without content";
    case 400:
      return "the service found the request malformed (400)";
    case 401:
      return "the service did not accept the credentials (401)";
    case 403:
      return "the service does not allow this to the user (403)";
    case 404:
      return "the service does not know what was asked for (404)";
    case 409:
      return "the request conflicts with the service's state (409)";
    case 413:
      return "the request is too large for the service (413)";
    case 429:
      return "too many requests; the service asks to try again later (429)";
    case 500:
      return "the service failed to carry out the request (500)";
    case 502:
    case 503:
    case 504:
      return "the service is unavailable for now";
    default:
      return {};
  }
}

}  // namespace

Error kivErrorWithCode(int64_t code) { return Error{std::string(kKivDomain), code, nullptr}; }

Error kivServiceErrorWithCode(int64_t code, const nlohmann::json& answer) {
  Error error = kivErrorWithCode(code);
  auto message = json::stringAt(answer, "message");
  // An empty message leaves userInfo null, so a 403 with "message": "" is described by the table's
  // text for 403 and not by nothing.
  if (message && !message->empty()) error.userInfo = nlohmann::json{{"message", *message}};
  return error;
}

bool operator==(const Error& error, KivErrorCode known) {
  // The number is compared through the header's int64_t overload, as a scoped enum does not
  // convert to an integer by itself.
  return error.domain == kKivDomain && error.code == known;
}

std::string_view kivErrorDescription(const Error& error) {
  if (error.domain != kKivDomain) return {};
  if (const auto* message = json::member(error.userInfo.json(), "message")) {
    // The type is checked again because an Error can be built with any information; get_ref throws
    // when the value is not a string.
    if (message->is_string() && !message->get_ref<const std::string&>().empty()) {
      // Taken by reference, so that the view points into the error's own text and not into a
      // temporary copy.
      return message->get_ref<const std::string&>();
    }
  }
  return describeCode(error.code);
}

}  // namespace kiv
