#include "kiv/platform/cache/internal/disk_tier.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "kiv/platform/cache/internal/cache_file.h"
#include "kiv/platform/cache/internal/sha256.h"
#include "kiv/platform/files/private_files.h"
#include "kiv/platform/uuid/uuid.h"

namespace kiv::cache_internal {
namespace {

constexpr std::size_t kNameSize = 64;
constexpr std::string_view kTempMarker = ".tmp-";
// A larger file is not loaded whole into memory; it reads as damaged.
constexpr std::uint64_t kMaxFileSize = std::uint64_t{1} << 30;

bool isEntryName(std::string_view name) {
  return name.size() == kNameSize && std::all_of(name.begin(), name.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// ".<entry name>.tmp-<random>"
bool isTempName(std::string_view name) {
  return name.size() > 1 + kNameSize + kTempMarker.size() && name[0] == '.' &&
         isEntryName(name.substr(1, kNameSize)) &&
         name.substr(1 + kNameSize, kTempMarker.size()) == kTempMarker;
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  // Answers whether the close succeeded, which for a written file means the data reached
  // the file system.
  bool close() {
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

// Whether the entry's file, opened under the private-file rule, should be looked at.
// What the rule refuses (a link or a pipe planted under an entry's name, another
// user's file, one others may read or write) is never read through or waited on, and
// is removed; other failures (such as too many open files) leave the file alone.
bool openedForReading(const PrivateFileReader& file, const std::filesystem::path& path) {
  if (file.status() == PrivateFileStatus::refused) ::unlink(path.c_str());
  return file.status() == PrivateFileStatus::opened;
}

bool writeAll(int fd, std::span<const uint8_t> data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

DiskTier::DiskTier(std::filesystem::path folder, std::vector<const CacheType*> types)
    : folder_(std::move(folder)), types_(std::move(types)) {
  ensureFolder();
}

bool DiskTier::ensureFolder() { return makePrivateFolder(folder_); }

std::filesystem::path DiskTier::pathForKey(const std::string& key) const {
  auto digest = sha256({reinterpret_cast<const uint8_t*>(key.data()), key.size()});
  if (!digest) return {};
  return folder_ / toHex(*digest);
}

const CacheType* DiskTier::typeForTag(std::string_view tag) const {
  for (const CacheType* type : types_) {
    if (type->tag == tag) return type;
  }
  return nullptr;
}

std::optional<DiskTier::Hit> DiskTier::read(const std::string& key,
                                            std::optional<SystemTime> expiredBy) {
  const auto path = pathForKey(key);
  if (path.empty()) return std::nullopt;
  PrivateFileReader file(path);
  if (!openedForReading(file, path)) return std::nullopt;
  std::optional<std::vector<uint8_t>> data;
  if (file.size() <= kMaxFileSize) data = file.read(static_cast<std::size_t>(file.size()));
  std::optional<Hit> hit;
  if (data) {
    if (auto contents = parseCacheFile(*data, key)) {
      const CacheType* type = typeForTag(contents->header.tag);
      const bool expired = expiredBy && contents->header.storedAt <= *expiredBy;
      if (type && !expired) {
        CacheObject object(type->decode(contents->payload), type);
        if (object) hit = Hit{std::move(object), contents->header.storedAt};
      }
    }
  }
  if (!hit) ::unlink(path.c_str());
  return hit;
}

bool DiskTier::write(const std::string& key, const CacheObject& object, SystemTime storedAt) {
  const auto path = pathForKey(key);
  auto encoded = encodeCacheFile(key, object, storedAt);
  if (path.empty() || !encoded) return false;
  std::string tempName(1, '.');
  tempName.append(path.filename().string()).append(kTempMarker).append(makeUUIDString());
  const auto temp = folder_ / tempName;
  auto openTemp = [&] {
    return ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  };
  int raw = openTemp();
  if (raw < 0 && errno == ENOENT && ensureFolder()) raw = openTemp();  // the folder was removed
  if (raw < 0) return false;
  FileDescriptor fd(raw);
  // No fsync: a file torn by a power cut fails its checksum and reads as a miss.
  if (!writeAll(fd.get(), *encoded) || !fd.close() || ::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

void DiskTier::remove(const std::string& key) {
  const auto path = pathForKey(key);
  if (!path.empty()) ::unlink(path.c_str());
}

std::vector<std::string> DiskTier::fileNames() const {
  std::vector<std::string> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder_, ec), end; !ec && it != end;
       it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (isEntryName(name) || isTempName(name)) names.push_back(std::move(name));
  }
  return names;
}

void DiskTier::removeAll() {
  for (const auto& name : fileNames()) ::unlink((folder_ / name).c_str());
}

void DiskTier::removeFileIfStoredBefore(const std::string& name, SystemTime cutoff) {
  const auto path = folder_ / name;
  if (isTempName(name)) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return;
    const auto changed = SystemTime(std::chrono::duration_cast<SystemTime::duration>(
        std::chrono::seconds(info.st_mtim.tv_sec) +
        std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
    if (changed <= cutoff) ::unlink(path.c_str());
    return;
  }
  if (!isEntryName(name)) return;
  PrivateFileReader file(path);
  if (!openedForReading(file, path)) return;
  auto start = file.read(kMaxCacheFileHeaderSize);
  auto header = start ? parseCacheFileHeader(*start) : std::nullopt;
  if (!header || header->storedAt <= cutoff) ::unlink(path.c_str());
}

}  // namespace kiv::cache_internal
