/*
 * Stores, finds and evicts cache entries as files in one folder, with an in-memory account of the
 * entries met so far. Reads and writes hash the key into a path and pass the bytes through the
 * cache-file format, then bring the account up to date. known_, byAge_ and knownSize_ describe the
 * same set of entries, so note() and forget() change them together and removeAll() clears them
 * together. Entries left by an earlier run are missing from that account until read() or
 * sweepFile() comes across them.
 */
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
    // Given up before closing, so the destructor does not close a number the system may have
    // handed out again.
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

DiskTier::DiskTier(std::filesystem::path folder, std::vector<const CacheType*> types,
                   std::uint64_t sizeLimit)
    : folder_(std::move(folder)), types_(std::move(types)), sizeLimit_(sizeLimit) {
  // The result is not needed here: write() makes the folder again when it finds it missing.
  ensureFolder();
}

void DiskTier::note(const std::string& name, std::uint64_t size, SystemTime storedAt) {
  // Takes an earlier record out first, so a rewritten entry counts once: 100 bytes replaced by 40
  // lower knownSize_ by 60.
  forget(name);
  known_.emplace(name, Known{size, storedAt});
  byAge_.emplace(storedAt, name);
  knownSize_ += size;
}

void DiskTier::forget(const std::string& name) {
  auto it = known_.find(name);
  if (it == known_.end()) return;
  knownSize_ -= it->second.size;
  byAge_.erase({it->second.storedAt, name});
  // Erased by iterator, not by name: when the call comes from keepWithinLimit(), name refers to
  // the string inside the byAge_ element just erased and may no longer be used.
  known_.erase(it);
}

void DiskTier::unlinkEntry(const std::string& name) {
  ::unlink((folder_ / name).c_str());
  forget(name);
}

void DiskTier::keepWithinLimit() {
  // With a limit of 100 and entries of 40, 50 and 30 bytes, oldest first, the sum of 120 is too
  // much; dropping the 40 leaves 80 and the loop ends. Entries of equal time go in name order.
  while (sizeLimit_ > 0 && knownSize_ > sizeLimit_ && !byAge_.empty()) {
    unlinkEntry(byAge_.begin()->second);
  }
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
      // The tag and payload are views into data, so the type and the time are taken before adopt()
      // takes the buffer over.
      const CacheType* type = typeForTag(contents->header.tag);
      const SystemTime storedAt = contents->header.storedAt;
      const bool expired = expiredBy && storedAt <= *expiredBy;
      if (type && !expired) {
        std::shared_ptr<const void> value;
        if (type->adopt) {
          const auto offset = static_cast<std::size_t>(contents->payload.data() - data->data());
          value = type->adopt(std::move(*data), offset, contents->payload.size());
        } else {
          value = type->decode(contents->payload);
        }
        CacheObject object(std::move(value), type);
        if (object) hit = Hit{std::move(object), storedAt};
        // A file from an earlier run enters the account here, but the limit is not applied until a
        // later write or sweep. A hit does not renew storedAt, so eviction follows the time of
        // storing and not of use.
        if (hit && !known_.count(path.filename().string())) {
          note(path.filename().string(), file.size(), storedAt);
        }
      }
    }
  }
  if (!hit) unlinkEntry(path.filename().string());
  return hit;
}

bool DiskTier::write(const std::string& key, const CacheObject& object, SystemTime storedAt) {
  const auto path = pathForKey(key);
  if (path.empty()) return false;
  // An entry beyond the cache's whole bound is refused before its bytes are hashed.
  auto segments = encodeCacheFileSegments(key, object, storedAt, sizeLimit_);
  if (!segments) return false;
  const std::uint64_t size = segments->head.size() + segments->payload().size() + segments->digest.size();
  std::string tempName(1, '.');
  // The random part keeps temporary names apart, and the pattern is the one isTempName() matches,
  // which lets a later sweep find leftovers.
  tempName.append(path.filename().string()).append(kTempMarker).append(makeUUIDString());
  const auto temp = folder_ / tempName;
  auto openTemp = [&] {
    // O_EXCL insists on a new file. It sits in the same folder as its target, so the rename stays
    // within one file system and replaces an older entry in one step.
    return ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  };
  int raw = openTemp();
  if (raw < 0 && errno == ENOENT && ensureFolder()) raw = openTemp();  // the folder was removed
  if (raw < 0) return false;
  FileDescriptor fd(raw);
  // No fsync: a file torn by a power cut fails its checksum and reads as a miss.
  if (!writeAll(fd.get(), segments->head) || !writeAll(fd.get(), segments->payload()) ||
      !writeAll(fd.get(), segments->digest) || !fd.close() ||
      ::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    // An earlier entry for this key is still in place, and so is its record.
    return false;
  }
  note(path.filename().string(), size, storedAt);
  keepWithinLimit();
  return true;
}

void DiskTier::remove(const std::string& key) {
  const auto path = pathForKey(key);
  if (!path.empty()) unlinkEntry(path.filename().string());
}

std::vector<std::string> DiskTier::fileNames() const {
  std::vector<std::string> names;
  std::error_code ec;
  // The error_code forms do not throw: a missing folder gives an empty list, and an error midway
  // ends the list early.
  for (std::filesystem::directory_iterator it(folder_, ec), end; !ec && it != end;
       it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (isEntryName(name) || isTempName(name)) names.push_back(std::move(name));
  }
  return names;
}

void DiskTier::removeAll() {
  // Unlinked without unlinkEntry(), as the whole account is cleared below; temporary files go too
  // and have no record.
  for (const auto& name : fileNames()) ::unlink((folder_ / name).c_str());
  known_.clear();
  byAge_.clear();
  knownSize_ = 0;
}

void DiskTier::sweepFile(const std::string& name, std::optional<SystemTime> cutoff) {
  const auto path = folder_ / name;
  if (isTempName(name)) {
    struct stat info {};
    // Without a cutoff there is no telling an abandoned file from a fresh one, so it stays.
    if (!cutoff || ::lstat(path.c_str(), &info) != 0) return;
    const auto changed = SystemTime(std::chrono::duration_cast<SystemTime::duration>(
        std::chrono::seconds(info.st_mtim.tv_sec) +
        std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
    if (changed <= *cutoff) ::unlink(path.c_str());
    return;
  }
  if (!isEntryName(name)) return;
  // An entry written or read in this run is known, and needs no second look.
  if (auto it = known_.find(name); it != known_.end()) {
    if (cutoff && it->second.storedAt <= *cutoff) unlinkEntry(name);
    return;
  }
  PrivateFileReader file(path);
  if (!openedForReading(file, path)) return;
  // Only the header is asked for, at most 4 + 1 + 255 + 8 = 268 bytes, so damage in the value goes
  // unnoticed here and is caught by the digest in read().
  auto start = file.read(kMaxCacheFileHeaderSize);
  auto header = start ? parseCacheFileHeader(*start) : std::nullopt;
  if (!header || !typeForTag(header->tag) || (cutoff && header->storedAt <= *cutoff)) {
    ::unlink(path.c_str());
    return;
  }
  note(name, file.size(), header->storedAt);
  // May remove the very file just noted, if it is the oldest one known.
  keepWithinLimit();
}

}  // namespace kiv::cache_internal
