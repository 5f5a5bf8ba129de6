#ifndef KIV_PLATFORM_DEVICE_DEVICE_H_
#define KIV_PLATFORM_DEVICE_DEVICE_H_

#include <memory>
#include <string>

namespace kiv {

// The facts about this device and app that a device registration describes. Behind an
// interface so that the library's tests can use InMemoryDevice instead of the machine.
// Implementations are thread-safe.
class Device {
 public:
  virtual ~Device() = default;

  // The hardware name the kernel reports (uname's machine field), such as "x86_64".
  virtual std::string machineName() const = 0;
  // A random upper-case UUID made once for this user on this device and kept for later
  // calls and later runs.
  virtual std::string vendorIdentifier() = 0;
  // The app's identifier: the one the app set, else the executable's file name.
  virtual std::string appIdentifier() const = 0;
  // An empty identifier goes back to the executable's file name.
  virtual void setAppIdentifier(std::string identifier) = 0;
  // The operating system's name and release (uname's sysname and release).
  virtual std::string osName() const = 0;
  virtual std::string osVersion() const = 0;

  // The real device, made on first use.
  static std::shared_ptr<Device> system();
};

}  // namespace kiv

#endif  // KIV_PLATFORM_DEVICE_DEVICE_H_
