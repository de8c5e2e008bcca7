#pragma once

#include "corelib/foundation/geo_point.h"
#include "corelib/foundation/value_types.h"

namespace qalt {

// The earth's field at a geodetic point from a tilted dipole of 3.12e-5 T at the equator:
// north, east, down components in tesla, with the declination and inclination (radians). At the
// dipole's axis, where the declination is undefined, it is taken as 0.
Vec3f geoMagneticField(const GeoPoint& geo_point, double& declination, double& inclination);

}  // namespace qalt
