#include "kiv/platform/credentials/file_credential_store.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "kiv/platform/files/private_files.h"
#include "kiv/platform/json/json_reader.h"

namespace kiv {

namespace {

constexpr const char* kFileName = "credentials.json";
constexpr const char* kLockName = "credentials.lock";

Error failure(FileCredentialStore::Failure code, int err = 0) {
  nlohmann::json info = nullptr;
  if (err != 0) info = {{"errno", err}};
  return Error{kCredentialErrorDomain, code, info};
}

// Far more than the tokens of any number of keys; a larger file is not ours.
constexpr std::size_t kMaxFileSize = std::size_t{1} << 20;

bool writeAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The entries as {service: {account: secret}}. Anything unreadable counts as empty, and
// so does a file that fails the private-file rule (a link, a pipe, another user's file,
// one others may read or write): its entries are no one's stored credentials, and the
// next write replaces it.
nlohmann::json loadEntries(const std::string& path) {
  auto bytes = readPrivateFile(path, kMaxFileSize);
  auto parsed = bytes ? json::parse(std::string_view(reinterpret_cast<const char*>(bytes->data()),
                                                     bytes->size()))
                      : std::nullopt;
  const nlohmann::json* entries = parsed ? json::objectAt(*parsed, "entries") : nullptr;
  return entries ? *entries : nlohmann::json::object();
}

// An exclusive lock on the folder's lock file for as long as it lives.
class FolderLock {
 public:
  explicit FolderLock(const std::string& directory) {
    std::string path = directory + "/" + kLockName;
    // Never through a link: it would create or lock a file somewhere else.
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd_ >= 0) {
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~FolderLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace

FileCredentialStore::FileCredentialStore(std::string directory)
    : directory_(std::move(directory)) {}

std::string FileCredentialStore::defaultDirectory() {
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data && data[0] == '/') return std::string(data) + "/kivchat";
  const char* home = std::getenv("HOME");
  std::string base;
  if (home && home[0] != '\0') {
    base = home;
  } else if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) {
    base = pw->pw_dir;
  }
  return base + "/.local/share/kivchat";
}

std::string FileCredentialStore::filePath() const { return directory_ + "/" + kFileName; }

template <typename Change>
std::optional<Error> FileCredentialStore::update(Change change) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (!makePrivateFolder(directory_)) return failure(folderUnusable, errno);
  FolderLock lock(directory_);
  if (!lock.held()) return failure(folderUnusable, errno);

  nlohmann::json entries = loadEntries(filePath());
  change(entries);
  std::string text;
  try {
    text = nlohmann::json{{"version", 1}, {"entries", entries}}.dump();
  } catch (const nlohmann::json::exception&) {
    return failure(notEncodable);  // a name or secret that is not UTF-8
  }

  // mkstemp makes the file with mode 0600; the rename replaces the old file in one step.
  std::string temp = directory_ + "/.credentials-XXXXXX";
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return failure(writeFailed, errno);
  bool ok = ::fchmod(fd, 0600) == 0 && writeAll(fd, text) && ::fsync(fd) == 0;
  int err = errno;
  ok = (::close(fd) == 0) && ok;
  if (!ok || ::rename(temp.c_str(), filePath().c_str()) != 0) {
    if (ok) err = errno;
    ::unlink(temp.c_str());
    return failure(writeFailed, err);
  }
  if (int dir = ::open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return std::nullopt;
}

std::optional<Error> FileCredentialStore::store(const std::string& service,
                                                const std::string& account,
                                                const std::string& secret) {
  return update([&](nlohmann::json& entries) {
    nlohmann::json& accounts = entries[service];
    if (!accounts.is_object()) accounts = nlohmann::json::object();
    accounts[account] = secret;
  });
}

std::optional<std::string> FileCredentialStore::read(const std::string& service,
                                                     const std::string& account) {
  std::lock_guard<std::mutex> guard(mutex_);
  nlohmann::json entries = loadEntries(filePath());
  const nlohmann::json* accounts = json::objectAt(entries, service);
  return accounts ? json::stringAt(*accounts, account) : std::nullopt;
}

std::optional<Error> FileCredentialStore::remove(const std::string& service,
                                                 const std::string& account) {
  return update([&](nlohmann::json& entries) {
    auto it = entries.find(service);
    if (it == entries.end() || !it->is_object()) return;
    it->erase(account);
    if (it->empty()) entries.erase(it);
  });
}

std::optional<Error> FileCredentialStore::removeAll(const std::string& service) {
  return update([&](nlohmann::json& entries) { entries.erase(service); });
}

}  // namespace kiv
