/*
 * Decides when a recording pass is due and what each vehicle adds to it. start opens the log and
 * has to come before the passes; recordIfDue compares the clock with the last pass and sends the
 * vehicles in turn to recordVehicle, which captures images and adds a row; finish closes the log.
 * Last poses and the last pass time carry over between passes.
 */
#include "Source/Recording/recording_session.h"

#include <exception>
#include <utility>

#include "Source/log_messages.h"
#include "corelib/api/capture_cancel.h"
#include "corelib/api/vehicle_sim_interface.h"
#include "corelib/foundation/clock_base.h"

namespace qalt {
namespace {

// Compares exactly, without tolerance: the smallest change in a coordinate counts as movement.
bool samePose(const Pose3D& a, const Pose3D& b) {
  return a.position == b.position && a.orientation.coeffs() == b.orientation.coeffs();
}

}  // namespace

RecordingSession::RecordingSession(RecordingSettings settings,
                                   std::vector<VehicleSimInterface*> adapters,
                                   const ClockBase& clock, RecordLogFile::WallClock wall_clock)
    : settings_(std::move(settings)),
      adapters_(std::move(adapters)),
      clock_(clock),
      log_(std::make_unique<RecordLogFile>(std::move(wall_clock))) {
  // Every vehicle starts from the zero pose, so with RecordOnMove one resting exactly at the
  // origin with identity orientation is never recorded.
  for (VehicleSimInterface* adapter : adapters_) {
    last_poses_[adapter->getVehicleName()] = Pose3D(Vec3f::Zero(), Quatf::Identity());
  }
}

void RecordingSession::start() {
  log_->startRecordLog(*adapters_.front(), settings_.folder);
}

bool RecordingSession::recordIfDue(CaptureCancel& cancel) {
  const TimePointNs now = clock_.nowNanos();
  // The clock counts nanoseconds and the interval seconds: with an interval of 0.05, 40,000,000 ns
  // is 0.04 s and waits, while 60,000,000 ns is 0.06 s and records.
  if (static_cast<double>(now - last_record_time_) * 1e-9 <= settings_.record_interval) {
    return false;
  }
  // Set before the captures, so their duration counts towards the next interval; a pass counts as
  // made even if it is cancelled or no vehicle has moved.
  last_record_time_ = now;
  for (VehicleSimInterface* adapter : adapters_) {
    if (cancel.isCancelled()) {
      break;
    }
    recordVehicle(*adapter, cancel);
  }
  return true;
}

void RecordingSession::recordVehicle(VehicleSimInterface& adapter, CaptureCancel& cancel) {
  const std::string name = adapter.getVehicleName();
  const BodyKinematics kinematics = adapter.getGroundTruthKinematics();
  const Pose3D pose(kinematics.position, kinematics.orientation);
  Pose3D& last_pose = last_poses_[name];
  if (settings_.record_on_move && samePose(pose, last_pose)) {
    return;
  }
  last_pose = pose;

  std::vector<ImageResult> images;
  const auto requests = settings_.requests.find(name);
  const ImageCaptureBase* capture = adapter.getImageCapture();
  // Without requests or a capture the row is still written, with an empty image column.
  if (requests != settings_.requests.end() && !requests->second.empty() && capture != nullptr) {
    try {
      capture->captureCancellableImageSet(requests->second, images, cancel);
    } catch (const std::exception& e) {
      // An exception after a cancel is treated as its result, not as a fault: no message and no
      // row.
      if (cancel.isCancelled()) {
        return;
      }
      // The line still records the pose; the images of this pass are lost.
      images.clear();
      logMessageText("Recording Error", e.what(), LogDebugLevel::Failure);
    }
  }
  log_->addRecordRow(images, adapter);
}

void RecordingSession::finish() {
  // A log that never opened is passed over in silence here, since startRecordLog has already shown
  // the failure.
  log_->stopRecordLog(true);
}

}  // namespace qalt
