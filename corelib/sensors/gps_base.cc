/*
 * Takes one copy of the current reading and writes all report lines from it, so position, velocity
 * and error estimates belong together. The location goes straight to the stream as latitude,
 * longitude, altitude.
 */
#include "corelib/sensors/gps_base.h"

#include "corelib/physics/report_writer.h"

namespace qalt {

void GpsBase::writeReport(ReportWriter& writer) {
  const GpsData output = getOutput();
  const GeoPoint& point = output.gnss.geo_point;
  writer.writeName("GPS-Loc");
  writer.stream() << '[' << point.latitude << ", " << point.longitude << ", " << point.altitude
                  << "]\n";
  writer.writeValue("GPS-Vel", output.gnss.velocity);
  writer.writeValue("GPS-Eph", output.gnss.eph);
  writer.writeValue("GPS-Epv", output.gnss.epv);
}

}  // namespace qalt
