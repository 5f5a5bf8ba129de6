#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "kiv/platform/credentials/file_credential_store.h"
#include "kiv/platform/credentials/memory_credential_store.h"
#include "kiv/platform/credentials/secret_service_credential_store.h"
#include "tests/support/planted_files.h"

extern char** environ;

namespace kiv {
namespace {

namespace fs = std::filesystem;

// A fresh temporary folder, removed with the object.
struct TempDir {
  fs::path path;
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "kiv-cred-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

// What every backend must do: entries are separate per service and account, replace on
// store, and removeAll clears one service only.
void checkContract(CredentialStore& store) {
  EXPECT_EQ(store.read("key-1", "accessToken"), std::nullopt);
  EXPECT_EQ(store.store("key-1", "accessToken", "a1"), std::nullopt);
  EXPECT_EQ(store.store("key-1", "refreshToken", "r1"), std::nullopt);
  EXPECT_EQ(store.store("key-2", "accessToken", "a2"), std::nullopt);
  EXPECT_EQ(store.store("key-1", "accessToken", "a1-new"), std::nullopt);
  EXPECT_EQ(store.read("key-1", "accessToken"), "a1-new");
  EXPECT_EQ(store.read("key-1", "refreshToken"), "r1");
  EXPECT_EQ(store.read("key-2", "accessToken"), "a2");

  EXPECT_EQ(store.remove("key-1", "refreshToken"), std::nullopt);
  EXPECT_EQ(store.remove("key-1", "refreshToken"), std::nullopt);  // already gone
  EXPECT_EQ(store.read("key-1", "refreshToken"), std::nullopt);
  EXPECT_EQ(store.read("key-1", "accessToken"), "a1-new");

  EXPECT_EQ(store.store("key-1", "refreshToken", "r1"), std::nullopt);
  EXPECT_EQ(store.removeAll("key-1"), std::nullopt);
  EXPECT_EQ(store.read("key-1", "accessToken"), std::nullopt);
  EXPECT_EQ(store.read("key-1", "refreshToken"), std::nullopt);
  EXPECT_EQ(store.read("key-2", "accessToken"), "a2");
}

TEST(CredentialStoreTest, MemoryBackendKeepsEntriesPerServiceAndAccount) {
  MemoryCredentialStore store;
  checkContract(store);
}

TEST(CredentialStoreTest, FileBackendIsOwnerOnlyAndSurvivesANewInstance) {
  TempDir temp;
  std::string dir = (temp.path / "data" / "kivchat").string();
  {
    FileCredentialStore store(dir);
    checkContract(store);
  }
  FileCredentialStore reopened(dir);
  EXPECT_EQ(reopened.read("key-2", "accessToken"), "a2");

  struct stat st {};
  ASSERT_EQ(::stat(reopened.filePath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Atomic writes leave no temporary files behind.
  for (const auto& entry : fs::directory_iterator(dir)) {
    EXPECT_TRUE(entry.path().filename() == "credentials.json" ||
                entry.path().filename() == "credentials.lock")
        << entry.path();
  }
}

TEST(CredentialStoreTest, FileBackendTreatsADamagedFileAsEmptyAndRewritesIt) {
  TempDir temp;
  FileCredentialStore store(temp.path.string());
  ASSERT_EQ(store.store("k", "a", "1"), std::nullopt);
  FILE* damaged = std::fopen(store.filePath().c_str(), "w");
  ASSERT_NE(damaged, nullptr);
  std::fputs("{\"entries\": [tru", damaged);
  std::fclose(damaged);
  EXPECT_EQ(store.read("k", "a"), std::nullopt);
  EXPECT_EQ(store.store("k", "a", "2"), std::nullopt);
  EXPECT_EQ(store.read("k", "a"), "2");
  // A secret that is not UTF-8 is refused with an error, not an exception.
  auto error = store.store("k", "b", "\xFF");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain, kCredentialErrorDomain);
  EXPECT_EQ(store.read("k", "a"), "2");
}

TEST(CredentialStoreTest, FileBackendReadsOnlyItsOwnOwnerOnlyFileAndReplacesAnythingElse) {
  const std::string planted = R"({"version":1,"entries":{"k":{"a":"planted"}}})";
  for (const auto& kind : testing::plantedFiles()) {
    SCOPED_TRACE(kind.name);
    TempDir temp;
    FileCredentialStore store(temp.path.string());
    if (!kind.plant(store.filePath(), planted)) continue;  // cannot be made here

    // On another thread: a read that opened a pipe blocking would wait for a writer.
    auto reading = std::async(std::launch::async, [&] { return store.read("k", "a"); });
    if (reading.wait_for(std::chrono::seconds(5)) == std::future_status::timeout) {
      ADD_FAILURE() << "the read waits on what is in the file's place";
      int writer = ::open(store.filePath().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (writer >= 0) ::close(writer);  // lets it go
      reading.wait();
      continue;
    }
    EXPECT_EQ(reading.get(), std::nullopt);  // as if nothing were stored

    // The next write puts the store's own file in its place, where it can.
    auto error = store.store("k", "b", "mine");
    if (fs::is_directory(fs::symlink_status(store.filePath()))) {
      EXPECT_TRUE(error);
      continue;
    }
    EXPECT_EQ(error, std::nullopt);
    EXPECT_EQ(store.read("k", "b"), "mine");
    EXPECT_EQ(store.read("k", "a"), std::nullopt);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(store.filePath())));
  }
}

TEST(CredentialStoreTest, FileBackendDoesNotFollowALinkInPlaceOfItsLock) {
  TempDir temp;
  FileCredentialStore store(temp.path.string());
  const fs::path elsewhere = temp.path / "elsewhere";
  fs::create_symlink(elsewhere, temp.path / "credentials.lock");
  auto error = store.store("k", "a", "1");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain, kCredentialErrorDomain);
  EXPECT_FALSE(fs::exists(fs::symlink_status(elsewhere)));
  EXPECT_EQ(store.read("k", "a"), std::nullopt);
}

TEST(CredentialStoreTest, DefaultFileFolderFollowsTheDataHome) {
  const char* saved = std::getenv("XDG_DATA_HOME");
  std::string keep = saved ? saved : "";
  ::setenv("XDG_DATA_HOME", "/tmp/xdg", 1);
  EXPECT_EQ(FileCredentialStore::defaultDirectory(), "/tmp/xdg/kivchat");
  ::unsetenv("XDG_DATA_HOME");
  std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  if (!home.empty()) {
    EXPECT_EQ(FileCredentialStore::defaultDirectory(), home + "/.local/share/kivchat");
  }
  if (saved) ::setenv("XDG_DATA_HOME", keep.c_str(), 1);
}

bool inPrivateBusChild() { return std::getenv("KIV_PRIVATE_BUS_CHILD") != nullptr; }

// Runs this test binary again, filtered to the current test, under a private session bus
// in a temporary home, with a keyring daemon unlocked there or (unlock false) only the
// one the bus starts on demand; answers the child's exit status.
int rerunUnderPrivateBus(bool unlock) {
  TempDir home;
  ::chmod(home.path.c_str(), 0700);
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string filter = std::string(info->test_suite_name()) + "." + info->name();
  std::string self = fs::read_symlink("/proc/self/exe").string();
  std::string script = std::string(unlock ? "echo -n PASS | gnome-keyring-daemon --unlock "
                                            "--components=secrets --daemonize >/dev/null; "
                                          : "") +
                       "exec \"$0\" --gtest_filter=\"$1\"";
  std::vector<std::string> args = {"dbus-run-session", "--", "sh", "-c", script, self, filter};
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    bool keep = true;
    for (const char* drop : {"HOME=", "XDG_", "DBUS_SESSION_BUS_ADDRESS=", "DISPLAY="}) {
      if (entry.starts_with(drop)) keep = false;
    }
    if (keep) env.push_back(entry);
  }
  env.push_back("HOME=" + home.path.string());
  env.push_back("XDG_DATA_HOME=" + (home.path / "data").string());
  env.push_back("XDG_RUNTIME_DIR=" + home.path.string());
  env.push_back("KIV_PRIVATE_BUS_CHILD=1");
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  for (auto& e : env) envp.push_back(e.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  pid_t pid;
  if (::posix_spawnp(&pid, "dbus-run-session", nullptr, nullptr, argv.data(), envp.data()) != 0) {
    return -1;
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(CredentialStoreTest, SecretServiceBackendUnderAPrivateKeyring) {
  if (!inPrivateBusChild()) {
    EXPECT_EQ(rerunUnderPrivateBus(/*unlock=*/true), 0);
    return;
  }
  ASSERT_TRUE(SecretServiceCredentialStore::isAvailable());
  SecretServiceCredentialStore store;
  checkContract(store);
  // The factory picks the keyring when one answers, and finds the same entries.
  auto picked = makeCredentialStore();
  EXPECT_NE(dynamic_cast<SecretServiceCredentialStore*>(picked.get()), nullptr);
  EXPECT_EQ(picked->read("key-2", "accessToken"), "a2");
}

// A keyring the bus starts on demand, with no unlocked collection (a machine without a
// desktop), answers but cannot store: the file takes over.
TEST(CredentialStoreTest, FactoryFallsBackToTheFileWhenTheKeyringCannotStore) {
  if (!inPrivateBusChild()) {
    EXPECT_EQ(rerunUnderPrivateBus(/*unlock=*/false), 0);
    return;
  }
  auto picked = makeCredentialStore();
  ASSERT_NE(dynamic_cast<FileCredentialStore*>(picked.get()), nullptr);
  EXPECT_EQ(picked->store("k", "a", "1"), std::nullopt);
  EXPECT_EQ(picked->read("k", "a"), "1");
}

TEST(CredentialStoreTest, FactoryFallsBackToTheFileWithoutASecretService) {
  if (inPrivateBusChild()) GTEST_SKIP() << "runs outside the private bus";
  // A bus address where nothing listens: no Secret Service can answer.
  TempDir temp;
  const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  std::string keep = saved ? saved : "";
  std::string address = "unix:path=" + (temp.path / "no-bus").string();
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  auto picked = makeCredentialStore();
  EXPECT_NE(dynamic_cast<FileCredentialStore*>(picked.get()), nullptr);
  if (saved) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", keep.c_str(), 1);
  } else {
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
}

}  // namespace
}  // namespace kiv
