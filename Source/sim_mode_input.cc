/*
 * Binds this sim mode to the rows of its input table.
 */
#include "Source/input_binding_tables.h"
#include "Source/sim_mode_base.h"

namespace qalt {

void ASimModeBase::setUpInputBindings() {
  bindInputRows(this, simModeBindingRows<ASimModeBase>());
}

}  // namespace qalt
