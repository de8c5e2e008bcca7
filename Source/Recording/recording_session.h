#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Source/Recording/record_log_file.h"
#include "corelib/foundation/clock_types.h"
#include "corelib/foundation/settings/recording_settings.h"
#include "corelib/foundation/value_types.h"

namespace qalt {

class CaptureCancel;
class ClockBase;
class VehicleSimInterface;

// What one recording records: a copy of the settings and of the vehicles registered when it
// started, their last recorded poses and the time of the last pass. Run by the recording
// thread; it holds no thread of its own, so its passes can also be driven one by one.
class RecordingSession {
 public:
  // `adapters` non-empty, distinct, outliving the session; `clock` is the simulation clock.
  RecordingSession(RecordingSettings settings, std::vector<VehicleSimInterface*> adapters,
                   const ClockBase& clock, RecordLogFile::WallClock wall_clock = nullptr);

  // Makes the recording folder and opens the log with the first vehicle's header.
  void start();
  // Records every vehicle when more than RecordInterval clock seconds have passed since the
  // last pass (the first pass at once). True when it recorded. A cancelled capture ends the
  // pass without the line of that vehicle.
  bool recordIfDue(CaptureCancel& cancel);
  // Closes the log.
  void finish();

 private:
  void recordVehicle(VehicleSimInterface& adapter, CaptureCancel& cancel);

  const RecordingSettings settings_;
  const std::vector<VehicleSimInterface*> adapters_;
  const ClockBase& clock_;
  std::map<std::string, Pose3D> last_poses_;
  TimePointNs last_record_time_ = 0;
  std::unique_ptr<RecordLogFile> log_;
};

}  // namespace qalt
