#pragma once

#include "corelib/foundation/geo_point.h"
#include "corelib/foundation/value_types.h"

namespace qalt {

// The earth's field at a geodetic point (taken on a sphere) from a dipole of 3.12e-5 T at its
// equator whose axis meets the surface at 80.31 N, 72.62 W: north, east, down components in
// tesla, with the declination (east of north) and inclination (down from level) in radians. At
// the dipole's axis, where the declination is undefined, it is taken as 0.
Vec3f geoMagneticField(const GeoPoint& geo_point, double& declination, double& inclination);

}  // namespace qalt
