// The session record, device registration, push registration and the local logout.

#include <filesystem>

#include "kiv/client/error_code.h"
#include "kiv/live_data/store_transaction.h"
#include "kiv/network/session/network_session.h"
#include "kiv/network/session/session_parameters_model.h"
#include "kiv/platform/credentials/credential_store.h"
#include "kiv/platform/dispatch/main_queue.h"
#include "kiv/platform/http/http_client.h"
#include "kiv/platform/http/url.h"
#include "kiv/platform/http/url_error.h"
#include "kiv/platform/json/json_reader.h"
#include "kiv/platform/store/store.h"

namespace kiv {

namespace {

constexpr const char* kDevicePath = "/v1/device";
constexpr const char* kNotificationPath = "/v1/notification";

// The range is half open: 200 and 299 count as success, 300 and the 0 used for a missing answer do
// not.
bool isSuccessStatus(long statusCode) { return statusCode >= 200 && statusCode < 300; }

// A JSON request that failed: with an answer, its status; with none, it failed to reach
// the service: 800210, as for every other call without a connection. The library's own
// failure before anything was sent (a body that is not valid UTF-8, 800130) stays what it
// is.
Error errorOfFailedRequest(long statusCode, const Error& failure) {
  if (statusCode != 0) return kivErrorWithCode(statusCode);
  if (failure.domain == kUrlErrorDomain) return kivErrorWithCode(KivErrorCode::noConnection);
  return failure;
}

// Push answers are judged by their status alone: a 2xx answer succeeds even with an
// empty body, anything else fails with its status and the answer's message, if any.
void requestPush(KivNetworkSession& session, const std::string& apiKey, const char* method,
                 const std::string& url, const nlohmann::json& body,
                 KivNetworkSession::PushCompletion completion) {
  session.requestWithApiKey(
      apiKey, method, url, body,
      [completion](long statusCode, const nlohmann::json& answer) {
        if (!completion) return;
        if (isSuccessStatus(statusCode)) {
          completion(true, std::nullopt);
        } else {
          completion(false, kivServiceErrorWithCode(statusCode, answer));
        }
      },
      [completion](long statusCode, const Error& failure) {
        if (!completion) return;
        if (isSuccessStatus(statusCode)) {
          completion(true, std::nullopt);
        } else {
          completion(false, errorOfFailedRequest(statusCode, failure));
        }
      });
}

}  // namespace

std::string KivNetworkSession::baseURL() const { return config_ ? config_->endpoint() : ""; }

std::string KivNetworkSession::credentialService() const {
  const std::string folder =
      authStore_ ? std::filesystem::path(authStore_->configuration().path).parent_path().string()
                 : std::string();
  return KivSessionParametersModel::credentialServiceForStore(apiKey_, folder);
}

// Takes the first record of the auth store or makes one, and brings the session's own copy of the
// access token up to date on each call. With no auth store there is nothing to find, so each call
// makes a new record and clears this key's credential entries first.
std::shared_ptr<KivSessionParametersModel> KivNetworkSession::getOrCreateSession() {
  std::shared_ptr<KivSessionParametersModel> record;
  if (authStore_) {
    auto results = authStore_->objects<KivSessionParametersModel>();
    if (!results.empty()) record = results.at<KivSessionParametersModel>(0);
  }
  if (!record) {
    // Entries left behind by an earlier record (an auth file that was reset or
    // deleted) must not become this record's tokens.
    credentials_->removeAll(credentialService());
    record = std::make_shared<KivSessionParametersModel>();
    if (authStore_) {
      kivTransactionWithBlock(*authStore_, [&] { authStore_->add(record); });
    }
  }
  // The record itself does not save which credential store it uses. A handle fresh from the auth
  // store has no tokens until this call, so it must come before the accessToken() read below.
  record->attachCredentials(credentials_, credentialService());
  setAccessToken(record->accessToken());
  sessionRecord_ = record;
  return record;
}

// Answers from the cached handle while that is valid, which spares a store query and a credential
// read. Otherwise getOrCreateSession finds or makes a record, and a new one has no user id.
std::optional<std::string> KivNetworkSession::storedUserId() {
  // A deleted record (a logout, a reset auth file) is looked for again.
  if (!authStore_ || !sessionRecord_ || sessionRecord_->isInvalidated())
    return getOrCreateSession()->userId();
  return sessionRecord_->userId();
}

void KivNetworkSession::saveApiKey(const std::string& apiKey) {
  auto record = getOrCreateSession();
  // Without an auth store the next getOrCreateSession call makes another record, so a value set on
  // this one would not be found again.
  if (!authStore_) return;
  kivTransactionWithBlock(*authStore_, [&] { record->setApiKey(apiKey); });
}

std::optional<Error> KivNetworkSession::saveRefreshToken(const std::string& refreshToken,
                                                         const std::string& accessToken) {
  auto record = getOrCreateSession();
  if (!authStore_) return std::nullopt;
  std::optional<Error> failure;
  kivTransactionWithBlock(*authStore_, [&] {
    failure = record->setRefreshToken(refreshToken);
    if (!failure) failure = record->setAccessToken(accessToken);
  });
  // What earlier versions stored for the key is superseded; no one reads it.
  if (!failure)
    credentials_->removeAll(KivSessionParametersModel::credentialServiceForApiKey(apiKey_));
  return failure;
}

void KivNetworkSession::saveUserId(const std::string& userId) {
  auto record = getOrCreateSession();
  if (!authStore_) return;
  kivTransactionWithBlock(*authStore_, [&] { record->setUserId(userId); });
}

// At most one of the two handlers runs, on the main queue. The status is not judged here: a body
// that parses goes to success with whatever status it came with, so callers that care must check
// it. Failure gets status 0 when there was no answer, and the real status when the body was not
// JSON.
void KivNetworkSession::requestWithApiKey(const std::string& apiKey, const std::string& httpMethod,
                                          const std::string& url,
                                          const std::optional<nlohmann::json>& parameters,
                                          JSONSuccess success, JSONFailure failure) {
  auto request = HttpRequest::makeJSON(httpMethod, url, parameters);
  if (!request) {
    // Posted rather than called directly, so the handler runs on the same queue whether or not the
    // request could be built.
    MainQueue::shared().async([failure] {
      if (failure) failure(0, kivErrorWithCode(KivErrorCode::invalidResponse));
    });
    return;
  }
  request->headers.emplace_back("x-api-key", apiKey);
  HttpClient::shared().send(std::move(*request), [success, failure](HttpResult result) {
    MainQueue::shared().async([success, failure, result = std::move(result)] {
      if (const auto* error = std::get_if<Error>(&result)) {
        if (failure) failure(0, *error);
        return;
      }
      // std::get throws when the variant holds the other type, so the Error case above has to
      // return first.
      const auto& response = std::get<HttpResponse>(result);
      // The view borrows the body's bytes. They stay valid through the parse because this closure
      // owns the result.
      std::string_view text(reinterpret_cast<const char*>(response.body.data()),
                            response.body.size());
      auto value = json::parse(text);
      if (!value) {
        if (failure) failure(response.status, kivErrorWithCode(KivErrorCode::invalidResponse));
      } else if (success) {
        success(response.status, *value);
      }
    });
  });
}

void KivNetworkSession::registerDeviceWithUserId(const std::string& userId,
                                                 const std::optional<std::string>& displayName,
                                                 const std::string& deviceId,
                                                 const nlohmann::json& deviceData) {
  auto record = getOrCreateSession();
  auto storedUserId = record->userId();
  if (storedUserId && *storedUserId != userId) {
    unregisterCallbackIfAvailable();
    record = getOrCreateSession();
    storedUserId = record->userId();
  }
  // A token is only this user's when the record says it was registered for them; a
  // token stored without a user id (a registration that ended after a logout) is not.
  if (record->accessToken() && storedUserId == userId) {
    connectToServer();
    return;
  }
  saveUserId(userId);

  bool inFlight = false;
  {
    std::lock_guard<std::mutex> lock(authMutex_);
    inFlight = isAuthenticating_;
    if (!inFlight) isAuthenticating_ = true;
  }
  // The logout callback and the error delegate run without the lock: the logout
  // touches the registration state itself.
  if (inFlight) {
    endRegistration(kivErrorWithCode(KivErrorCode::authenticationInProgress));
    return;
  }
  announceOwnStatusChange();  // connecting while the request is in flight
  std::weak_ptr<KivNetworkSession> weak = weak_from_this();
  const uint64_t logoutsAtStart = logoutCount_.load();
  requestRegisterDeviceWithApiKey(
      apiKey_, userId, displayName, deviceId, deviceData,
      [weak, logoutsAtStart, userId, displayName, deviceId, deviceData](
          std::optional<std::string> refreshToken, std::optional<std::string> accessToken,
          std::optional<Error> error) {
        auto self = weak.lock();
        if (!self) return;
        self->setIsAuthenticating(false);
        if (error && *error == KivErrorCode::noConnection) {
          // The service could not be reached: nothing says the user is refused, so the
          // user stays registered on this device and the request is made again, as the
          // socket reconnects, until it is answered or the user logs out.
          self->emitError(*error);
          self->announceOwnStatusChange();
          MainQueue::shared().asyncAfter(
              self->socketTestSettings().reconnectWait,
              [weak, logoutsAtStart, userId, displayName, deviceId, deviceData] {
                auto again = weak.lock();
                if (!again || again->logoutCount_.load() != logoutsAtStart) return;
                if (again->getOrCreateSession()->userId() != userId) return;
                // The app registered again meanwhile, or that registration got its tokens.
                if (again->isAuthenticating() || again->accessToken()) return;
                again->registerDeviceWithUserId(userId, displayName, deviceId, deviceData);
              });
          return;
        }
        // Tokens that cannot be kept fail the registration like any other failure:
        // connecting without them only ends in the service rejecting the session.
        std::optional<Error> failure = error;
        if (!failure && refreshToken && accessToken) {
          failure = self->saveRefreshToken(*refreshToken, *accessToken);
        }
        self->endRegistration(failure);
        // Connected, or back to where a failure leaves it.
        self->announceOwnStatusChange();
      });
}

// On an error the logout callback runs before the delegate hears of it, so the delegate sees the
// state after the logout. scanErrorCode uses the opposite order.
void KivNetworkSession::endRegistration(const std::optional<Error>& error) {
  if (error) {
    unregisterCallbackIfAvailable();
    emitError(*error);
  } else {
    connectToServer();
  }
}

void KivNetworkSession::requestRegisterDeviceWithApiKey(
    const std::string& apiKey, const std::string& userId,
    const std::optional<std::string>& displayName, const std::string& deviceId,
    const nlohmann::json& deviceData, RegisterCompletion completion) {
  nlohmann::json body = {{"userId", userId}, {"deviceId", deviceId}};
  if (!deviceData.is_null()) body["deviceInfo"] = deviceData;
  if (displayName) body["displayName"] = *displayName;
  auto url = resolveURL(baseURL(), kDevicePath).value_or(baseURL() + kDevicePath);

  std::weak_ptr<KivNetworkSession> weak = weak_from_this();
  const uint64_t logoutsAtStart = logoutCount_.load();
  // A logout since the request began superseded it: its answer must not store tokens
  // into the new record, connect, or log out the next registration.
  auto current = [weak, logoutsAtStart]() -> std::shared_ptr<KivNetworkSession> {
    auto self = weak.lock();
    return self && self->logoutCount_.load() == logoutsAtStart ? self : nullptr;
  };
  requestWithApiKey(
      apiKey, "POST", url, body,
      [current, completion](long, const nlohmann::json& value) {
        if (!current()) return;
        auto accessToken = json::stringAt(value, "accessToken");
        auto refreshToken = json::stringAt(value, "refreshToken");
        if (!completion) return;
        if (value.is_object() && accessToken && refreshToken) {
          completion(refreshToken, accessToken, std::nullopt);
        } else {
          // An answer without tokens is unusable; a refusal's message still tells why.
          completion(
              std::nullopt, std::nullopt,
              kivServiceErrorWithCode(static_cast<int64_t>(KivErrorCode::invalidResponse), value));
        }
      },
      [current, completion](long statusCode, const Error& failure) {
        auto self = current();
        if (!self) return;
        Error error = self->handleFailureOnAccessTokenRequestWithResponse(statusCode, failure);
        if (completion) completion(std::nullopt, std::nullopt, error);
      });
}

Error KivNetworkSession::handleFailureOnAccessTokenRequestWithResponse(long statusCode,
                                                                       const Error& failure) {
  scanErrorCode(statusCode);
  return errorOfFailedRequest(statusCode, failure);
}

// A 401 is the one status that ends the session here: the delegate is told first, then the logout
// callback runs. Other values, including 0 for no answer, change nothing.
void KivNetworkSession::scanErrorCode(long statusCode) {
  if (statusCode != 401) return;
  emitError(kivErrorWithCode(KivErrorCode::unauthorized));
  unregisterCallbackIfAvailable();
}

// The user id comes from the record, so a user must have been saved first. Without one the
// completion gets invalidInput inside this call, not later from the main queue.
void KivNetworkSession::registerDeviceForPushNotificationsWithDeviceToken(
    const std::string& deviceToken, const std::string& deviceId, PushCompletion completion) {
  auto userId = getOrCreateSession()->userId();
  if (!userId) {
    if (completion) completion(false, kivErrorWithCode(KivErrorCode::invalidInput));
    return;
  }
  requestRegisterDeviceForPushNotificationsWithApiKey(apiKey_, deviceToken, *userId, deviceId,
                                                      std::move(completion));
}

void KivNetworkSession::requestRegisterDeviceForPushNotificationsWithApiKey(
    const std::string& apiKey, const std::string& deviceToken, const std::string& userId,
    const std::string& deviceId, PushCompletion completion) {
  nlohmann::json body = {
      {"platform", "ios"}, {"token", deviceToken}, {"userId", userId}, {"deviceId", deviceId}};
  auto url = resolveURL(baseURL(), kNotificationPath).value_or(baseURL() + kNotificationPath);
  requestPush(*this, apiKey, "POST", url, body, std::move(completion));
}

// The user id is the caller's and is not looked up in the record, so this can still be called
// after a logout has deleted the record.
void KivNetworkSession::unregisterDeviceForPushNotificationsWithDeviceId(
    const std::string& deviceId, const std::optional<std::string>& userId,
    PushCompletion completion) {
  requestUnregisterDeviceForPushNotificationsWithApiKey(apiKey_, userId, deviceId,
                                                        std::move(completion));
}

void KivNetworkSession::requestUnregisterDeviceForPushNotificationsWithApiKey(
    const std::string& apiKey, const std::optional<std::string>& userId,
    const std::string& deviceId, PushCompletion completion) {
  nlohmann::json body = {{"deviceId", deviceId}};
  if (userId) body["userId"] = *userId;
  auto url = resolveURL(baseURL(), kNotificationPath).value_or(baseURL() + kNotificationPath);
  requestPush(*this, apiKey, "DELETE", url, body, std::move(completion));
}

// Raising the count comes first, so a registration answer handled after that is already seen as
// superseded. The connection is ended before the record and tokens are removed.
void KivNetworkSession::unregisterDevice() {
  // The registration in flight, if any, belongs to the session being ended; the next
  // registration must not wait for it.
  ++logoutCount_;
  setIsAuthenticating(false);
  disconnect();
  clearLocalData();
}

void KivNetworkSession::clearLocalData() {
  if (authStore_) {
    if (!kivTransactionWithBlock(*authStore_, [&] {
          authStore_->deleteObjects(authStore_->objects<KivSessionParametersModel>());
        })) {
      // The user's id must not stay behind in a freed page or the WAL.
      if (auto failed = authStore_->compact()) emitError(*failed);
    }
  }
  credentials_->removeAll(credentialService());
  setAccessToken(std::nullopt);
}

}  // namespace kiv
