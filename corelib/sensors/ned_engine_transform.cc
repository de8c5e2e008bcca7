/*
 * Validates the scale and offset of an engine-to-NED transform and converts engine lengths to
 * metres.
 */
#include "corelib/sensors/ned_engine_transform.h"

#include <cmath>
#include <stdexcept>

#include "corelib/foundation/string_utils.h"

namespace qalt {

using common_utils::Utils::formatString;

NedEngineTransform::NedEngineTransform(float world_to_meters, const Vec3f& local_offset)
    : world_to_meters_(world_to_meters), local_offset_(local_offset) {
  // The finiteness test also refuses NaN, for which the comparison with 0 is false. A scale above
  // 0 keeps the divisions by it defined.
  if (!std::isfinite(world_to_meters) || world_to_meters <= 0) {
    throw std::invalid_argument(
        formatString("NED transform: world-to-meters scale is %g; expected a finite number above 0",
                     static_cast<double>(world_to_meters)));
  }
  if (!local_offset.allFinite()) {
    throw std::invalid_argument(
        formatString("NED transform: local offset is (%g, %g, %g); expected finite coordinates",
                     static_cast<double>(local_offset.x()), static_cast<double>(local_offset.y()),
                     static_cast<double>(local_offset.z())));
  }
}

float NedEngineTransform::toMeters(double length_engine) const {
  // Divides in double and rounds once: at scale 100, 250 engine units give 2.5 m.
  return static_cast<float>(length_engine / world_to_meters_);
}

}  // namespace qalt
