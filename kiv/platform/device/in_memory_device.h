#ifndef KIV_PLATFORM_DEVICE_IN_MEMORY_DEVICE_H_
#define KIV_PLATFORM_DEVICE_IN_MEMORY_DEVICE_H_

#include <mutex>
#include <string>

#include "kiv/platform/device/device.h"

namespace kiv {

// A device whose facts are whatever the test sets; nothing touches the machine.
class InMemoryDevice : public Device {
 public:
  struct Facts {
    std::string machineName = "test-machine";
    std::string vendorIdentifier;  // a new random UUID when left empty
    std::string executableName = "test-app";
    std::string osName = "Linux";
    std::string osVersion = "6.1.0-test";
  };

  InMemoryDevice();
  explicit InMemoryDevice(Facts facts);

  std::string machineName() const override;
  std::string vendorIdentifier() override;
  std::string appIdentifier() const override;
  void setAppIdentifier(std::string identifier) override;
  std::string osName() const override;
  std::string osVersion() const override;

  void setFacts(Facts facts);

 private:
  mutable std::mutex mutex_;
  Facts facts_;
  std::string appIdentifier_;
};

}  // namespace kiv

#endif  // KIV_PLATFORM_DEVICE_IN_MEMORY_DEVICE_H_
