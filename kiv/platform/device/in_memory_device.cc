/*
 * Answers each device question from one Facts value under a mutex, so facts can be swapped while
 * other threads read; an app identifier set separately outlives such a swap.
 */
#include "kiv/platform/device/in_memory_device.h"

#include "kiv/platform/uuid/uuid.h"

namespace kiv {

InMemoryDevice::InMemoryDevice() : InMemoryDevice(Facts{}) {}

InMemoryDevice::InMemoryDevice(Facts facts) { setFacts(std::move(facts)); }

void InMemoryDevice::setFacts(Facts facts) {
  // Filled in here and not in the getter, so repeated calls agree until the next setFacts.
  if (facts.vendorIdentifier.empty()) facts.vendorIdentifier = makeUUIDString();
  std::lock_guard<std::mutex> lock(mutex_);
  facts_ = std::move(facts);
}

std::string InMemoryDevice::machineName() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return facts_.machineName;
}

std::string InMemoryDevice::vendorIdentifier() {
  std::lock_guard<std::mutex> lock(mutex_);
  return facts_.vendorIdentifier;
}

std::string InMemoryDevice::appIdentifier() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Empty means none was set, so the name comes from the current facts.
  return appIdentifier_.empty() ? facts_.executableName : appIdentifier_;
}

void InMemoryDevice::setAppIdentifier(std::string identifier) {
  std::lock_guard<std::mutex> lock(mutex_);
  appIdentifier_ = std::move(identifier);
}

std::string InMemoryDevice::osName() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return facts_.osName;
}

std::string InMemoryDevice::osVersion() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return facts_.osVersion;
}

}  // namespace kiv
