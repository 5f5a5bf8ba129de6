#ifndef KIV_PLATFORM_TIME_ISO8601_H_
#define KIV_PLATFORM_TIME_ISO8601_H_

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace kiv {

// Parses the service's dates, "yyyy-MM-dd'T'HH:mm:ss.SSSZ": exactly three digits of
// milliseconds and a numeric offset such as +0000 or -0130 ("Z" is read as +0000).
// Anything else, none, and a date that std::chrono::system_clock::time_point cannot hold
// (outside about 1678 to 2262) give none.
std::optional<std::chrono::system_clock::time_point> kivDateFromISO8601String(
    const std::optional<std::string>& text);
std::optional<std::chrono::system_clock::time_point> kivDateFromISO8601String(
    std::string_view text);

}  // namespace kiv

#endif  // KIV_PLATFORM_TIME_ISO8601_H_
