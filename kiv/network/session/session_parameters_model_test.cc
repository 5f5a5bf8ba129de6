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

constexpr const char* kAccess = KivSessionParametersModel::kAccessTokenAccount;
constexpr const char* kRefresh = KivSessionParametersModel::kRefreshTokenAccount;

std::string account(const char* token, const std::optional<std::string>& userId = std::nullopt) {
  return KivSessionParametersModel::credentialAccount(token, userId);
}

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
  EXPECT_EQ(session->getOrCreateSession()->apiKey(), "key-1");
  session->saveUserId("alice");
  session->saveRefreshToken("refresh-secret-1", "access-secret-1");

  auto record = session->getOrCreateSession();
  EXPECT_EQ(record->userId(), "alice");
  EXPECT_EQ(record->accessToken(), "access-secret-1");
  EXPECT_EQ(record->refreshToken(), "refresh-secret-1");
  EXPECT_EQ(session->accessToken(), "access-secret-1");
  EXPECT_EQ(parts.authStore->count<KivSessionParametersModel>(), 1u);
  const std::string service = parts.credentialService("key-1");
  EXPECT_EQ(parts.credentials->read(service, account(kAccess, "alice")), "access-secret-1");
  EXPECT_EQ(parts.credentials->read(service, account(kRefresh, "alice")), "refresh-secret-1");

  // No token reaches the store file.
  parts.authStore.reset();
  session.reset();
  record.reset();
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
  for (const auto& name : {account(kAccess), account(kRefresh), account(kAccess, "alice")})
    EXPECT_FALSE(parts.credentials->read(parts.credentialService("key-1"), name)) << name;
  EXPECT_FALSE(session->accessToken());

  auto fresh = session->getOrCreateSession();
  EXPECT_FALSE(fresh->userId());
  EXPECT_FALSE(fresh->accessToken());
}

TEST(SessionParametersModelTest, ARecordMadeAnewDoesNotInheritEntriesLeftBehind) {
  SessionParts parts;
  // Entries of an earlier auth file that was deleted, and another key's entries.
  const std::string service = parts.credentialService("key-1");
  const std::string otherService = parts.credentialService("key-2");
  parts.credentials->store(service, account(kAccess), "stale");
  parts.credentials->store(service, account(kRefresh), "stale");
  parts.credentials->store(otherService, account(kAccess), "kept");

  auto session = parts.makeSession("key-1");
  EXPECT_FALSE(session->getOrCreateSession()->accessToken());
  EXPECT_FALSE(session->accessToken());
  EXPECT_FALSE(parts.credentials->read(service, account(kRefresh)));
  EXPECT_EQ(parts.credentials->read(otherService, account(kAccess)), "kept");

  // An existing record keeps its entries when a session is made on it again.
  session->saveRefreshToken("refresh", "access");
  auto again = parts.makeSession("key-1");
  EXPECT_EQ(again->getOrCreateSession()->accessToken(), "access");
}

// The tokens belong to one store and its user: another folder of the same key, a token
// stored for another user and what earlier versions kept for the whole key are no one's.
TEST(SessionParametersModelTest, TokensBelongToTheirStoreAndItsUserAlone) {
  SessionParts alices;
  SessionParts bobs;
  bobs.credentials = alices.credentials;  // one keyring, two folders of one key
  auto alice = alices.makeSession("key-1");
  alice->saveUserId("alice");
  alice->saveRefreshToken("refresh-a", "access-a");
  auto bob = bobs.makeSession("key-1");
  bob->saveUserId("bob");
  bob->saveRefreshToken("refresh-b", "access-b");
  EXPECT_EQ(alices.makeSession("key-1")->getOrCreateSession()->accessToken(), "access-a");
  EXPECT_EQ(bobs.makeSession("key-1")->getOrCreateSession()->accessToken(), "access-b");

  // The record's user changed behind the tokens' back (a copied or edited auth file).
  alices.authStore->write([&] { alice->getOrCreateSession()->setUserId("mallory"); });
  EXPECT_FALSE(alices.makeSession("key-1")->getOrCreateSession()->accessToken());

  // Entries stored the earlier way, under the key alone, are never read, and go once the
  // store has tokens of its own.
  const std::string legacy = KivSessionParametersModel::credentialServiceForApiKey("key-2");
  SessionParts upgraded;
  upgraded.credentials->store(legacy, kAccess, "old-token");
  auto session = upgraded.makeSession("key-2");
  session->saveUserId("carol");
  EXPECT_FALSE(session->getOrCreateSession()->accessToken());
  session->saveRefreshToken("refresh-c", "access-c");
  EXPECT_FALSE(upgraded.credentials->read(legacy, kAccess));
  EXPECT_EQ(session->getOrCreateSession()->accessToken(), "access-c");
}

}  // namespace
}  // namespace kiv
