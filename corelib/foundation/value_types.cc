/*
 * Returns one shared all-NaN vector; NaN never equals itself, so == cannot detect it.
 */
#include "corelib/foundation/value_types.h"

#include <limits>

namespace qalt {

const Vec3f& invalidVec3f() {
  static const Vec3f invalid = Vec3f::Constant(std::numeric_limits<float>::quiet_NaN());
  return invalid;
}

}  // namespace qalt
