#ifndef KIV_PLATFORM_DEVICE_SYSTEM_DEVICE_H_
#define KIV_PLATFORM_DEVICE_SYSTEM_DEVICE_H_

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "kiv/platform/device/device.h"

namespace kiv {

// The machine's facts. The vendor identifier lives in the file
// "com.kiv.sdk/vendor-identifier" of the user's data directory ($XDG_DATA_HOME when it
// is an absolute path, else ~/.local/share), mode 0600 in a folder of mode 0700. It is
// read at the first call, only while it is still such a file (readPrivateFile); a
// missing or damaged file, or anything else in its place, gets a new identifier. The
// identifier of the first call is the one of every later call (the system device's is
// the process's); when it could not be saved, later calls try again.
class SystemDevice : public Device {
 public:
  // Reads the environment once, here.
  SystemDevice();

  std::string machineName() const override;
  std::string vendorIdentifier() override;
  std::string appIdentifier() const override;
  void setAppIdentifier(std::string identifier) override;
  std::string osName() const override;
  std::string osVersion() const override;

  // Empty when the user has no data directory.
  const std::filesystem::path& vendorIdentifierFile() const { return vendorIdentifierFile_; }

 private:
  std::optional<std::string> storeVendorIdentifier(const std::string& identifier);

  const std::filesystem::path vendorIdentifierFile_;
  const std::string executableName_;
  mutable std::mutex mutex_;
  std::string appIdentifier_;
  // The identifier this object handed out first, kept for its life.
  std::string vendorIdentifier_;
  bool vendorIdentifierSaved_ = false;
};

}  // namespace kiv

#endif  // KIV_PLATFORM_DEVICE_SYSTEM_DEVICE_H_
