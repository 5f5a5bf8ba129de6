#ifndef KIV_PLATFORM_FILES_PRIVATE_FILES_H_
#define KIV_PLATFORM_FILES_PRIVATE_FILES_H_

// The library's own folders and the files it reads back (credentials, the device
// identifier, cache entries). They hold the API key, the user's records and tokens:
// other local users must neither list nor read them, nor plant a file that the library
// would then trust. So folders are owner-only, and a file is read only when it is a
// regular file of this user that nobody else may read or write.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace kiv {

// Makes `folder` with mode 0700, making any missing parents the same way. When
// `folder` already exists and belongs to this user, access by others is taken away;
// parents that exist are left as their owner set them. False (errno set) when the
// folder cannot be made or is not a folder.
bool makePrivateFolder(const std::filesystem::path& folder);

enum class PrivateFileStatus {
  opened,
  missing,  // nothing at the path
  refused,  // a link, a pipe, a folder or another kind, another user's file, or one
            // that others may read or write
  failed,   // could not be opened or examined for another reason (errno kept)
};

// One file opened for reading: without following a link at its path and without
// blocking (a pipe planted there cannot hang the reader), then kept open only when it
// passes the rule above.
class PrivateFileReader {
 public:
  explicit PrivateFileReader(const std::filesystem::path& path);
  ~PrivateFileReader();
  PrivateFileReader(const PrivateFileReader&) = delete;
  PrivateFileReader& operator=(const PrivateFileReader&) = delete;

  PrivateFileStatus status() const { return status_; }
  // Its size when it was opened; 0 unless opened.
  std::uint64_t size() const { return size_; }
  // Up to `limit` bytes from where the previous read ended; none on a read error or
  // when the file is not open.
  std::optional<std::vector<std::uint8_t>> read(std::size_t limit);

 private:
  int fd_ = -1;
  PrivateFileStatus status_ = PrivateFileStatus::failed;
  std::uint64_t size_ = 0;
};

// The whole file, when it opens under the rule above and holds at most `maxSize`
// bytes; none otherwise. `status`, when given, receives the outcome: a larger file
// counts as refused, a read that fails as failed.
std::optional<std::vector<std::uint8_t>> readPrivateFile(const std::filesystem::path& path,
                                                         std::size_t maxSize,
                                                         PrivateFileStatus* status = nullptr);

}  // namespace kiv

#endif  // KIV_PLATFORM_FILES_PRIVATE_FILES_H_
