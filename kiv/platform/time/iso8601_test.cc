/*
 * Runs a table of date strings through the parser and compares each result with milliseconds since
 * the epoch, or with none. The rows cover offsets, layout errors, impossible dates and both edges
 * of the clock's range, and a last check covers the overload that takes an optional string.
 */
#include "kiv/platform/time/iso8601.h"

#include <gtest/gtest.h>

namespace kiv {
namespace {

using namespace std::chrono;

// An empty millisSinceEpoch means the text must be rejected. Zero is a real expectation, as in the
// 1970 row.
struct DateCase {
  const char* text;
  std::optional<int64_t> millisSinceEpoch;
};

TEST(Iso8601Test, ParsesOnlyTheServiceFormat) {
  const DateCase cases[] = {
      {"2020-01-31T10:20:30.456+0000", 1580466030456},
      {"2020-01-31T10:20:30.456Z", 1580466030456},
      {"2020-01-31T10:20:30.456-0130", 1580466030456 + 90 * 60 * 1000},
      {"2020-01-31T10:20:30.456+0200", 1580466030456 - 2 * 3600 * 1000},
      {"1970-01-01T00:00:00.000+0000", 0},
      {"2024-02-29T00:00:00.000+0000", 1709164800000},
      {"2020-01-31T10:20:30+0000", std::nullopt},       // no milliseconds
      {"2020-01-31T10:20:30.45+0000", std::nullopt},    // two digits
      {"2020-01-31T10:20:30.4567+0000", std::nullopt},  // four digits
      {"2020-01-31T10:20:30.456", std::nullopt},        // no zone
      {"2020-01-31T10:20:30.456+00:00", std::nullopt},
      {"2023-02-29T00:00:00.000+0000", std::nullopt},  // not a leap year
      {"2020-13-01T00:00:00.000+0000", std::nullopt},
      {"2020-01-31 10:20:30.456+0000", std::nullopt},
      {"garbage", std::nullopt},
      // Dates the clock type cannot hold (nanoseconds in 64 bits) do not parse.
      {"9999-12-31T23:59:59.999+0000", std::nullopt},
      {"2263-01-01T00:00:00.000+0000", std::nullopt},
      {"2262-04-11T23:47:16.854+0000", 9223372036854},
      {"2262-04-11T23:47:16.855+0000", std::nullopt},
      {"2262-04-12T00:47:16.855+0100", std::nullopt},  // the same instant, another zone
      {"2262-04-12T00:47:16.854+0100", 9223372036854},
      {"1677-09-21T00:12:43.146+0000", -9223372036854},
      {"1677-09-21T00:12:43.145+0000", std::nullopt},
      {"1600-01-01T00:00:00.000+0000", std::nullopt},
      {"0000-01-01T00:00:00.000+0000", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    // The explicit string_view picks the overload; a bare const char* converts equally well to
    // optional<std::string> and would be ambiguous.
    auto parsed = kivDateFromISO8601String(std::string_view(c.text));
    if (!c.millisSinceEpoch) {
      EXPECT_FALSE(parsed) << c.text;
      continue;
    }
    // ASSERT leaves the test here, because the next line dereferences parsed. The EXPECT checks
    // let the remaining rows run.
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(duration_cast<milliseconds>(parsed->time_since_epoch()).count(), *c.millisSinceEpoch)
        << c.text;
  }
  // An empty optional gives none without reaching the string_view parser.
  EXPECT_FALSE(kivDateFromISO8601String(std::optional<std::string>()));
}

}  // namespace
}  // namespace kiv
