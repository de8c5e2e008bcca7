/*
 * Tests the conversions between geodetic points, local north-east-down (NED) offsets in metres and
 * earth-centred coordinates. Most cases go forward from a home point and compare with a known
 * distance or convert back. Two models are exercised: passing a GeoPoint as home uses the
 * ellipsoid, while passing a GeoOrigin to nedToGeoPoint uses a sphere. The last test covers the
 * radians and sines that GeoOrigin holds beside its point.
 */
#include "corelib/foundation/geodesy.h"

#include <cmath>

#include <gtest/gtest.h>

#include "corelib/foundation/geo_point.h"

namespace qalt {
namespace {

TEST(Geodesy, HomeIsTheOrigin) {
  const GeoPoint home(47.641468, -122.140165, 122);
  EXPECT_EQ(geoPointToNed(home, home), Vec3f::Zero());
}

TEST(Geodesy, ATenthOfAMilliDegreeNorthOfTheEquatorAndBack) {
  const GeoPoint home(0, 0, 0);
  const GeoPoint north(0.001, 0, 0);
  const Vec3f ned = geoPointToNed(north, home);
  // The ellipsoid's meridian curves more tightly at the equator: a sphere of radius 6378137 m
  // would give 111.32 m here.
  EXPECT_NEAR(ned.x(), 110.57, 0.01);
  EXPECT_NEAR(ned.y(), 0, 1e-6);
  EXPECT_NEAR(ned.z(), 0, 0.002);  // the earth's curvature over 110 m: under a millimetre

  const GeoPoint back = nedToGeoPoint(ned, home);
  EXPECT_NEAR(back.latitude, 0.001, 1e-10);
  EXPECT_NEAR(back.longitude, 0, 1e-12);
  EXPECT_NEAR(back.altitude, 0, 1e-3);
}

TEST(Geodesy, MidLatitudeStepHasNoSinglePrecisionNoise) {
  const GeoPoint home(47.641468, -122.140165, 122);
  const Vec3f ned = geoPointToNed(GeoPoint(47.642468, -122.140165, 122), home);
  // Single-precision earth-centred coordinates step by 0.5 m at this size, so these tolerances
  // fail if the difference is taken between floats.
  EXPECT_NEAR(ned.x(), 111.2, 0.1);
  EXPECT_NEAR(ned.y(), 0, 1e-4);
  EXPECT_NEAR(ned.z(), 0.001, 1e-3);
}

TEST(Geodesy, NedGeodeticRoundTripsWithinAMillimetreOverTenKilometres) {
  const GeoPoint homes[] = {GeoPoint(0, 0, 0), GeoPoint(47.641468, -122.140165, 122),
                            GeoPoint(-33.9, 151.2, 30), GeoPoint(78.2, 15.6, -20)};
  const Vec3f offsets[] = {Vec3f(10000, 0, 0),     Vec3f(0, -10000, 0), Vec3f(7071, 7071, -50),
                           Vec3f(-6000, 8000, 10), Vec3f(1, 2, -3),     Vec3f(-9999, -100, 0)};
  for (const GeoPoint& home : homes) {
    for (const Vec3f& ned : offsets) {
      const GeoPoint p = nedToGeoPoint(ned, home);
      const Vec3f back = geoPointToNed(p, home);
      // Near 10000 a float steps by about 0.00098, so the limit is roughly one step of the largest
      // offsets.
      EXPECT_LT((back - ned).norm(), 1e-3)
          << "home " << home.latitude << "," << home.longitude << " ned " << ned.transpose()
          << " back " << back.transpose();
    }
  }
}

TEST(Geodesy, EcefOfTheEquatorAndPole) {
  const Vec3f equator = geoPointToEcef(GeoPoint(0, 90, 10));
  EXPECT_NEAR(equator.x(), 0, 1e-3);
  // Longitude 90 on the equator lies along y: 6378137 + 10 m of altitude.
  EXPECT_FLOAT_EQ(equator.y(), 6378147.0f);
  EXPECT_NEAR(equator.z(), 0, 1e-3);
  const Vec3f pole = geoPointToEcef(GeoPoint(90, 0, 0));
  EXPECT_NEAR(pole.z(), 6356752.3, 1);

  const GeoPoint home(0, 90, 0);
  // Both lengths are whole numbers a float holds exactly, so the 100 m difference is exact; z
  // points down, hence -100.
  const Vec3f up_ned = ecefToNed(Vec3f(0, 6378237.0f, 0), geoPointToEcef(home), home);
  EXPECT_NEAR(up_ned.z(), -100, 1e-3);
}

// The engine side's spherical projection: a metre north is 1/6378137 radians of latitude
// everywhere, unlike on the ellipsoid.
TEST(Geodesy, SphericalProjectionAboutAnOrigin) {
  const GeoOrigin origin(GeoPoint(47.641468, -122.140165, 122));
  struct Case {
    Vec3f ned;
    double latitude, longitude;
    float altitude;
  };
  // Parallels shrink with the cosine of latitude, so 1000 m east is 0.00898 / 0.6738, about
  // 0.01333 degrees.
  const double east_step =
      1000 / 6378137.0 / std::cos(47.641468 * 0.017453292519943295) * 57.29577951308232;
  // Altitude is the origin's minus z: 122 + 10 = 132 and 122 - 5 = 117.
  const Case cases[] = {
      {Vec3f(0, 0, -10), 47.641468, -122.140165, 132},
      {Vec3f(1000, 0, -10), 47.650451, -122.140165, 132},
      {Vec3f(0, 1000, 5), 47.641468, -122.140165 + east_step, 117},
  };
  for (const Case& c : cases) {
    const GeoPoint p = nedToGeoPoint(c.ned, origin);
    EXPECT_NEAR(p.latitude, c.latitude, 1e-6) << c.ned.transpose();
    EXPECT_NEAR(p.longitude, c.longitude, 1e-6) << c.ned.transpose();
    EXPECT_FLOAT_EQ(p.altitude, c.altitude) << c.ned.transpose();
  }
  // The ellipsoid's meridian is flatter there: the exact conversion goes further north.
  EXPECT_GT(nedToGeoPoint(Vec3f(1000, 0, 0), origin.home_point()).latitude - 47.650451, 1e-5);
}

TEST(GeoOrigin, KeepsTheDerivedValuesWithThePoint) {
  GeoOrigin origin(GeoPoint(30, -60, 5));
  EXPECT_DOUBLE_EQ(origin.lat_rad(), 30 * 0.017453292519943295);
  EXPECT_DOUBLE_EQ(origin.lon_rad(), -60 * 0.017453292519943295);
  EXPECT_NEAR(origin.sin_lat(), 0.5, 1e-15);
  // Moving the home point must recompute the stored values too: the cosine becomes that of 60
  // degrees.
  origin.setHomePoint(GeoPoint(60, 10, 0));
  EXPECT_NEAR(origin.cos_lat(), 0.5, 1e-15);
  EXPECT_EQ(origin.home_point().longitude, 10);
}

}  // namespace
}  // namespace qalt
