#ifndef KIV_NETWORK_SESSION_SESSION_PARAMETERS_MODEL_H_
#define KIV_NETWORK_SESSION_SESSION_PARAMETERS_MODEL_H_

#include <memory>
#include <optional>
#include <string>

#include "kiv/platform/credentials/credential_store.h"
#include "kiv/platform/store/store.h"

namespace kiv {

// The auth store's one record: the API key and the registered user's id live in the
// record; the two tokens live in the protected credential storage, so they never reach
// the store file in the clear. They belong to that store and its user alone: their
// service name is made of the API key and the store's folder (two clients of one key
// with their own folders keep their own tokens), and their account names carry the user
// they were stored for, so a token stored for another user reads as none.
//
// A record handle reads and writes the tokens through the credential store attached to
// it (attachCredentials); the session attaches its own to every handle it gives out.
class KivSessionParametersModel : public StoreRecord<KivSessionParametersModel> {
 public:
  static constexpr const char* kAccessTokenAccount = "accessToken";
  static constexpr const char* kRefreshTokenAccount = "refreshToken";

  static const StoreObjectSchema& storeSchema();
  // Kept out of the app's own default store schema.
  static bool shouldIncludeInDefaultSchema() { return false; }
  // The credential service name under which the tokens of the auth store in
  // `storeFolder` for `apiKey` are kept.
  static std::string credentialServiceForStore(const std::string& apiKey,
                                               const std::string& storeFolder);
  // The name earlier versions kept one API key's tokens under, for every folder of the
  // key alike. Such entries are never read: nothing says which store and user they
  // belong to. They are removed when this store gets tokens of its own.
  static std::string credentialServiceForApiKey(const std::string& apiKey);
  // The account name of a token (kAccessTokenAccount, kRefreshTokenAccount) stored for
  // `userId` (none: a record without a user).
  static std::string credentialAccount(const char* token, const std::optional<std::string>& userId);

  void attachCredentials(std::shared_ptr<CredentialStore> credentials, std::string service);

  std::optional<std::string> apiKey() const;
  void setApiKey(std::optional<std::string> apiKey);
  std::optional<std::string> userId() const;
  void setUserId(std::optional<std::string> userId);

  // Read from the credential storage; none when there is no entry (or no storage).
  std::optional<std::string> accessToken() const;
  // Stores the entry, or deletes it for none; the storage's error when it could not.
  std::optional<Error> setAccessToken(const std::optional<std::string>& token);
  std::optional<std::string> refreshToken() const;
  std::optional<Error> setRefreshToken(const std::optional<std::string>& token);

 private:
  std::optional<std::string> readCredential(const char* account) const;
  std::optional<Error> writeCredential(const char* account,
                                       const std::optional<std::string>& secret);

  std::shared_ptr<CredentialStore> credentials_;
  std::string service_;
};

}  // namespace kiv

#endif  // KIV_NETWORK_SESSION_SESSION_PARAMETERS_MODEL_H_
