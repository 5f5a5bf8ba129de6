/*
 * Makes owner-only folders and reads files only after checking who owns them and who may use them.
 * Ownership and mode are checked on the open descriptor rather than the path, so the object
 * checked is the one then changed or read. Failure paths save errno around close(), which may
 * overwrite it.
 */
#include "kiv/platform/files/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace kiv {

namespace {

constexpr mode_t kOthersAccess = S_IRWXG | S_IRWXO;
// Leaves out execute permission: a file with mode 0611 passes, one with 0640 does not.
constexpr mode_t kOthersReadWrite = S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH;

bool makeFolderIfMissing(const std::string& path) {
  // Tries first and looks afterwards, so a folder that another process makes at the same moment
  // counts as found.
  if (::mkdir(path.c_str(), 0700) == 0) return true;
  if (errno != EEXIST) return false;
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  if (!S_ISDIR(info.st_mode)) {
    // errno still says EEXIST here, which would hide the real reason.
    errno = ENOTDIR;
    return false;
  }
  return true;
}

}  // namespace

bool makePrivateFolder(const std::filesystem::path& folder) {
  const std::string path = folder.string();
  if (path.empty()) {
    errno = ENOENT;
    return false;
  }
  // Each missing component, parents first; "/" and a trailing "/" need no mkdir.
  for (std::size_t pos = 1; pos < path.size(); ++pos) {
    // For "a/b/c" this makes "a", then "a/b"; the full path is made after the loop. A repeated
    // slash is skipped.
    if (path[pos] != '/' || path[pos - 1] == '/') continue;
    if (!makeFolderIfMissing(path.substr(0, pos))) return false;
  }
  if (!makeFolderIfMissing(path)) return false;

  // A folder an earlier version made open to everyone is narrowed here, on the open
  // descriptor, so that what is checked is what is changed.
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  bool ok = ::fstat(fd, &info) == 0;
  if (ok && info.st_uid == ::geteuid() && (info.st_mode & kOthersAccess) != 0) {
    // Keeps the owner's bits and the special bits: 0755 becomes 0700, and 02750 becomes 02700.
    ok = ::fchmod(fd, info.st_mode & 07700) == 0;
  }
  const int err = errno;
  ::close(fd);
  errno = err;
  return ok;
}

PrivateFileReader::PrivateFileReader(const std::filesystem::path& path) {
  // O_NONBLOCK lets the open of a pipe return at once, so that the type check below can refuse it.
  // O_NOFOLLOW covers only the last component of the path.
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd_ < 0) {
    // ELOOP is O_NOFOLLOW meeting a link.
    status_ = errno == ENOENT  ? PrivateFileStatus::missing
              : errno == ELOOP ? PrivateFileStatus::refused
                               : PrivateFileStatus::failed;
    return;
  }
  struct stat info {};
  if (::fstat(fd_, &info) != 0) {
    status_ = PrivateFileStatus::failed;
  } else if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
             (info.st_mode & kOthersReadWrite) != 0) {
    status_ = PrivateFileStatus::refused;
  } else {
    status_ = PrivateFileStatus::opened;
    size_ = static_cast<std::uint64_t>(info.st_size);
    // Only an accepted file leaves here with its descriptor open; the other outcomes go on to
    // close it, and read() then gives none.
    return;
  }
  const int err = errno;
  ::close(fd_);
  fd_ = -1;
  errno = err;
}

PrivateFileReader::~PrivateFileReader() {
  if (fd_ >= 0) ::close(fd_);
}

// Loops because one read may return fewer bytes than asked. At the end of the file the result is
// an empty vector, not none. `limit` bytes are allocated up front, so callers should bound it.
std::optional<std::vector<std::uint8_t>> PrivateFileReader::read(std::size_t limit) {
  if (fd_ < 0) return std::nullopt;
  std::vector<std::uint8_t> data(limit);
  std::size_t done = 0;
  while (done < limit) {
    ssize_t n = ::read(fd_, data.data() + done, limit - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  data.resize(done);
  return data;
}

std::optional<std::vector<std::uint8_t>> readPrivateFile(const std::filesystem::path& path,
                                                         std::size_t maxSize,
                                                         PrivateFileStatus* status) {
  PrivateFileReader file(path);
  PrivateFileStatus outcome = file.status();
  std::optional<std::vector<std::uint8_t>> data;
  if (outcome == PrivateFileStatus::opened) {
    // Checked before reading, so the size of the file cannot force a large allocation. A file that
    // grows after opening is read only up to its size at that time.
    if (file.size() > maxSize) {
      outcome = PrivateFileStatus::refused;
    } else {
      data = file.read(static_cast<std::size_t>(file.size()));
      if (!data) outcome = PrivateFileStatus::failed;
    }
  }
  if (status) *status = outcome;
  return data;
}

}  // namespace kiv
