#include "tests/support/session_support.h"

#include <stdlib.h>

#include <filesystem>

#include "kiv/client/store_files.h"
#include "kiv/network/session/config.h"

namespace kiv::testing {

SessionParts::SessionParts() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kiv-session-XXXXXX").string();
  if (::mkdtemp(pattern.data())) directory = pattern;
  authStore = initializeAuthStoreAtURL(directory + "/auth.sqlite",
                                       KivSessionParametersModel::storeSchema());
}

SessionParts::~SessionParts() {
  authStore.reset();
  std::error_code ignored;
  if (!directory.empty()) std::filesystem::remove_all(directory, ignored);
}

std::shared_ptr<KivNetworkSession> SessionParts::makeSession(const std::string& apiKey) {
  return KivNetworkSession::initWithApiKey(apiKey, std::make_shared<KivConfig>(), authStore,
                                           credentials);
}

void storeSignedInUser(KivNetworkSession& session, const std::string& userId,
                       const std::string& accessToken) {
  session.saveUserId(userId);
  session.saveRefreshToken("refresh-" + userId, accessToken);
  // The writers leave the session's token copy as it was before them; the next read of
  // the record (a connection, the client's current user) brings it up to date.
  session.getOrCreateSession();
}

}  // namespace kiv::testing
