#ifndef KIV_CLIENT_STORE_FILES_H_
#define KIV_CLIENT_STORE_FILES_H_

// The client's two store files: one folder per API key,
// "com.kiv.sdk.<key>" in the user's caches directory, holding the data store
// "store.sqlite" and the auth store "auth.sqlite". These become KivClient's class
// operations; they are free functions so that they can be called and tested alone.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kiv/platform/store/store.h"

namespace kiv {

// The user's caches directory: $XDG_CACHE_HOME when it is an absolute path, else
// $HOME/.cache (the password database's home when HOME is unset).
std::string userCachesDirectory();

// The API key as it appears in the folder name. The key is outside input, so "/", "%"
// and NUL, and a leading ".", are percent-encoded (%2F, %25,
// %00, %2E), so that no key names a path outside the caches folder, while every
// ordinary key keeps its folder name unchanged.
std::string apiKeyPathComponent(const std::string& apiKey);

// The key's folder, made owner-only (makePrivateFolder) with any missing parents; a
// failure to make it is ignored: the store open that follows fails.
std::string clientDirectoryWithApiKey(const std::string& apiKey);

// Opens a store at `path` from the default configuration with delete-if-migration-needed
// on and the given record classes, on the calling thread. Null on any error.
std::shared_ptr<Store> initializeStoreAtURL(
    const std::string& path, const std::vector<const StoreObjectSchema*>& objectClasses);

// The data store, opened with the data store's record classes (passed in, in the
// client's order), then its clean-up for the registered user (cleanUp in
// store_clean_up.h) is run and the echoes left syncing are marked failed
// (failUnsentEchoes), their ids put into `unsentEchoIds` when given. Null on failure.
std::shared_ptr<Store> initializeDataStoreAtURL(
    const std::string& path, const std::vector<const StoreObjectSchema*>& dataStoreClasses,
    const std::optional<std::string>& currentUserId = std::nullopt,
    std::vector<std::string>* unsentEchoIds = nullptr);

// The auth store, opened with the session-parameters record class only. Null on failure.
std::shared_ptr<Store> initializeAuthStoreAtURL(const std::string& path,
                                                const StoreObjectSchema& sessionParametersClass);

// The user id of the auth store's session record; none without a registered user.
std::optional<std::string> registeredUserIdInAuthStore(const Store& authStore);

// The file paths of the two stores in a key's folder.
std::string dataStorePathInDirectory(const std::string& directory);
std::string authStorePathInDirectory(const std::string& directory);

}  // namespace kiv

#endif  // KIV_CLIENT_STORE_FILES_H_
