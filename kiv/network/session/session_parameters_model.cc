#include "kiv/network/session/session_parameters_model.h"

namespace kiv {

const StoreObjectSchema& KivSessionParametersModel::storeSchema() {
  // Built once on first use and deliberately never destroyed, so the reference stays valid even
  // for code that runs during program exit.
  static const StoreObjectSchema& schema =
      *new StoreObjectSchema(StoreSchemaBuilder("KivSessionParametersModel")
                                 .string("apiKey")
                                 .optional()
                                 .string("userId")
                                 .optional()
                                 .build<KivSessionParametersModel>());
  return schema;
}

std::string KivSessionParametersModel::credentialServiceForStore(const std::string& apiKey,
                                                                 const std::string& storeFolder) {
  // The key's length first: no other key and folder make the same name.
  return "com.kiv.sdk." + std::to_string(apiKey.size()) + "." + apiKey + "@" + storeFolder;
}

std::string KivSessionParametersModel::credentialServiceForApiKey(const std::string& apiKey) {
  // The key "key-1" gives "com.kiv.sdk.key-1". Tokens already stored are found by this exact name,
  // so changing the prefix would orphan them.
  return "com.kiv.sdk." + apiKey;
}

std::string KivSessionParametersModel::credentialAccount(const char* token,
                                                         const std::optional<std::string>& userId) {
  return userId ? std::string(token) + ":" + *userId : std::string(token);
}

void KivSessionParametersModel::attachCredentials(std::shared_ptr<CredentialStore> credentials,
                                                  std::string service) {
  credentials_ = std::move(credentials);
  service_ = std::move(service);
}

std::optional<std::string> KivSessionParametersModel::apiKey() const {
  // The property's index is looked up on the first call and reused by every record afterwards.
  static const int i = index("apiKey");
  return optionalStringValue(i);
}

void KivSessionParametersModel::setApiKey(std::optional<std::string> apiKey) {
  setValue(index("apiKey"), StoreValue(std::move(apiKey)));
}

std::optional<std::string> KivSessionParametersModel::userId() const {
  static const int i = index("userId");
  return optionalStringValue(i);
}

void KivSessionParametersModel::setUserId(std::optional<std::string> userId) {
  setValue(index("userId"), StoreValue(std::move(userId)));
}

std::optional<std::string> KivSessionParametersModel::accessToken() const {
  return readCredential(kAccessTokenAccount);
}

std::optional<Error> KivSessionParametersModel::setAccessToken(
    const std::optional<std::string>& token) {
  return writeCredential(kAccessTokenAccount, token);
}

std::optional<std::string> KivSessionParametersModel::refreshToken() const {
  return readCredential(kRefreshTokenAccount);
}

std::optional<Error> KivSessionParametersModel::setRefreshToken(
    const std::optional<std::string>& token) {
  return writeCredential(kRefreshTokenAccount, token);
}

std::optional<std::string> KivSessionParametersModel::readCredential(const char* account) const {
  // A deleted record has no tokens, whatever the storage still holds.
  if (!credentials_ || isInvalidated()) return std::nullopt;
  return credentials_->read(service_, credentialAccount(account, userId()));
}

std::optional<Error> KivSessionParametersModel::writeCredential(
    const char* account, const std::optional<std::string>& secret) {
  if (!credentials_) return std::nullopt;
  const std::string name = credentialAccount(account, userId());
  return secret ? credentials_->store(service_, name, *secret)
                : credentials_->remove(service_, name);
}

}  // namespace kiv
