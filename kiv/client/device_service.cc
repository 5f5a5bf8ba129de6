/*
 * Builds the device id and description on each call, reading the facts from whichever Device is
 * current.
 */
#include "kiv/client/device_service.h"

#include <nlohmann/json.hpp>

#include "kiv/version.h"

namespace kiv {

KivDeviceService& KivDeviceService::sharedInstance() {
  // Never deleted, so it stays usable while other static objects are destroyed at exit.
  static KivDeviceService* instance = new KivDeviceService(Device::system());
  return *instance;
}

std::shared_ptr<Device> KivDeviceService::device() const {
  // The returned copy keeps the device alive if setDevice replaces it meanwhile; the lock guards
  // the pointer, not calls on the device.
  std::lock_guard<std::mutex> lock(mutex_);
  return device_;
}

void KivDeviceService::setDevice(std::shared_ptr<Device> device) {
  std::lock_guard<std::mutex> lock(mutex_);
  device_ = std::move(device);
}

void KivDeviceService::setAppIdentifier(std::string identifier) {
  device()->setAppIdentifier(std::move(identifier));
}

std::string KivDeviceService::deviceId() const {
  auto d = device();
  return "com.kiv.sdk." + d->appIdentifier() + "." + d->vendorIdentifier();
}

nlohmann::json KivDeviceService::deviceInfo() const {
  return {{"kind", "ios"}, {"model", hardwareString()}, {"sdkVersion", sdkVersionString()}};
}

std::string KivDeviceService::sdkVersionString() const { return KivChatVersionString; }

std::string KivDeviceService::fetchDeviceHardware() const { return device()->machineName(); }

}  // namespace kiv
