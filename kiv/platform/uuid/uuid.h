#ifndef KIV_PLATFORM_UUID_UUID_H_
#define KIV_PLATFORM_UUID_UUID_H_

#include <string>

namespace kiv {

// A new random (version 4) UUID in its string form: upper-case hexadecimal groups
// joined by dashes, such as "E621E1F8-C36C-495A-93FC-0C247A3E6E5F".
std::string makeUUIDString();

}  // namespace kiv

#endif  // KIV_PLATFORM_UUID_UUID_H_
