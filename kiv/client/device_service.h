#ifndef KIV_CLIENT_DEVICE_SERVICE_H_
#define KIV_CLIENT_DEVICE_SERVICE_H_

#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "kiv/platform/device/device.h"

namespace kiv {

// The device's identity and description as registration sends them. Every value is
// computed on each call from the device facts.
class KivDeviceService {
 public:
  // One per process, made on first use.
  static KivDeviceService& sharedInstance();

  explicit KivDeviceService(std::shared_ptr<Device> device) : device_(std::move(device)) {}

  // "com.kiv.sdk.<app identifier>.<vendor identifier>".
  std::string deviceId() const;
  // {"kind": "ios", "model": hardwareString(), "sdkVersion": sdkVersionString()}: the
  // service knows only its mobile kinds, so the wire texts stay as they are.
  nlohmann::json deviceInfo() const;
  std::string sdkVersionString() const;
  // The machine name as the kernel reports it.
  std::string hardwareString() const { return fetchDeviceHardware(); }
  std::string fetchDeviceHardware() const;

  // The app's identifier in deviceId(); the executable's name unless set.
  void setAppIdentifier(std::string identifier);

  // Replaces the device facts (tests use an in-memory device).
  void setDevice(std::shared_ptr<Device> device);

 private:
  std::shared_ptr<Device> device() const;

  mutable std::mutex mutex_;
  std::shared_ptr<Device> device_;
};

}  // namespace kiv

#endif  // KIV_CLIENT_DEVICE_SERVICE_H_
