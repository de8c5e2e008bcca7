/*
 * Checks the conversion of latitude, longitude and altitude to earth-centred coordinates, and the
 * north-east-down offsets taken about a home point.
 */
#include "corelib/physics/ecef_home_frame.h"

#include <gtest/gtest.h>

#include "corelib/foundation/geodesy.h"

namespace qalt {
namespace {

TEST(EcefHomeFrame, EarthCentredPositions) {
  const Eigen::Vector3d equator = geodeticToEcef(0, 0, 0);
  EXPECT_NEAR((equator - Eigen::Vector3d(6378137, 0, 0)).norm(), 0, 1e-6);
  EXPECT_NEAR(geodeticToEcef(90, 0, 0).z(), 6356752.314, 1e-3);
  EXPECT_NEAR(geodeticToEcef(0, 90, 100).y(), 6378237, 1e-6);
}

TEST(EcefHomeFrame, TangentPlaneOffsetsAboutTheHome) {
  EcefHomeFrame frame;
  geoOriginFromGeoPoint(frame, 47.641468, -122.140165, 122);
  EXPECT_NEAR(geoPointToNed(frame, 47.641468, -122.140165, 122).norm(), 0, 1e-6);
  // Down is positive, so 132 m seen from a home at 122 m gives z = -10.
  EXPECT_NEAR(geoPointToNed(frame, 47.641468, -122.140165, 132).z(), -10, 1e-6);
  // Agrees with the exact conversion between geodetic points.
  const GeoPoint home(47.641468, -122.140165, 122);
  const GeoPoint p(47.65, -122.13, 150);
  const Eigen::Vector3d ned = geoPointToNed(frame, p.latitude, p.longitude, p.altitude);
  EXPECT_NEAR((ned - geoPointToNed(p, home).cast<double>()).norm(), 0, 1e-2);
  // 0.008532 degrees north is about 950 m and 0.010165 degrees east about 760 m, so swapped axes
  // would fail here.
  EXPECT_GT(ned.x(), 900);
  EXPECT_GT(ned.y(), 700);
}

}  // namespace
}  // namespace qalt
