#ifndef KIV_TESTS_SUPPORT_SESSION_SUPPORT_H_
#define KIV_TESTS_SUPPORT_SESSION_SUPPORT_H_

// Equipment of the tests that make network sessions: an auth store in a fresh
// temporary folder and in-memory credentials, so no test touches the user's own.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "kiv/network/coordinator/network_coordinator.h"
#include "kiv/network/session/network_session.h"
#include "kiv/network/session/session_parameters_model.h"
#include "kiv/platform/credentials/memory_credential_store.h"
#include "kiv/platform/store/store.h"
#include "tests/support/dev_service.h"

namespace kiv::testing {

struct SessionParts {
  std::string directory;  // removed by the destructor
  std::shared_ptr<Store> authStore;
  std::shared_ptr<MemoryCredentialStore> credentials = std::make_shared<MemoryCredentialStore>();

  SessionParts();
  ~SessionParts();
  SessionParts(const SessionParts&) = delete;
  SessionParts& operator=(const SessionParts&) = delete;

  // The credential service name of this auth store's tokens for the key.
  std::string credentialService(const std::string& apiKey = "api-key") const {
    return KivSessionParametersModel::credentialServiceForStore(apiKey, directory);
  }
  // A session on these parts, for the library's own configuration (KIV_API_BASE_URL).
  std::shared_ptr<KivNetworkSession> makeSession(const std::string& apiKey = "api-key");
  // The same, after pointing that configuration at the development service.
  std::shared_ptr<KivNetworkSession> makeServiceSession(DevService& service,
                                                        const std::string& apiKey = "api-key");
};

// Receives a session's asynchronous errors into a log that the test's logout callback
// writes to as well ("logout"), so that their order can be checked. An error of the
// library's own domain is logged by its code, any other with its domain first.
struct SessionEventLog : AsyncErrorSender {
  std::vector<std::string> entries;
  void sendAsyncError(const Error& error) override {
    std::string domain = error.domain == "Kiv" ? "" : error.domain + " ";
    entries.push_back("error " + domain + std::to_string(error.code));
  }
  long count(const std::string& entry) const {
    return std::count(entries.begin(), entries.end(), entry);
  }
};

// What a coordinator's completion delivered, and how often.
struct RequestAnswer {
  int calls = 0;
  std::optional<nlohmann::json> result;
  std::optional<Error> error;
};
// A completion that records into `answer` and checks that it runs on the main queue.
KivNetworkCompletion recordAnswer(RequestAnswer& answer);

// Puts a signed-in user into the session's record, as a finished registration leaves it.
void storeSignedInUser(KivNetworkSession& session, const std::string& userId,
                       const std::string& accessToken);
// The same, with an access token that the service issued for the user.
void storeSignedInUser(KivNetworkSession& session, DevService& service, const std::string& userId);

}  // namespace kiv::testing

#endif  // KIV_TESTS_SUPPORT_SESSION_SUPPORT_H_
