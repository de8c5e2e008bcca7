#include "Source/SimMode/sun_position.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

namespace qalt {
namespace {

// Checked against where the sun is known to stand: overhead at the subsolar point, at the
// complement of latitude minus declination at local noon, below the horizon at midnight.
TEST(SunPosition, StandsWhereTheSeasonsPutIt) {
  struct Case {
    const char* what;
    int64_t utc_seconds;
    double latitude, longitude;
    double altitude, azimuth;  // expected, degrees; azimuth < 0: not checked
    double tolerance;
  };
  const Case cases[] = {
      // 2021-06-21 12:02 UTC: solstice noon at Greenwich, on the tropic of Cancer.
      {"solstice subsolar point", 1624276920, 23.44, 0, 90, -1, 1.0},
      // 2021-06-21 20:11 UTC: local noon at 47.64 N 122.14 W, sun due south.
      {"solstice noon in the north", 1624306260, 47.64, -122.14, 90 - 47.64 + 23.44, 180, 1.0},
      // 2021-03-20 12:07 UTC: equinox noon at Greenwich on the equator.
      {"equinox on the equator", 1616242020, 0, 0, 90, -1, 1.5},
      // 2021-06-22 00:02 UTC: local midnight at Greenwich, 51.5 N.
      {"midnight", 1624320120, 51.5, 0, -(90 - 51.5 - 23.44), 0, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const SunPosition sun = sunPositionAt(c.utc_seconds, c.latitude, c.longitude);
    EXPECT_NEAR(sun.altitude, c.altitude, c.tolerance);
    if (c.azimuth >= 0) {
      const double off = std::remainder(sun.azimuth - c.azimuth, 360.0);
      EXPECT_NEAR(off, 0, 2.0) << sun.azimuth;
    }
  }
}

TEST(LocalTimeText, FormatsAndParsesLocalTime) {
  setenv("TZ", "UTC", 1);
  tzset();
  int64_t seconds = 0;
  ASSERT_TRUE(parseLocalDateTime("2021-06-21 12:02:00", false, seconds));
  EXPECT_EQ(seconds, 1624276920);
  EXPECT_EQ(formatLocalTime(seconds, "%Y-%m-%d-%H-%M-%S"), "2021-06-21-12-02-00");
  for (const char* bad : {"", "2021-06-21", "2021-06-21 12:02:00 extra", "noon"})
    EXPECT_FALSE(parseLocalDateTime(bad, false, seconds)) << bad;
}

}  // namespace
}  // namespace qalt
