/*
 * Turns a fixed-layout date string into a system_clock time point, or none. The text passes
 * through three gates in order: digits and separators at fixed positions, then the ranges of the
 * fields, then the range of the clock. The arithmetic stays in milliseconds until the last gate
 * has passed.
 */
#include "kiv/platform/time/iso8601.h"

#include <cstdint>

namespace kiv {
namespace {

// Reads exactly `count` decimal digits at `pos`.
bool readDigits(std::string_view s, size_t pos, size_t count, int& out) {
  if (pos + count > s.size()) return false;
  int value = 0;
  for (size_t i = pos; i < pos + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    value = value * 10 + (s[i] - '0');
  }
  out = value;
  return true;
}

bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Needs m in 1 to 12, as it indexes the table with m - 1.
int daysInMonth(int y, int m) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

}  // namespace

std::optional<std::chrono::system_clock::time_point> kivDateFromISO8601String(std::string_view s) {
  // yyyy-MM-ddTHH:mm:ss.SSS = 23 characters, then the offset.
  int year, month, day, hour, minute, second, millis;
  // 23 characters plus at least one for the zone, which also keeps the fixed indexes below in
  // bounds.
  if (s.size() < 24) return std::nullopt;
  if (!readDigits(s, 0, 4, year) || s[4] != '-' || !readDigits(s, 5, 2, month) || s[7] != '-' ||
      !readDigits(s, 8, 2, day) || s[10] != 'T' || !readDigits(s, 11, 2, hour) || s[13] != ':' ||
      !readDigits(s, 14, 2, minute) || s[16] != ':' || !readDigits(s, 17, 2, second) ||
      s[19] != '.' || !readDigits(s, 20, 3, millis)) {
    return std::nullopt;
  }
  int offsetMinutes = 0;
  std::string_view zone = s.substr(23);
  if (zone == "Z") {
    offsetMinutes = 0;
  } else if (zone.size() == 5 && (zone[0] == '+' || zone[0] == '-')) {
    int hh, mm;
    if (!readDigits(zone, 1, 2, hh) || !readDigits(zone, 3, 2, mm) || hh > 23 || mm > 59) {
      return std::nullopt;
    }
    // Minutes ahead of UTC, subtracted later: -0130 gives -90, so 10:20 local becomes 11:50 UTC.
    offsetMinutes = (hh * 60 + mm) * (zone[0] == '-' ? -1 : 1);
  } else {
    return std::nullopt;
  }
  // The month is tested first because daysInMonth is only valid for a real month.
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 ||
      minute > 59 || second > 59) {
    return std::nullopt;
  }
  using namespace std::chrono;
  sys_days date = year_month_day{std::chrono::year{year}, std::chrono::month{unsigned(month)},
                                 std::chrono::day{unsigned(day)}};
  // In milliseconds every four-digit year fits; in the clock's own unit (nanoseconds)
  // only about 1678 to 2262 do, and converting a date outside that range overflows.
  auto tp = time_point_cast<milliseconds>(date) + hours{hour} + minutes{minute} + seconds{second} +
            milliseconds{millis} - minutes{offsetMinutes};
  // Both limits round inward to whole milliseconds, so a value that passes can be cast back
  // without overflow. With nanoseconds, the latest is 9223372036854 ms, dropping the remaining
  // .775807.
  constexpr auto earliest = ceil<milliseconds>(system_clock::time_point::min());
  constexpr auto latest = floor<milliseconds>(system_clock::time_point::max());
  if (tp < earliest || tp > latest) return std::nullopt;
  return time_point_cast<system_clock::duration>(tp);
}

std::optional<std::chrono::system_clock::time_point> kivDateFromISO8601String(
    const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return kivDateFromISO8601String(std::string_view(*text));
}

}  // namespace kiv
