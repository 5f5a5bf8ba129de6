#include "kiv/platform/credentials/secret_service_credential_store.h"

#include <libsecret/secret.h>

#include <nlohmann/json.hpp>

namespace kiv {

namespace {

// Entries are found by these two attributes; the label is what a keyring viewer shows.
const SecretSchema* schema() {
  static const SecretSchema kSchema = {"com.kiv.chat.Credential",
                                       SECRET_SCHEMA_NONE,
                                       {
                                           {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                           {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                           {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       },
                                       0,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr};
  return &kSchema;
}

// Turns a GError into an error value (its message is dropped: it may quote attributes).
std::optional<Error> consume(GError* error) {
  if (!error) return std::nullopt;
  Error e{kCredentialErrorDomain,
          SecretServiceCredentialStore::kSecretServiceFailed,
          {{"code", error->code}}};
  g_error_free(error);
  return e;
}

}  // namespace

bool SecretServiceCredentialStore::isAvailable() {
  GError* error = nullptr;
  // Opening a session is a real round trip to the service, not just a bus connection.
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (error) g_error_free(error);
  if (!service) return false;
  // A service started on demand on a machine without a desktop has no unlocked default
  // collection, and storing would need a prompt that can never be shown: such a service
  // cannot keep the tokens.
  error = nullptr;
  SecretCollection* collection = secret_collection_for_alias_sync(
      service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  if (error) g_error_free(error);
  bool usable = collection && !secret_collection_get_locked(collection);
  if (collection) g_object_unref(collection);
  g_object_unref(service);
  return usable;
}

std::optional<Error> SecretServiceCredentialStore::store(const std::string& service,
                                                         const std::string& account,
                                                         const std::string& secret) {
  GError* error = nullptr;
  std::string label = "kivchat " + service + " " + account;
  secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(),
                             nullptr, &error, "service", service.c_str(), "account",
                             account.c_str(), nullptr);
  return consume(error);
}

std::optional<std::string> SecretServiceCredentialStore::read(const std::string& service,
                                                              const std::string& account) {
  GError* error = nullptr;
  gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "service", service.c_str(),
                                              "account", account.c_str(), nullptr);
  consume(error);
  if (!secret) return std::nullopt;
  std::string value(secret);
  secret_password_free(secret);  // wipes the copy libsecret kept
  return value;
}

std::optional<Error> SecretServiceCredentialStore::remove(const std::string& service,
                                                          const std::string& account) {
  GError* error = nullptr;
  secret_password_clear_sync(schema(), nullptr, &error, "service", service.c_str(), "account",
                             account.c_str(), nullptr);
  return consume(error);
}

std::optional<Error> SecretServiceCredentialStore::removeAll(const std::string& service) {
  GError* error = nullptr;
  secret_password_clear_sync(schema(), nullptr, &error, "service", service.c_str(), nullptr);
  return consume(error);
}

}  // namespace kiv
