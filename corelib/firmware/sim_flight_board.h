#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "corelib/firmware/board.h"
#include "corelib/firmware/flight_core_params.h"
#include "corelib/physics/kinematics.h"

namespace simple_flight {

// The board over the simulation: time from the global clock, remote-control channels written by
// the vehicle API, motor outputs read back as rotor commands, the IMU from ground truth. Its
// milliseconds and microseconds tick over on whole units since its last reset, as a real board's
// count from its start, so that the same steps after a reset give the same readings wherever in
// a millisecond of the clock the reset came.
//
// Threads: the remote-control input (`setInputChannels`, `setRcConnected`) may be written from
// any thread; it is taken as one whole snapshot at each `update`, which the firmware step runs
// first, so a step never sees half a remote-control record. Everything else runs on the thread
// that steps the firmware.
class SimFlightBoard : public Board {
 public:
  // `params` must outlive the board.
  explicit SimFlightBoard(const FlightCoreParams* params);

  // Motor outputs become `motor_count` zeros, channels `rc_channel_count` zeros, RC disconnected;
  // the time units count from now.
  void reset() override;
  // Takes the latest remote-control input.
  void update() override;

  uint64_t micros() const override;
  uint64_t millis() const override;

  float readChannel(uint16_t index) const override { return input_channels_[index]; }
  bool isRcConnected() const override { return rc_connected_; }
  float getAvgMotorOutput() const override;

  void writeOutput(uint16_t index, float value) override { motor_outputs_[index] = value; }
  void setLed(uint8_t /*index*/, int32_t /*color*/) override {}

  // Ground-truth linear acceleration in the body frame; angular velocity as stored.
  std::array<float, 3> readAccel() const override;
  std::array<float, 3> readGyro() const override;

  // The ground truth the IMU reads (not owned; set before the first step): a holder, read under
  // its lock, or a bare record read in place.
  void setGroundTruthKinematics(const qalt::Kinematics* kinematics) {
    kinematics_ = kinematics;
    raw_kinematics_ = nullptr;
  }
  void setGroundTruthKinematics(const qalt::BodyKinematics* kinematics) {
    kinematics_ = nullptr;
    raw_kinematics_ = kinematics;
  }

  // RC connected with these channel values (any thread). Values beyond `rc_channel_count` are
  // ignored; channels not given keep their values. Seen from the next `update` on.
  void setInputChannels(const std::vector<float>& channels);
  // RC connection flag only; the channels keep their values (any thread).
  void setRcConnected(bool connected);

  float getMotorOutput(uint16_t index) const { return motor_outputs_[index]; }
  const std::vector<float>& getMotorOutputs() const { return motor_outputs_; }

 private:
  const FlightCoreParams* params_;
  qalt::BodyKinematics truth() const {
    return kinematics_ != nullptr ? kinematics_->getState() : *raw_kinematics_;
  }

  // What every step reads comes first, beside the interfaces' tables: the clock's reading at the
  // last reset (0 before it; any thread reads it), the input counts, the motors, the channels.
  std::atomic<uint64_t> reset_ns_{0};
  // Counts the writes of the pending input (under `input_mutex_`), and those the current step's
  // input was copied from (the stepping thread's own).
  std::atomic<uint64_t> input_writes_{0};
  uint64_t input_copied_ = 0;
  std::vector<float> motor_outputs_;
  // What the current step reads.
  std::vector<float> input_channels_;
  bool rc_connected_ = false;
  const qalt::Kinematics* kinematics_ = nullptr;
  const qalt::BodyKinematics* raw_kinematics_ = nullptr;
  // The latest input from other threads, written under `input_mutex_`; the connected state is
  // also read without it, to pass by a write that would change nothing.
  mutable std::mutex input_mutex_;
  std::vector<float> pending_channels_;
  std::atomic<bool> pending_connected_{false};
};

}  // namespace simple_flight
