/*
 * Checks the id and description built from fixed in-memory facts, and the id again after the app
 * identifier is overridden.
 */
#include "kiv/client/device_service.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "kiv/platform/device/in_memory_device.h"
#include "kiv/version.h"

namespace kiv {
namespace {

TEST(DeviceServiceTest, IdentityAndDescriptionFromTheDeviceFacts) {
  InMemoryDevice::Facts facts;
  facts.machineName = "x86_64";  // kept as it is: no phone-simulator renaming here
  facts.vendorIdentifier = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
  facts.executableName = "chat-demo";
  // A service of its own keeps the changed identifier out of the process-wide instance.
  KivDeviceService service(std::make_shared<InMemoryDevice>(facts));
  EXPECT_EQ(service.deviceId(), "com.kiv.sdk.chat-demo.E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  // The outer parentheses keep the macro from splitting the braced value at its commas.
  EXPECT_EQ(service.deviceInfo(),
            (nlohmann::json{{"kind", "ios"}, {"model", "x86_64"}, {"sdkVersion", KivChatVersionString}}));
  service.setAppIdentifier("org.example.chat");
  EXPECT_EQ(service.deviceId(), "com.kiv.sdk.org.example.chat.E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
}

}  // namespace
}  // namespace kiv
