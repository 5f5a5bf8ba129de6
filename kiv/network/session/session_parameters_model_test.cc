/*
 * Checks where a session's data ends up, using a real auth store file and a credential store that
 * the tests can read directly. Tokens must appear only in the credential store, a logout must
 * empty both places, and a new record must not pick up old tokens. The session's own token copy is
 * refreshed by getOrCreateSession, so the tests make such a call before they compare it after a
 * save.
 */
#include "kiv/network/session/session_parameters_model.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "kiv/network/session/network_session.h"
#include "tests/support/session_support.h"

namespace kiv {
namespace {

using testing::SessionParts;

const std::string kService = KivSessionParametersModel::credentialServiceForApiKey("key-1");
constexpr const char* kAccess = KivSessionParametersModel::kAccessTokenAccount;
constexpr const char* kRefresh = KivSessionParametersModel::kRefreshTokenAccount;

// A file that cannot be opened gives an empty string, so a missing file passes the search for
// tokens below.
std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(SessionParametersModelTest, TheRecordKeepsKeyAndUserAndTheCredentialStorageTheTokens) {
  SessionParts parts;
  ASSERT_NE(parts.authStore, nullptr);
  auto session = parts.makeSession("key-1");
  // Nothing was saved by the test yet, so the key must have reached the record while the session
  // was made.
  EXPECT_EQ(session->getOrCreateSession()->apiKey(), "key-1");
  session->saveUserId("alice");
  session->saveRefreshToken("refresh-secret-1", "access-secret-1");

  auto record = session->getOrCreateSession();
  EXPECT_EQ(record->userId(), "alice");
  EXPECT_EQ(record->accessToken(), "access-secret-1");
  EXPECT_EQ(record->refreshToken(), "refresh-secret-1");
  EXPECT_EQ(session->accessToken(), "access-secret-1");
  EXPECT_EQ(parts.authStore->count<KivSessionParametersModel>(), 1u);
  EXPECT_EQ(parts.credentials->read(kService, kAccess), "access-secret-1");
  EXPECT_EQ(parts.credentials->read(kService, kRefresh), "refresh-secret-1");

  // No token reaches the store file.
  parts.authStore.reset();
  // The session and the record handle are released along with the store, so these references do
  // not keep it open while its files are read.
  session.reset();
  record.reset();
  // SQLite may hold recent writes in the write-ahead log, so that file is searched too. "secret-1"
  // is the shared ending of both tokens, so one search covers them.
  for (const char* suffix : {"", "-wal"}) {
    std::string text = fileText(parts.directory + "/auth.sqlite" + suffix);
    EXPECT_EQ(text.find("secret-1"), std::string::npos) << suffix;
  }
}

TEST(SessionParametersModelTest, LogoutDeletesTheRecordItsEntriesAndTheTokenCopy) {
  SessionParts parts;
  auto session = parts.makeSession("key-1");
  session->saveRefreshToken("refresh", "access");
  session->saveUserId("alice");  // its read brings the copy up to date
  ASSERT_EQ(session->accessToken(), "access");

  session->unregisterDevice();
  EXPECT_EQ(parts.authStore->count<KivSessionParametersModel>(), 0u);
  EXPECT_FALSE(parts.credentials->read(kService, kAccess));
  EXPECT_FALSE(parts.credentials->read(kService, kRefresh));
  EXPECT_FALSE(session->accessToken());

  // The logout deleted the record, so this makes a new one, which must start without a user or a
  // token.
  auto fresh = session->getOrCreateSession();
  EXPECT_FALSE(fresh->userId());
  EXPECT_FALSE(fresh->accessToken());
}

TEST(SessionParametersModelTest, ARecordMadeAnewDoesNotInheritEntriesLeftBehind) {
  SessionParts parts;
  // Entries of an earlier auth file that was deleted, and another key's entries.
  const std::string otherService = KivSessionParametersModel::credentialServiceForApiKey("key-2");
  parts.credentials->store(kService, kAccess, "stale");
  parts.credentials->store(kService, kRefresh, "stale");
  parts.credentials->store(otherService, kAccess, "kept");

  auto session = parts.makeSession("key-1");
  // The auth store starts with no record, so making the first one has to clear the stale entries
  // under this key.
  EXPECT_FALSE(session->getOrCreateSession()->accessToken());
  EXPECT_FALSE(session->accessToken());
  EXPECT_FALSE(parts.credentials->read(kService, kRefresh));
  // Clearing is limited to one service name; the entry of "key-2" must survive.
  EXPECT_EQ(parts.credentials->read(otherService, kAccess), "kept");

  // An existing record keeps its entries when a session is made on it again.
  session->saveRefreshToken("refresh", "access");
  // The second session shares the auth store and finds the record there, so the clearing step is
  // skipped and the token is still readable.
  auto again = parts.makeSession("key-1");
  EXPECT_EQ(again->getOrCreateSession()->accessToken(), "access");
}

}  // namespace
}  // namespace kiv
