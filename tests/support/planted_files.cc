/*
 * Makes files, links, pipes and folders with exact modes, and reads modes back. The table pairs a
 * label with a function that plants that kind at a given path; the kinds that are regular files,
 * and the link's target, go through one writer, which creates the file closed to others before it
 * sets the final mode.
 */
#include "tests/support/planted_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kiv::testing {

namespace fs = std::filesystem;

bool writeFileWithMode(const fs::path& path, const std::string& contents, unsigned mode) {
  // O_EXCL fails on anything already at the path, a link included, so nothing existing is
  // overwritten.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = ::write(fd, contents.data(), contents.size()) == static_cast<ssize_t>(contents.size());
  // fchmod ignores the umask, which open applies: under 022 a requested 0602 would otherwise
  // become 0600. Standing before ok, it runs even after a short write, as does the close below.
  ok = ::fchmod(fd, mode) == 0 && ok;
  return ::close(fd) == 0 && ok;
}

unsigned modeOf(const fs::path& path) {
  // lstat looks at a link itself rather than at its target.
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// umask returns the previous mask, which the destructor puts back.
UsualUmask::UsualUmask() : saved_(::umask(022)) {}

UsualUmask::~UsualUmask() { ::umask(saved_); }

const std::vector<PlantedFile>& plantedFiles() {
  auto withMode = [](unsigned mode) {
    return [mode](const fs::path& path, const std::string& contents) {
      return writeFileWithMode(path, contents, mode);
    };
  };
  static const std::vector<PlantedFile> kinds = {
      {"link to an owner-only file",
       [](const fs::path& path, const std::string& contents) {
         // The target lies beside the link: "auth" points to "auth.target".
         fs::path target = path;
         target += ".target";
         return writeFileWithMode(target, contents, 0600) &&
                ::symlink(target.c_str(), path.c_str()) == 0;
       }},
      {"pipe",
       [](const fs::path& path, const std::string&) { return ::mkfifo(path.c_str(), 0600) == 0; }},
      {"folder",
       [](const fs::path& path, const std::string&) { return ::mkdir(path.c_str(), 0700) == 0; }},
      {"readable by its group", withMode(0640)},
      {"writable by its group", withMode(0620)},
      {"readable by everyone", withMode(0644)},
      {"writable by everyone", withMode(0602)},
      {"another user's",
       [](const fs::path& path, const std::string& contents) {
         // Only root can give a file away; 65534 is the conventional nobody.
         return ::geteuid() == 0 && writeFileWithMode(path, contents, 0600) &&
                ::chown(path.c_str(), 65534, 65534) == 0;
       }},
  };
  return kinds;
}

}  // namespace kiv::testing
