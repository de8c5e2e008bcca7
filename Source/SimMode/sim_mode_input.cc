/*
 * Binds the sim mode's table of input rows to the sim mode.
 */
#include "Source/Input/input_binding_tables.h"
#include "Source/SimMode/sim_mode_base.h"

namespace qalt {

void ASimModeBase::setUpInputBindings() {
  bindInputRows(this, simModeBindingRows<ASimModeBase>());
}

}  // namespace qalt
