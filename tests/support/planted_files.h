#ifndef KIV_TESTS_SUPPORT_PLANTED_FILES_H_
#define KIV_TESTS_SUPPORT_PLANTED_FILES_H_

// Equipment of the tests of the library's files and folders: what another local user, or
// an accident, may leave where the library keeps a file it reads back (each kind is one
// the library must refuse to read), and modes.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace kiv::testing {

struct PlantedFile {
  const char* name;
  // Puts the kind at `path` (which must not exist), holding `contents` where the kind
  // can hold any. False when it cannot be made here (another user's file needs root).
  std::function<bool(const std::filesystem::path& path, const std::string& contents)> plant;
};

// A link to a file with the contents, a pipe, a folder, files that the group or
// everyone may read or write, and another user's file.
const std::vector<PlantedFile>& plantedFiles();

// Writes `contents` to a new file at `path` with exactly `mode`.
bool writeFileWithMode(const std::filesystem::path& path, const std::string& contents,
                       unsigned mode);

// The permission bits of what is at `path` (a link's own), 0 when there is nothing.
unsigned modeOf(const std::filesystem::path& path);

// The usual umask (022) while it lives, under which a folder made without a mode is open
// to everyone; the previous one after.
class UsualUmask {
 public:
  UsualUmask();
  ~UsualUmask();
  UsualUmask(const UsualUmask&) = delete;
  UsualUmask& operator=(const UsualUmask&) = delete;

 private:
  unsigned saved_;
};

}  // namespace kiv::testing

#endif  // KIV_TESTS_SUPPORT_PLANTED_FILES_H_
