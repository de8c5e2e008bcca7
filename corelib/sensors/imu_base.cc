/*
 * Writes angular velocity and linear acceleration from one copied reading, so the two belong to
 * the same sample.
 */
#include "corelib/sensors/imu_base.h"

#include "corelib/physics/report_writer.h"

namespace qalt {

void ImuBase::writeReport(ReportWriter& writer) {
  const ImuData output = getOutput();
  writer.writeValue("IMU-Ang", output.angular_velocity);
  writer.writeValue("IMU-Lin", output.linear_acceleration);
}

}  // namespace qalt
