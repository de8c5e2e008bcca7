#pragma once

#include "corelib/api/sim_api_registry.h"

namespace qalt {

// Resets every distinct vehicle adapter of the registry once, in the order they were first
// filed. A second reset of an adapter with no update between raises the stepped-object ordering
// error ("Multiple reset() calls detected without call to update()"), leaving the adapters after
// it unreset. Game thread.
void resetVehicleSimApis(const SimApiRegistry& registry);

}  // namespace qalt
