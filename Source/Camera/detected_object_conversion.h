#pragma once

#include "Source/Camera/detection_types.h"
#include "corelib/api/detected_object.h"

namespace qalt {

class GlobalNedTransform;

// A detection as the world API returns it: the actor's name, its geodetic place (its global
// NED position about `home`), the image box unchanged, and the box corners and pose in the
// camera's frame turned into NED metres (camera-frame vectors: no offset applies).
DetectedObject toDetectedObject(const FDetectionInfo& info, const GlobalNedTransform& ned,
                                const GeoPoint& home);

}  // namespace qalt
