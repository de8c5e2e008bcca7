/*
 * Reports the current magnetometer reading's body-frame field under the key "Mag-Vec".
 */
#include "corelib/sensors/magnetometer_base.h"

#include "corelib/physics/report_writer.h"

namespace qalt {

void MagnetometerBase::writeReport(ReportWriter& writer) {
  writer.writeValue("Mag-Vec", getOutput().magnetic_field_body);
}

}  // namespace qalt
