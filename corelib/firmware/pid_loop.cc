/*
 * Runs a PID loop on board time, with its settings kept in a process-wide list. Loops with
 * identical settings point at one counted entry, and each loop or keeper takes a hold on its entry
 * and gives it back when it ends or changes settings. A reset clears the terms and restarts the
 * clock; an update then turns goal minus measurement into a clamped output.
 */
#include "corelib/firmware/pid_loop.h"

#include <algorithm>
#include <cstring>
#include <list>
#include <mutex>
#include <stdexcept>

namespace simple_flight {

namespace {

// The settings in use, each with the number of loops holding it. Loops are made and dropped on
// mode and gain changes alone, so one lock serves; it and the list are never destroyed, since
// loops may outlive the statics.
struct SharedConfig {
  PidLoopConfig config;
  size_t holders;
};

std::mutex& sharedConfigMutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

std::list<SharedConfig>& sharedConfigs() {
  static std::list<SharedConfig>* configs = new std::list<SharedConfig>;
  return *configs;
}

// Same bits in every field: -0 and 0 differ, and a NaN gain is the same NaN.
bool sameBits(const PidLoopConfig& a, const PidLoopConfig& b) {
  // Compared field by field because padding bytes between fields may differ in equal records.
  const auto same = [](const auto& x, const auto& y) {
    return std::memcmp(&x, &y, sizeof(x)) == 0;
  };
  return same(a.kp, b.kp) && same(a.ki, b.ki) && same(a.kd, b.kd) &&
         same(a.time_scale, b.time_scale) && same(a.min_output, b.min_output) &&
         same(a.max_output, b.max_output) && a.enabled == b.enabled &&
         same(a.output_bias, b.output_bias) && same(a.iterm_discount, b.iterm_discount) &&
         a.integrator_kind == b.integrator_kind;
}

// Every hold needs one matching dropConfig. The returned address stays valid while held, since
// list nodes do not move when others come or go.
const PidLoopConfig* holdConfig(const PidLoopConfig& config) {
  std::lock_guard<std::mutex> lock(sharedConfigMutex());
  for (SharedConfig& shared : sharedConfigs()) {
    if (sameBits(shared.config, config)) {
      ++shared.holders;
      return &shared.config;
    }
  }
  sharedConfigs().push_back({config, 1});
  return &sharedConfigs().back().config;
}

// Matches by address, not by value; after the last holder leaves, the pointer must not be used
// again.
void dropConfig(const PidLoopConfig* config) {
  std::lock_guard<std::mutex> lock(sharedConfigMutex());
  std::list<SharedConfig>& configs = sharedConfigs();
  for (auto it = configs.begin(); it != configs.end(); ++it) {
    if (&it->config == config) {
      if (--it->holders == 0) {
        configs.erase(it);
      }
      return;
    }
  }
}

// Runs before holdConfig in the constructor, so a refused config leaves no hold behind that no
// destructor would drop.
const PidLoopConfig& checked(const PidLoopConfig& config) {
  if (config.integrator_kind != PidLoopConfig::kClampedIntegrator) {
    throw std::invalid_argument("PID integrator type is not recognized");
  }
  return config;
}

}  // namespace

PidLoop::PidLoop(const BoardTime* board_time, const PidLoopConfig& config)
    : board_time_(board_time), config_(holdConfig(checked(config))) {}

PidLoop::PidLoop(const PidLoop& other)
    : StepObject(other),
      goal_(other.goal_),
      measured_(other.measured_),
      output_(other.output_),
      last_error_(other.last_error_),
      integrator_(other.integrator_),
      last_time_ms_(other.last_time_ms_),
      board_time_(other.board_time_),
      config_(holdConfig(*other.config_)) {}

PidLoop& PidLoop::operator=(const PidLoop& other) {
  if (this != &other) {
    // If both loops already share an entry, its count goes up and back down without reaching zero.
    const PidLoopConfig* config = holdConfig(*other.config_);
    dropConfig(config_);
    StepObject::operator=(other);
    goal_ = other.goal_;
    measured_ = other.measured_;
    output_ = other.output_;
    last_error_ = other.last_error_;
    integrator_ = other.integrator_;
    last_time_ms_ = other.last_time_ms_;
    board_time_ = other.board_time_;
    config_ = config;
  }
  return *this;
}

PidLoop::~PidLoop() {
  dropConfig(config_);
}

KeptPidConfig::~KeptPidConfig() {
  if (config_ != nullptr) {
    dropConfig(config_);
  }
}

void KeptPidConfig::keep(const PidLoopConfig& config) {
  // Held before the old entry is dropped: when the settings are unchanged and this is the sole
  // holder, the count goes 1, 2, 1, whereas dropping first would erase the entry, which the
  // argument may refer to.
  const PidLoopConfig* kept = holdConfig(config);
  if (config_ != nullptr) {
    dropConfig(config_);
  }
  config_ = kept;
}

void PidLoop::reset() {
  StepObject::reset();
  goal_ = measured_ = 0.0f;
  // Keeps the time before the reset out of the first dt.
  last_time_ms_ = board_time_->millis();
  integrator_.reset();
  last_error_ = goal_ - measured_;
}

void PidLoop::update() {
  StepObject::update();
  const PidLoopConfig& config = *config_;
  if (!config.enabled) {
    return;
  }

  // Read once: the board's time stands still within a vehicle's step.
  const uint64_t now_ms = board_time_->millis();
  // Subtracting as integers first keeps millisecond precision however large the clock is. With a
  // time_scale of 0.001, 3 ms gives 0.003, well above the threshold of 0.000001 below, while 0 ms
  // fails it.
  const float dt = static_cast<float>(now_ms - last_time_ms_) * config.time_scale;
  const float error = goal_ - measured_;
  float derivative = 0.0f;
  // Two updates in the same millisecond neither integrate nor differentiate.
  if (dt > config.time_scale * config.time_scale) {
    integrator_.update(config, dt, error);
    derivative = config.kd * (error - last_error_) / dt;
    // Stored only when time has passed, so an error change within one millisecond still counts in
    // the next derivative.
    last_error_ = error;
  }
  const float integral = integrator_.getOutput();

  const float output = ((error * config.kp + config.output_bias) + integral) + derivative;
  output_ = std::max(std::min(output, config.max_output), config.min_output);
  last_time_ms_ = now_ms;
}

}  // namespace simple_flight
