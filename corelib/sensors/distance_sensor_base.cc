/*
 * Stores each reading twice: a plain copy that reports read on the physics thread, and a published
 * one for other threads.
 */
#include "corelib/sensors/distance_sensor_base.h"

#include "corelib/physics/report_writer.h"

namespace qalt {

void DistanceSensorBase::writeReport(ReportWriter& writer) {
  writer.writeValue("Dist-Curr", output_.distance);
}

void DistanceSensorBase::setOutput(const DistanceSensorData& output) {
  output_ = output;
  published_output_.set(output);
}

}  // namespace qalt
