#include "corelib/physics/step_gate.h"

namespace qalt {

StepGate::Place::~Place() {
  gate_->leave(*this);
}

bool StepGate::Place::sleepUntil(TimePointNs until, const std::atomic<bool>* cancel) {
  StepGate& gate = *gate_;
  std::unique_lock<std::mutex> lock(gate.mutex_);
  const auto cancelled = [&] {
    return gate.closed_ || (cancel != nullptr && cancel->load());
  };
  if (cancelled()) {
    return false;
  }
  if (until <= gate.last_step_end_) {
    return true;
  }
  asleep_ = true;
  woken_by_step_ = false;
  slot_ = gate.sleepers_.emplace(until, this);
  if (holds_ && --gate.awake_holders_ == 0) {
    gate.settled_.notify_all();
  }
  woken_.wait(lock, [&] {
    return woken_by_step_ || cancelled();
  });
  if (woken_by_step_) {
    // The step that woke us took us off the list and counted us awake.
    return true;
  }
  gate.sleepers_.erase(slot_);
  asleep_ = false;
  if (holds_) {
    ++gate.awake_holders_;
  }
  return false;
}

std::unique_ptr<StepGate::Place> StepGate::join(bool holds_steps) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (holds_steps) {
    ++awake_holders_;
  }
  return std::unique_ptr<Place>(new Place(shared_from_this(), holds_steps));
}

void StepGate::leave(Place& place) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (place.asleep_) {
    sleepers_.erase(place.slot_);
    place.asleep_ = false;
  } else if (place.holds_ && --awake_holders_ == 0) {
    settled_.notify_all();
  }
}

void StepGate::interrupt() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& [until, place] : sleepers_) {
    place->woken_.notify_all();
  }
}

void StepGate::waitUntilSettled(const std::function<bool()>& stop) {
  std::unique_lock<std::mutex> lock(mutex_);
  settled_.wait(lock, [&] {
    return awake_holders_ == 0 || stop();
  });
}

bool StepGate::tryBeginStep() {
  std::lock_guard<std::mutex> lock(mutex_);
  return awake_holders_ == 0;
}

void StepGate::endStep(TimePointNs now) {
  std::lock_guard<std::mutex> lock(mutex_);
  last_step_end_ = now;
  const auto due_end = sleepers_.upper_bound(now);
  for (auto it = sleepers_.begin(); it != due_end; ++it) {
    Place& place = *it->second;
    place.asleep_ = false;
    place.woken_by_step_ = true;
    if (place.holds_) {
      ++awake_holders_;
    }
    place.woken_.notify_all();
  }
  sleepers_.erase(sleepers_.begin(), due_end);
}

void StepGate::wakeStepper() {
  { std::lock_guard<std::mutex> lock(mutex_); }
  settled_.notify_all();
}

void StepGate::close() {
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
  for (auto& [until, place] : sleepers_) {
    place->woken_.notify_all();
  }
  settled_.notify_all();
}

void StepGate::open() {
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = false;
}

int StepGate::awakeHolders() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return awake_holders_;
}

size_t StepGate::sleepers() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sleepers_.size();
}

}  // namespace qalt
