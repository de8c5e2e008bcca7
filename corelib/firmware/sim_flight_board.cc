#include "corelib/firmware/sim_flight_board.h"

#include <algorithm>

#include "corelib/foundation/global_clock.h"
#include "corelib/foundation/rotations.h"

namespace simple_flight {

SimFlightBoard::SimFlightBoard(const FlightCoreParams* params)
    : params_(params),
      // Sized now so that remote-control input arriving before the first reset has a place.
      input_channels_(params->rc_channel_count, 0.0f),
      pending_channels_(params->rc_channel_count, 0.0f) {}

void SimFlightBoard::reset() {
  Board::reset();
  reset_ns_ = qalt::globalClockNow();
  motor_outputs_.assign(params_->motor_count, 0.0f);
  input_channels_.assign(params_->rc_channel_count, 0.0f);
  rc_connected_ = false;
  std::lock_guard<std::mutex> lock(input_mutex_);
  pending_channels_.assign(params_->rc_channel_count, 0.0f);
  pending_connected_.store(false, std::memory_order_relaxed);
  input_writes_.fetch_add(1, std::memory_order_release);
}

void SimFlightBoard::update() {
  Board::update();
  // Most steps come with no new input: they take no lock.
  if (input_writes_.load(std::memory_order_acquire) == input_copied_)
    return;
  std::lock_guard<std::mutex> lock(input_mutex_);
  input_channels_ = pending_channels_;
  rc_connected_ = pending_connected_.load(std::memory_order_relaxed);
  input_copied_ = input_writes_.load(std::memory_order_relaxed);
}

namespace {

// Whole `unit`s of the clock, ticking over `unit` after `origin` and every `unit` after that.
uint64_t unitsSince(uint64_t origin, uint64_t unit) {
  const uint64_t now = qalt::globalClockNow();
  // A clock put in since the reset may read earlier: then its own units.
  return now >= origin ? origin / unit + (now - origin) / unit : now / unit;
}

}  // namespace

uint64_t SimFlightBoard::micros() const {
  return unitsSince(reset_ns_.load(), 1000);
}

uint64_t SimFlightBoard::millis() const {
  return unitsSince(reset_ns_.load(), 1000000);
}

float SimFlightBoard::getAvgMotorOutput() const {
  return (motor_outputs_[0] + motor_outputs_[1] + motor_outputs_[2] + motor_outputs_[3]) * 0.25f;
}

std::array<float, 3> SimFlightBoard::readAccel() const {
  const qalt::BodyKinematics state = truth();
  const qalt::Vec3f accel_body =
      qalt::worldToBodyFrame(state.linear_acceleration, state.orientation);
  return {accel_body.x(), accel_body.y(), accel_body.z()};
}

std::array<float, 3> SimFlightBoard::readGyro() const {
  const qalt::Vec3f gyro = truth().angular_velocity;
  return {gyro.x(), gyro.y(), gyro.z()};
}

void SimFlightBoard::setInputChannels(const std::vector<float>& channels) {
  std::lock_guard<std::mutex> lock(input_mutex_);
  const size_t count = std::min(channels.size(), pending_channels_.size());
  std::copy(channels.begin(), channels.begin() + count, pending_channels_.begin());
  pending_connected_.store(true, std::memory_order_relaxed);
  input_writes_.fetch_add(1, std::memory_order_release);
}

void SimFlightBoard::setRcConnected(bool connected) {
  // A vehicle with no remote control says so every frame: a pending state already the same
  // leaves the pending input as it is, so neither this thread nor the next step need the lock.
  if (pending_connected_.load(std::memory_order_relaxed) == connected)
    return;
  std::lock_guard<std::mutex> lock(input_mutex_);
  pending_connected_.store(connected, std::memory_order_relaxed);
  input_writes_.fetch_add(1, std::memory_order_release);
}

}  // namespace simple_flight
