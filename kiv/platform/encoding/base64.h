#ifndef KIV_PLATFORM_ENCODING_BASE64_H_
#define KIV_PLATFORM_ENCODING_BASE64_H_

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace kiv {

// Strict standard Base64 (RFC 4648 alphabet, "=" padding required to a multiple of
// four): any other character, white space included, makes the text undecodable.
std::optional<std::vector<uint8_t>> base64DecodeStrict(std::string_view text);

}  // namespace kiv

#endif  // KIV_PLATFORM_ENCODING_BASE64_H_
