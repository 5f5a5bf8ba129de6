/*
 * Builds network sessions on an auth store in a temporary folder and on in-memory credentials,
 * fills in a signed-in user, and records request answers. The parts are made once and shared by
 * the sessions created from them, so a second session from the same parts works on the same store
 * and credentials.
 */
#include "tests/support/session_support.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "kiv/client/store_files.h"
#include "kiv/network/session/config.h"
#include "kiv/platform/dispatch/main_queue.h"

namespace kiv::testing {

SessionParts::SessionParts() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kiv-session-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so pattern holds the real folder name only after
  // it succeeds; on failure directory stays empty and the destructor removes nothing.
  if (::mkdtemp(pattern.data())) directory = pattern;
  authStore = initializeAuthStoreAtURL(directory + "/auth.sqlite",
                                       KivSessionParametersModel::storeSchema());
}

SessionParts::~SessionParts() {
  // This reference to the store is dropped before its folder is deleted.
  authStore.reset();
  std::error_code ignored;
  if (!directory.empty()) std::filesystem::remove_all(directory, ignored);
}

std::shared_ptr<KivNetworkSession> SessionParts::makeSession(const std::string& apiKey) {
  return KivNetworkSession::initWithApiKey(apiKey, std::make_shared<KivConfig>(), authStore,
                                           credentials);
}

std::shared_ptr<KivNetworkSession> SessionParts::makeServiceSession(DevService& service,
                                                                    const std::string& apiKey) {
  ::setenv("KIV_API_BASE_URL", service.apiBaseURL().c_str(), 1);
  // The variable is set before makeSession creates the KivConfig, and it stays set for the process
  // afterwards.
  return makeSession(apiKey);
}

KivNetworkCompletion recordAnswer(RequestAnswer& answer) {
  // The answer is held by reference and must outlive the completion.
  return [&answer](const std::shared_ptr<KivNetworkRequest>&,
                   const std::optional<nlohmann::json>& result, const std::optional<Error>& error) {
    EXPECT_TRUE(MainQueue::shared().isCurrent());
    ++answer.calls;
    answer.result = result;
    answer.error = error;
  };
}

void storeSignedInUser(KivNetworkSession& session, const std::string& userId,
                       const std::string& accessToken) {
  session.saveUserId(userId);
  // The refresh token is derived from the user: "u1" gets "refresh-u1".
  session.saveRefreshToken("refresh-" + userId, accessToken);
  // The writers leave the session's token copy as it was before them; the next read of
  // the record (a connection, the client's current user) brings it up to date.
  session.getOrCreateSession();
}

void storeSignedInUser(KivNetworkSession& session, DevService& service, const std::string& userId) {
  storeSignedInUser(session, userId, service.mintToken(userId));
}

}  // namespace kiv::testing
