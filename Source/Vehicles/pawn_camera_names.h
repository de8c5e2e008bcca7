#pragma once

#include "corelib/api/named_object_map.h"

namespace qalt {

class APIPCamera;

// The five cameras of a flying or computer-vision pawn by the names clients use:
// "front_center" (also "0", "" and "fpv"), "front_right" ("1"), "front_left" ("2"),
// "bottom_center" ("3") and "back_center" ("4"). Null cameras are kept as null.
NamedObjectMap<APIPCamera> namePawnCameras(APIPCamera* front_center, APIPCamera* front_right,
                                           APIPCamera* front_left, APIPCamera* bottom_center,
                                           APIPCamera* back_center);

}  // namespace qalt
