/*
 * Tests SystemDevice against real files in a temporary folder. The fixture points XDG_DATA_HOME
 * and HOME there before a test builds its device, because the constructor works out the file's
 * path once. A fresh SystemDevice plays a later run of the program: it remembers nothing and must
 * go to the file. An object kept from before shows what a running process goes on answering,
 * whatever has happened to the file since.
 */
#include "kiv/platform/device/system_device.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/utsname.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <regex>

#include "tests/support/planted_files.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;

class SystemDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kiv-device-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, so the string must be writable and
    // holds the folder's real path afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    sandbox_ = pattern;
    saveAndSet("XDG_DATA_HOME", (sandbox_ / "data").string());
    saveAndSet("HOME", (sandbox_ / "home").string());
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
    fs::remove_all(sandbox_);
  }
  void saveAndSet(const std::string& name, const std::optional<std::string>& value) {
    // Only the first call for a name records the old value. The fallback test sets XDG_DATA_HOME
    // again, and recording then would make TearDown restore the sandbox's value.
    if (!saved_.count(name)) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value)
      ::setenv(name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }
  static std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static void write(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
  }

  fs::path sandbox_;
  // Values from before the test; nullopt means the variable was unset, which TearDown brings back
  // instead of an empty string.
  std::map<std::string, std::optional<std::string>> saved_;
};

// The fixed 4 and the [89AB] are the version and variant digits of a random UUID.
const std::regex kUpperCaseUuid(
    "[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");

TEST_F(SystemDeviceTest, VendorIdentifierIsMadeOnceAndKeptOwnerOnly) {
  const fs::path file = sandbox_ / "data" / "com.kiv.sdk" / "vendor-identifier";
  SystemDevice first;
  EXPECT_EQ(first.vendorIdentifierFile(), file);
  const std::string id = first.vendorIdentifier();
  EXPECT_TRUE(std::regex_match(id, kUpperCaseUuid)) << id;
  EXPECT_EQ(first.vendorIdentifier(), id);
  EXPECT_EQ(SystemDevice().vendorIdentifier(), id);  // a later run reads it back
  EXPECT_EQ(contents(file), id);

  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // st_mode also holds the file type, so the mask keeps just the permission bits.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(file.parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(SystemDeviceTest, TheIdentifierFoldersAreOwnerOnly) {
  testing::UsualUmask umask;
  using testing::modeOf;
  // The data directory does not exist yet: it is made owner-only as well.
  SystemDevice device;
  device.vendorIdentifier();
  const fs::path folder = device.vendorIdentifierFile().parent_path();
  EXPECT_EQ(modeOf(folder), 0700u);
  EXPECT_EQ(modeOf(folder.parent_path()), 0700u);

  // A folder left open to everyone by an earlier version is narrowed when the
  // identifier is next read; the user's data directory keeps its mode.
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(folder.parent_path().c_str(), 0755), 0);
  // Needs a new object: one that already has a saved identifier returns it without touching the
  // folder.
  SystemDevice().vendorIdentifier();
  EXPECT_EQ(modeOf(folder), 0700u);
  EXPECT_EQ(modeOf(folder.parent_path()), 0755u);
}

TEST_F(SystemDeviceTest, DamagedVendorIdentifierFileIsReplaced) {
  SystemDevice device;
  const std::string valid = device.vendorIdentifier();
  // A valid text has 36 characters, so these cover wrong lengths (0, 17, 35 and 37) and, at
  // exactly 36, wrong characters.
  const std::string damaged[] = {
      "",
      "not an identifier",
      valid.substr(0, 35),
      valid + "0",
      valid + "\n",
      std::string(36, '\0'),
      "e621e1f8-c36c-495a-93fc-0c247a3e6e5f",  // lower case was never written
  };
  for (const auto& text : damaged) {
    SCOPED_TRACE(::testing::PrintToString(text));
    // Truncating an existing file keeps its 0600 mode, so the text alone is what gets it refused.
    write(device.vendorIdentifierFile(), text);
    const std::string replaced = SystemDevice().vendorIdentifier();
    EXPECT_TRUE(std::regex_match(replaced, kUpperCaseUuid)) << replaced;
    EXPECT_EQ(contents(device.vendorIdentifierFile()), replaced);
    EXPECT_EQ(device.vendorIdentifier(), valid);  // the one it handed out before
  }
}

TEST_F(SystemDeviceTest, AnythingButItsOwnOwnerOnlyFileIsReplaced) {
  SystemDevice device;
  const fs::path file = device.vendorIdentifierFile();
  device.vendorIdentifier();  // makes the folder
  // Well formed on purpose: the text would pass as an identifier, so a refusal must come from the
  // kind of file holding it.
  const std::string planted = "0F0F0F0F-0000-4000-8000-000000000000";
  for (const auto& kind : testing::plantedFiles()) {
    SCOPED_TRACE(kind.name);
    fs::remove_all(file);
    if (!kind.plant(file, planted)) continue;  // cannot be made here
    const std::string id = SystemDevice().vendorIdentifier();
    EXPECT_NE(id, planted);
    EXPECT_TRUE(std::regex_match(id, kUpperCaseUuid)) << id;
    // A rename cannot put a file over a directory, so here the device answers with an identifier
    // it could not save. symlink_status looks at the entry itself, so a link to a directory is not
    // skipped.
    if (fs::is_directory(fs::symlink_status(file))) continue;  // cannot be replaced
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
    EXPECT_EQ(contents(file), id);
  }
}

TEST_F(SystemDeviceTest, TheIdentifierHandedOutStaysWhenItsFirstSaveFails) {
  // A file where the folder should be: the first save fails.
  const fs::path blocker = sandbox_ / "data" / "com.kiv.sdk";
  fs::create_directories(blocker.parent_path());
  write(blocker, "in the way");
  SystemDevice device;
  const std::string id = device.vendorIdentifier();
  EXPECT_TRUE(std::regex_match(id, kUpperCaseUuid)) << id;
  EXPECT_EQ(device.vendorIdentifier(), id);

  // Once it can be saved, it is this identifier that is, for later runs as well.
  fs::remove(blocker);
  // This call also retries the save, because the failed one left the identifier marked as unsaved.
  EXPECT_EQ(device.vendorIdentifier(), id);
  EXPECT_EQ(contents(device.vendorIdentifierFile()), id);
  EXPECT_EQ(SystemDevice().vendorIdentifier(), id);
}

TEST_F(SystemDeviceTest, DataDirectoryFallsBackToLocalShareUnderHome) {
  const fs::path underHome =
      sandbox_ / "home" / ".local" / "share" / "com.kiv.sdk" / "vendor-identifier";
  // Unset, empty and relative values all count as no data directory, which leaves HOME to decide.
  for (const std::optional<std::string>& xdg :
       {std::optional<std::string>(), std::optional<std::string>(""),
        std::optional<std::string>("relative/data")}) {
    saveAndSet("XDG_DATA_HOME", xdg);
    EXPECT_EQ(SystemDevice().vendorIdentifierFile(), underHome) << xdg.value_or("(unset)");
  }
}

TEST_F(SystemDeviceTest, DescribesTheMachineAndTheApp) {
  utsname names{};
  ASSERT_EQ(::uname(&names), 0);
  SystemDevice device;
  EXPECT_EQ(device.machineName(), names.machine);
  EXPECT_EQ(device.osName(), names.sysname);
  EXPECT_EQ(device.osVersion(), names.release);

  // The test binary's own file name, so renaming that binary breaks this check.
  EXPECT_EQ(device.appIdentifier(), "kiv_unit_tests");
  device.setAppIdentifier("com.example.chat");
  EXPECT_EQ(device.appIdentifier(), "com.example.chat");
  device.setAppIdentifier("");
  EXPECT_EQ(device.appIdentifier(), "kiv_unit_tests");
}

}  // namespace
}  // namespace kiv
