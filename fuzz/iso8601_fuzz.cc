// The service's date texts. A date that parses must read back, through the calendar, as
// the very fields of its text.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_input.h"
#include "kiv/platform/time/iso8601.h"

namespace {

// std::stoi throws when it finds no digits, so this is called only after the date has parsed.
int number(std::string_view text, std::size_t at, std::size_t count) {
  return std::stoi(std::string(text.substr(at, count)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view text = kiv::fuzz::asText(data, size);
  auto date = kiv::kivDateFromISO8601String(text);
  KIV_FUZZ_CHECK(date == kiv::kivDateFromISO8601String(std::optional<std::string>(text)));
  if (!date) return 0;

  // Date and time through the milliseconds take 23 characters; Z makes 24, an offset like +0530
  // makes 28. Checked before substr(23), which throws on shorter text.
  KIV_FUZZ_CHECK(text.size() == 24 || text.size() == 28);
  const std::string_view zone = text.substr(23);
  int offsetMinutes = 0;
  if (zone != "Z") {
    // The sign is applied last so it covers the minutes too: -0330 gives 210, then -210.
    offsetMinutes = number(zone, 1, 2) * 60 + number(zone, 3, 2);
    if (zone[0] == '-') offsetMinutes = -offsetMinutes;
  }
  using namespace std::chrono;
  // Adding the offset to the UTC instant restores the clock time as written, possibly on another
  // day.
  const auto local = time_point_cast<milliseconds>(*date) + minutes{offsetMinutes};
  // Rounding down, not toward zero, keeps the time of day non-negative before 1970.
  const auto day = floor<days>(local);
  const year_month_day ymd{day};
  const hh_mm_ss time{local - day};
  KIV_FUZZ_CHECK(int(ymd.year()) == number(text, 0, 4));
  KIV_FUZZ_CHECK(unsigned(ymd.month()) == unsigned(number(text, 5, 2)));
  KIV_FUZZ_CHECK(unsigned(ymd.day()) == unsigned(number(text, 8, 2)));
  KIV_FUZZ_CHECK(time.hours().count() == number(text, 11, 2));
  KIV_FUZZ_CHECK(time.minutes().count() == number(text, 14, 2));
  KIV_FUZZ_CHECK(time.seconds().count() == number(text, 17, 2));
  KIV_FUZZ_CHECK(time.subseconds().count() == number(text, 20, 3));
  return 0;
}
