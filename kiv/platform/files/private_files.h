#ifndef KIV_PLATFORM_FILES_PRIVATE_FILES_H_
#define KIV_PLATFORM_FILES_PRIVATE_FILES_H_

// The library's own folders. They hold the API key, the user's records and tokens, so
// other local users must not list or read them.

#include <filesystem>

namespace kiv {

// Makes `folder` with mode 0700, making any missing parents the same way. When
// `folder` already exists and belongs to this user, access by others is taken away;
// parents that exist are left as their owner set them. False (errno set) when the
// folder cannot be made or is not a folder.
bool makePrivateFolder(const std::filesystem::path& folder);

}  // namespace kiv

#endif  // KIV_PLATFORM_FILES_PRIVATE_FILES_H_
