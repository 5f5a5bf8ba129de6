#include "kiv/platform/device/system_device.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "kiv/platform/files/private_files.h"
#include "kiv/platform/uuid/uuid.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kUuidSize = 36;

fs::path absoluteFromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return {};
  fs::path path(value);
  return path.is_absolute() ? path : fs::path{};  // relative values are to be ignored
}

fs::path homeDirectory() {
  if (auto home = absoluteFromEnvironment("HOME"); !home.empty()) return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir && found->pw_dir[0] == '/') {
    return found->pw_dir;
  }
  return {};
}

fs::path userDataDirectory() {
  if (auto data = absoluteFromEnvironment("XDG_DATA_HOME"); !data.empty()) return data;
  auto home = homeDirectory();
  return home.empty() ? fs::path{} : home / ".local" / "share";
}

std::string executableName() {
  std::error_code ec;
  auto target = fs::read_symlink("/proc/self/exe", ec).filename().string();
  // The kernel marks an executable replaced or removed since it started.
  constexpr std::string_view kDeleted = " (deleted)";
  if (target.ends_with(kDeleted)) target.resize(target.size() - kDeleted.size());
  if (!ec && !target.empty()) return target;
  return program_invocation_short_name;
}

// What makeUUIDString() makes, and nothing else.
bool isVendorIdentifier(std::string_view text) {
  if (text.size() != kUuidSize) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// A file that fails the private-file rule (a link, a pipe, another user's file, one
// others may read or write) reads as damaged, and is replaced.
std::optional<std::string> readVendorIdentifier(const fs::path& file) {
  auto bytes = readPrivateFile(file, kUuidSize);
  if (!bytes) return std::nullopt;
  std::string text(bytes->begin(), bytes->end());
  if (!isVendorIdentifier(text)) return std::nullopt;
  return text;
}

}  // namespace

std::shared_ptr<Device> Device::system() {
  static const std::shared_ptr<Device> device = std::make_shared<SystemDevice>();
  return device;
}

SystemDevice::SystemDevice()
    : vendorIdentifierFile_([] {
        auto data = userDataDirectory();
        return data.empty() ? fs::path{} : data / "com.kiv.sdk" / "vendor-identifier";
      }()),
      executableName_(executableName()) {}

std::string SystemDevice::machineName() const {
  utsname names{};
  return ::uname(&names) == 0 ? names.machine : "";
}

std::string SystemDevice::osName() const {
  utsname names{};
  return ::uname(&names) == 0 ? names.sysname : "";
}

std::string SystemDevice::osVersion() const {
  utsname names{};
  return ::uname(&names) == 0 ? names.release : "";
}

std::string SystemDevice::appIdentifier() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return appIdentifier_.empty() ? executableName_ : appIdentifier_;
}

void SystemDevice::setAppIdentifier(std::string identifier) {
  std::lock_guard<std::mutex> lock(mutex_);
  appIdentifier_ = std::move(identifier);
}

std::string SystemDevice::vendorIdentifier() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!vendorIdentifier_.empty()) {
    // Registrations already sent it: it stays, whatever the file says by now. One whose
    // save failed is saved when it can be, so that later runs use it too.
    if (!vendorIdentifierSaved_ && !vendorIdentifierFile_.empty()) {
      vendorIdentifierSaved_ = storeVendorIdentifier(vendorIdentifier_).has_value();
    }
    return vendorIdentifier_;
  }
  if (!vendorIdentifierFile_.empty()) {
    // Also narrows a folder an earlier version left open to everyone.
    makePrivateFolder(vendorIdentifierFile_.parent_path());
    auto found = readVendorIdentifier(vendorIdentifierFile_);
    if (!found) found = storeVendorIdentifier(makeUUIDString());
    if (found) {
      vendorIdentifier_ = *found;
      vendorIdentifierSaved_ = true;
      return vendorIdentifier_;
    }
  }
  vendorIdentifier_ = makeUUIDString();
  return vendorIdentifier_;
}

// Writes a temporary file and links it into place, so that of two processes that
// start without an identifier both end up with the one that was stored first; a
// damaged file is replaced by rename. Answers the identifier now in the file.
std::optional<std::string> SystemDevice::storeVendorIdentifier(const std::string& identifier) {
  const fs::path folder = vendorIdentifierFile_.parent_path();
  if (!makePrivateFolder(folder)) return std::nullopt;
  const fs::path temp = folder / (".vendor-identifier.tmp-" + makeUUIDString());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::nullopt;
  const bool written =
      ::write(fd, identifier.data(), identifier.size()) == static_cast<ssize_t>(identifier.size());
  if (::close(fd) != 0 || !written) {
    ::unlink(temp.c_str());
    return std::nullopt;
  }
  std::optional<std::string> result;
  if (::link(temp.c_str(), vendorIdentifierFile_.c_str()) == 0) {
    result = identifier;
  } else if (errno == EEXIST) {
    result = readVendorIdentifier(vendorIdentifierFile_);  // another process was first
  }
  if (!result && ::rename(temp.c_str(), vendorIdentifierFile_.c_str()) == 0) {
    return identifier;  // the temporary name is gone with the rename
  }
  ::unlink(temp.c_str());
  return result;
}

}  // namespace kiv
