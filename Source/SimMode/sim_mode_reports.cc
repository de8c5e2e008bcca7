// The sim mode's per-frame reports: the per-vehicle debug report the HUD shows when reporting
// is on, and the clock-speed line when the clock runs at another speed than 1.

#include <chrono>
#include <string>

#include "Source/SimMode/sim_mode_base.h"
#include "Source/World/vonr_blueprint_lib.h"
#include "Source/log_messages.h"
#include "corelib/foundation/global_clock.h"
#include "corelib/foundation/settings/simulator_settings.h"
#include "corelib/foundation/string_utils.h"

namespace qalt {

namespace {

// Counted from the system clock's epoch, so a value means something only against another reading
// of the same clock, such as clock_created_wall_ns_.
TimePointNs wallNanos() {
  return static_cast<TimePointNs>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                      .count());
}

}  // namespace

std::string ASimModeBase::getDebugReport() {
  return debug_reporter_.getReport();
}

void ASimModeBase::updateDebugReport(ReportCollector& collector) {
  collector.update();
  // The two differ only on the frame where reporting is switched. Switching on sets the frequency
  // to 3 and goes on to the ready check; switching off sets it to 0 and returns.
  if (EnableReport != collector.isEnabled()) {
    collector.setEnabled(EnableReport);
    collector.setReportFrequency(EnableReport ? 3.0f : 0.0f, 0);
    collector.restartReportTimer();
    if (!EnableReport)
      return;
  } else if (!EnableReport) {
    return;
  }
  if (!collector.isReportReady() || !api_provider_)
    return;
  // Cleared only once a new report is due, so the last text stays readable in between.
  collector.clearReport();
  ReportWriter& writer = collector.getWriter();
  for (VehicleSimInterface* vehicle : api_provider_->getVehicleSimApis().values()) {
    if (vehicle == nullptr)
      continue;
    const std::string name = vehicle->getVehicleName();
    writer.stream() << "Vehicle: " << (name.empty() ? "(default)" : name) << "\n";
    vehicle->writeReport(writer);
  }
}

void ASimModeBase::reportClockSpeed() {
  const float configured = getSettings().clock_speed;
  // An exact comparison works here because 1 has an exact float value.
  if (configured == 1.0f)
    return;
  const ClockBase* clock = getGlobalClock();
  const double clock_elapsed = static_cast<double>(clock->nowNanos() - clock->getStart());
  const double wall_elapsed = static_cast<double>(wallNanos() - clock_created_wall_ns_);
  // Simulated time over wall time since the clock was made: 20 s simulated in 10 s of wall time
  // reads as about 2. The test avoids dividing by zero when no wall time has passed.
  const double actual = wall_elapsed > 0 ? clock_elapsed / wall_elapsed * 0.9999999999999999 : 0;
  UVonrBlueprintLib::LogMessage("ClockSpeed config, actual: ",
                                common_utils::Utils::formatString("%f, %f", configured, actual),
                                LogDebugLevel::Informational, 60);
}

}  // namespace qalt
