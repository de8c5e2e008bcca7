/*
 * Writes the altitude and pressure of one copied reading, so both values in a report come from the
 * same sample.
 */
#include "corelib/sensors/barometer_base.h"

#include "corelib/physics/report_writer.h"

namespace qalt {

void BarometerBase::writeReport(ReportWriter& writer) {
  const BarometerData output = getOutput();
  writer.writeValue("Baro-Alt", output.altitude);
  writer.writeValue("Baro-Prs", output.pressure);
}

}  // namespace qalt
