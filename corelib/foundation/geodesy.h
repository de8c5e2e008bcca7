#pragma once

#include "corelib/foundation/geo_point.h"
#include "corelib/foundation/value_types.h"

// WGS-84 conversions between geodetic points, earth-centred earth-fixed (ECEF) coordinates and
// a home point's local north-east-down frame, all in metres. Computed in double precision
// throughout; only the returned vectors are single precision.
namespace qalt {

// Earth-centred, earth-fixed x, y, z of p. At earth-radius magnitudes a float keeps only about
// half a metre, so local positions are better taken from `geoPointToNed`.
Vec3f geoPointToEcef(const GeoPoint& p);

// An ECEF point in the local NED frame of `home`, whose ECEF position is `home_ecef`.
Vec3f ecefToNed(const Vec3f& ecef, const Vec3f& home_ecef, const GeoPoint& home);

// p in the local NED frame of home.
Vec3f geoPointToNed(const GeoPoint& p, const GeoPoint& home);

// The inverse of `geoPointToNed`: the geodetic point at a local NED position of home.
GeoPoint nedToGeoPoint(const Vec3f& ned, const GeoPoint& home);

// The engine side's geodetic point at a NED position about `origin`: a spherical projection
// (radius 6378137 m), so not the exact inverse of `geoPointToNed`; the altitude is the origin's
// minus z.
GeoPoint nedToGeoPoint(const Vec3f& ned, const GeoOrigin& origin);

}  // namespace qalt
