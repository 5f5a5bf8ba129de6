/*
 * Checks folder creation and guarded reading on real files, each test in a temporary folder of its
 * own. Tables of cases pair a starting state with the expected mode or outcome, and helpers from
 * the test support code write files with chosen modes or plant kinds that must be refused.
 */
#include "kiv/platform/files/private_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "tests/support/planted_files.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using testing::modeOf;

class PrivateFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kiv-private-XXXXXX").string();
    // mkdtemp() replaces the X characters in place, so the string must be writable and holds the
    // real path afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    sandbox_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    // The overload with an error code reports failure without throwing, so a failed clean-up does
    // not fail the test.
    fs::remove_all(sandbox_, ignored);
  }

  testing::UsualUmask umask_;
  fs::path sandbox_;
};

// Each case runs makePrivateFolder() twice, so that both making or narrowing a folder and finding
// it again are covered.
TEST_F(PrivateFilesTest, FoldersAreMadeOwnerOnlyAndOnlyTheirOwnIsNarrowed) {
  const struct {
    const char* name;
    const char* folder;
    // A folder made first with the given mode, or none.
    const char* existing;
    mode_t existingMode;
    mode_t expected;        // of `folder`
    // 0 means the parent is not checked.
    mode_t expectedParent;  // of its parent, when the parent is under the sandbox
  } cases[] = {
      {"missing with its parents", "a/b/c", nullptr, 0, 0700, 0700},
      {"missing in a parent of the user's", "shared/c", "shared", 0755, 0700, 0755},
      {"left open to all by an earlier version", "old", "old", 0755, 0700, 0},
      {"open to its group", "group", "group", 0770, 0700, 0},
      {"writable by everyone", "world", "world", 0777, 0700, 0},
      {"already owner-only", "fine", "fine", 0700, 0700, 0},
      {"with a trailing slash", "slash/", "slash", 0755, 0700, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = sandbox_ / c.folder;
    if (c.existing) {
      ASSERT_EQ(::mkdir((sandbox_ / c.existing).c_str(), c.existingMode), 0);
      // mkdir() reduces the mode by the umask: under 022, 0777 would become 0755. chmod() sets it
      // exactly.
      ASSERT_EQ(::chmod((sandbox_ / c.existing).c_str(), c.existingMode), 0);
    }
    ASSERT_TRUE(makePrivateFolder(folder));
    EXPECT_TRUE(fs::is_directory(folder));
    // With a trailing slash, parent_path() only strips the slash: "slash/" gives "slash", the
    // folder itself.
    EXPECT_EQ(modeOf(folder.string().ends_with('/') ? folder.parent_path() : folder), c.expected);
    if (c.expectedParent != 0) {
      EXPECT_EQ(modeOf(folder.parent_path()), c.expectedParent);
    }
    EXPECT_TRUE(makePrivateFolder(folder));  // found again
  }
}

TEST_F(PrivateFilesTest, AFolderThatCannotBeMadeFails) {
  std::ofstream(sandbox_ / "file") << "x";
  // The first path is itself a regular file; the second needs that file as a parent and fails
  // before "below" is tried.
  for (const char* path : {"file", "file/below"}) {
    SCOPED_TRACE(path);
    // Reset so that a non-zero value afterwards must come from the call.
    errno = 0;
    EXPECT_FALSE(makePrivateFolder(sandbox_ / path));
    EXPECT_NE(errno, 0);
  }
  EXPECT_FALSE(makePrivateFolder(""));
}

// Keeps an empty file, "", apart from no result, "(none)".
std::string textOf(const std::optional<std::vector<std::uint8_t>>& bytes) {
  return bytes ? std::string(bytes->begin(), bytes->end()) : "(none)";
}

TEST_F(PrivateFilesTest, OnlyTheUsersOwnRegularFilesThatOthersCannotReadOrWriteAreRead) {
  const std::string contents = "secret";
  // Modes an owner-only file may have.
  for (mode_t mode : {0600, 0400, 0700, 0611}) {
    SCOPED_TRACE(mode);
    // The number is printed in decimal, so mode 0600 gives "mode-384".
    const fs::path path = sandbox_ / ("mode-" + std::to_string(mode));
    ASSERT_TRUE(testing::writeFileWithMode(path, contents, mode));
    PrivateFileStatus status{};
    EXPECT_EQ(textOf(readPrivateFile(path, 64, &status)), contents);
    EXPECT_EQ(status, PrivateFileStatus::opened);
  }
  int index = 0;
  for (const auto& kind : testing::plantedFiles()) {
    SCOPED_TRACE(kind.name);
    const fs::path path = sandbox_ / ("planted-" + std::to_string(index++));
    if (!kind.plant(path, contents)) continue;  // cannot be made here
    // Starts as `opened`, the enumerator with value zero, so `refused` below can only have been
    // written by the call.
    PrivateFileStatus status{};
    // A pipe would block an ordinary open until someone writes to it.
    EXPECT_EQ(textOf(readPrivateFile(path, 64, &status)), "(none)");
    EXPECT_EQ(status, PrivateFileStatus::refused);
    // The reader alone has no size limit, so this shows that the refusal comes from the file's
    // kind, owner or mode.
    EXPECT_EQ(PrivateFileReader(path).status(), PrivateFileStatus::refused);
  }
}

TEST_F(PrivateFilesTest, ReadsAWholeFileUpToItsLimitOrAPrefix) {
  const fs::path path = sandbox_ / "file";
  ASSERT_TRUE(testing::writeFileWithMode(path, "0123456789", 0600));
  PrivateFileStatus status{};
  // The limit is inclusive: ten bytes fit a limit of 10 and are refused at 9.
  EXPECT_EQ(textOf(readPrivateFile(path, 10, &status)), "0123456789");
  EXPECT_EQ(textOf(readPrivateFile(path, 9, &status)), "(none)");
  EXPECT_EQ(status, PrivateFileStatus::refused);
  EXPECT_EQ(textOf(readPrivateFile(sandbox_ / "absent", 10, &status)), "(none)");
  EXPECT_EQ(status, PrivateFileStatus::missing);
  ASSERT_TRUE(testing::writeFileWithMode(sandbox_ / "empty", "", 0600));
  EXPECT_EQ(textOf(readPrivateFile(sandbox_ / "empty", 10, &status)), "");
  EXPECT_EQ(status, PrivateFileStatus::opened);

  PrivateFileReader reader(path);
  ASSERT_EQ(reader.status(), PrivateFileStatus::opened);
  EXPECT_EQ(reader.size(), 10u);
  EXPECT_EQ(textOf(reader.read(4)), "0123");
  // Continues at the fifth byte, and asking for more than the remaining six is no error.
  EXPECT_EQ(textOf(reader.read(100)), "456789");
  EXPECT_EQ(textOf(PrivateFileReader(sandbox_ / "absent").read(4)), "(none)");
}

}  // namespace
}  // namespace kiv
