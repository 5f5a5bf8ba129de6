#include "kiv/platform/files/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace kiv {

namespace {

constexpr mode_t kOthersAccess = S_IRWXG | S_IRWXO;

bool makeFolderIfMissing(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) == 0) return true;
  if (errno != EEXIST) return false;
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  if (!S_ISDIR(info.st_mode)) {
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
    ok = ::fchmod(fd, info.st_mode & 07700) == 0;
  }
  const int err = errno;
  ::close(fd);
  errno = err;
  return ok;
}

}  // namespace kiv
