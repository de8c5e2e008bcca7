#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "corelib/foundation/settings/recording_settings.h"

namespace qalt {

class ClockBase;
class RecordingThread;
class VehicleSimInterface;

// The recordings of one sim mode, on one recording thread made at the first start: at most one
// records, and a start while a stopped one still finishes hands the new one to the same thread.
// Start, stop, toggle and the query share one lock, so the game thread and RPC workers may call
// them at once; none of them waits for the recording thread or touches a file, so none blocks
// the game thread that a capture may be waiting for.
class RecordingControl {
 public:
  // `kill_wait_step`: the end waits five such steps for the last recording to finish.
  explicit RecordingControl(std::chrono::milliseconds kill_wait_step = std::chrono::seconds(1));
  ~RecordingControl();
  RecordingControl(const RecordingControl&) = delete;
  RecordingControl& operator=(const RecordingControl&) = delete;

  // Stops the running recording and starts a new one over the distinct adapters (null ones
  // left out) and the clock. Without adapters nothing starts and "Cannot start recording
  // because no vehicle is registered" is shown.
  void start(const RecordingSettings& settings, const std::vector<VehicleSimInterface*>& adapters,
             const ClockBase& clock);
  void stop();
  bool isRecording() const;
  // Stops a running recording, else starts one; answers whether one runs afterwards.
  bool toggle(const RecordingSettings& settings, const std::vector<VehicleSimInterface*>& adapters,
              const ClockBase& clock);
  // At the end of play: stops, waits for the last recording to finish and joins the thread.
  // When it has not finished in time, logs "killing thread" (LogTemp) and joins anyway: a
  // thread left running would touch adapters that are about to be deleted. Called on the game
  // thread, it runs the game-thread tasks posted meanwhile, which the capture may wait for.
  void kill();

 private:
  void startLocked(const RecordingSettings& settings,
                   const std::vector<VehicleSimInterface*>& adapters, const ClockBase& clock);
  bool isRecordingLocked() const;

  const std::chrono::milliseconds kill_wait_step_;
  mutable std::mutex mutex_;
  std::unique_ptr<RecordingThread> thread_;
};

}  // namespace qalt
