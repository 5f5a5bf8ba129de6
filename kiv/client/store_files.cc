/*
 * Turns an API key into a private folder and store paths, then opens the stores found there. The
 * functions share no state: the caller passes the folder to a path function and that path to an
 * opener. Both stores go through one opener, and the data store gets extra upkeep before its
 * handle is returned.
 */
#include "kiv/client/store_files.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "kiv/client/store_clean_up.h"
#include "kiv/network/session/session_parameters_model.h"
#include "kiv/platform/files/private_files.h"

namespace kiv {

std::string userCachesDirectory() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg && xdg[0] == '/') return xdg;
  const char* home = std::getenv("HOME");
  std::string base;
  // An empty HOME counts as unset.
  if (home && home[0]) {
    base = home;
  } else if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) {
    // Copied at once, because getpwuid's result lives in storage that later calls may overwrite.
    base = pw->pw_dir;
  }
  return base + "/.cache";
}

std::string apiKeyPathComponent(const std::string& apiKey) {
  std::string out;
  out.reserve(apiKey.size());
  for (size_t i = 0; i < apiKey.size(); ++i) {
    const char c = apiKey[i];
    if (c == '/') {
      out += "%2F";
    } else if (c == '%') {
      // Escaping the escape sign keeps keys distinct: "a/b" gives "a%2Fb", while "a%2Fb" gives
      // "a%252Fb".
      out += "%25";
    } else if (c == '\0') {
      // A raw NUL would cut the path short once it is passed on as a C string.
      out += "%00";
    } else if (c == '.' && i == 0) {
      out += "%2E";
    } else {
      out += c;
    }
  }
  return out;
}

std::string clientDirectoryWithApiKey(const std::string& apiKey) {
  std::filesystem::path folder =
      std::filesystem::path(userCachesDirectory()) / ("com.kiv.sdk." + apiKeyPathComponent(apiKey));
  // Runs on every call, so an existing folder with wider permissions is narrowed too.
  makePrivateFolder(folder);
  return folder.string();
}

std::string dataStorePathInDirectory(const std::string& directory) {
  return (std::filesystem::path(directory) / (std::string("store.") + Store::fileExtension()))
      .string();
}

std::string authStorePathInDirectory(const std::string& directory) {
  return (std::filesystem::path(directory) / (std::string("auth.") + Store::fileExtension()))
      .string();
}

std::shared_ptr<Store> initializeStoreAtURL(
    const std::string& path, const std::vector<const StoreObjectSchema*>& objectClasses) {
  StoreConfiguration configuration = StoreConfiguration::defaultConfiguration();
  // A file whose record classes no longer match is recreated empty, which for the auth store means
  // losing the session.
  configuration.deleteIfMigrationNeeded = true;
  configuration.path = path;
  configuration.objectClasses = objectClasses;
  return Store::open(configuration);
}

std::shared_ptr<Store> initializeDataStoreAtURL(
    const std::string& path, const std::vector<const StoreObjectSchema*>& dataStoreClasses,
    const std::optional<std::string>& currentUserId, std::vector<std::string>* unsentEchoIds) {
  auto store = initializeStoreAtURL(path, dataStoreClasses);
  if (!store) return store;
  cleanUp(*store, currentUserId);
  auto unsent = failUnsentEchoes(*store);
  // The caller's list is replaced, not appended to; after a failed open it is left untouched.
  if (unsentEchoIds) *unsentEchoIds = std::move(unsent);
  return store;
}

std::optional<std::string> registeredUserIdInAuthStore(const Store& authStore) {
  StoreResults sessions = authStore.objects<KivSessionParametersModel>();
  if (!sessions.isValid() || sessions.empty()) return std::nullopt;
  auto session = sessions.at<KivSessionParametersModel>(0);
  return session ? session->userId() : std::nullopt;
}

std::shared_ptr<Store> initializeAuthStoreAtURL(const std::string& path,
                                                const StoreObjectSchema& sessionParametersClass) {
  return initializeStoreAtURL(path, {&sessionParametersClass});
}

}  // namespace kiv
