#ifndef KIV_TESTS_SUPPORT_PLANTED_FILES_H_
#define KIV_TESTS_SUPPORT_PLANTED_FILES_H_

// What another local user, or an accident, may leave where the library keeps a file it
// reads back: each kind is one the library must refuse to read.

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

}  // namespace kiv::testing

#endif  // KIV_TESTS_SUPPORT_PLANTED_FILES_H_
