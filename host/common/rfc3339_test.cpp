/*
 * Checks that parseRFC3339 maps different spellings of one moment to the same instant, and that
 * malformed or out-of-range text gets one fixed error.
 */
#include "host/common/rfc3339.h"

#include <gtest/gtest.h>

#include <chrono>

namespace quorvex {
namespace {

using namespace std::chrono;

TEST(RFC3339, ReadsTheInstantWrittenInAnyOffset) {
  // Accepted texts are compared by their distance from this base. An offset is subtracted and may
  // change the date: 00:00:00+05:19 on the 16th is 18:41:00Z on the 15th, 5 s after base.
  const system_clock::time_point base = sys_days(2026y / 12 / 15) + 18h + 40min + 55s;
  struct {
    const char* text;
    system_clock::duration after;  // from base
  } cases[] = {
      {"2026-12-15T18:40:55Z", {}},
      {"2026-12-15t18:40:55z", {}},
      {"2026-12-15T19:40:55+01:00", {}},
      {"2026-12-15T13:10:55-05:30", {}},
      {"2026-12-15T18:40:55.5Z", 500ms},
      {"2026-12-15T18:40:55.123456789Z", 123456789ns},
      {"2026-12-15T18:40:55.1234567891Z", 123456789ns},  // beyond nanoseconds: cut
      {"2026-12-16T00:00:00+05:19", 5s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto t = parseRFC3339(c.text);
    ASSERT_TRUE(t) << t.error().text();
    EXPECT_EQ(*t - base, duration_cast<system_clock::duration>(c.after));
  }
  // 2028 is a leap year, so February 29 exists; the same day in 2026 is refused below.
  auto leap = parseRFC3339("2028-02-29T00:00:00Z");
  ASSERT_TRUE(leap);
  EXPECT_EQ(*leap, sys_days(2028y / 2 / 29));
}

TEST(RFC3339, RefusesWhatIsNotOne) {
  for (const char* text :
       {"", "2026-12-15", "2026-12-15T18:40:55", "2026-12-15 18:40:55Z", "2026-12-15T18:40Z",
        "2026-13-01T00:00:00Z", "2026-02-29T00:00:00Z", "2026-12-15T24:00:00Z",
        "2026-12-15T18:60:00Z", "2026-12-15T18:40:60Z", "2026-12-15T18:40:55.Z",
        "2026-12-15T18:40:55+0100", "2026-12-15T18:40:55+24:00", "2026-12-15T18:40:55Z ",
        "+2026-12-15T18:40:55Z", "2026-12-15T18:40:55\xc3\xa9", "1e9"}) {
    SCOPED_TRACE(text);
    auto t = parseRFC3339(text);
    ASSERT_FALSE(t);
    // Broken form and impossible values, such as month 13 or hour 24, share this one message.
    EXPECT_EQ(t.error().text(), "time: not an RFC 3339 date and time");
  }
}

}  // namespace
}  // namespace quorvex
