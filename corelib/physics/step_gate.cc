#include "corelib/physics/step_gate.h"

namespace qalt {

StepGate::Place::~Place() {
  gate_->leave(*this);
}

bool StepGate::Place::sleepUntil(TimePointNs until, const std::atomic<bool>* cancel) {
  StepGate& gate = *gate_;
  const auto cancelled = [&] {
    return gate.closed_.load() || (cancel != nullptr && cancel->load());
  };
  {
    std::lock_guard<std::mutex> lock(gate.mutex_);
    if (cancelled()) {
      return false;
    }
    gate.sleeper_count_.fetch_add(1);
    if (until <= gate.last_step_end_.load()) {
      gate.sleeper_count_.fetch_sub(1);
      return true;
    }
    asleep_ = true;
    {
      std::lock_guard<std::mutex> wake(wake_mutex_);
      woken_by_step_ = false;
    }
    slot_ = gate.sleepers_.emplace(until, this);
    if (holds_ && --gate.awake_holders_ == 0) {
      gate.settled_.notify_all();
    }
  }
  // On a lock of its own, so that the places a step wakes do not queue for the gate's.
  {
    std::unique_lock<std::mutex> wake(wake_mutex_);
    woken_.wait(wake, [&] {
      return woken_by_step_ || cancelled();
    });
    if (woken_by_step_) {
      // The step that woke us took us off the list and counted us awake.
      return true;
    }
  }
  std::lock_guard<std::mutex> lock(gate.mutex_);
  if (asleep_) {
    gate.sleepers_.erase(slot_);
    gate.sleeper_count_.fetch_sub(1);
    asleep_ = false;
    if (holds_) {
      ++gate.awake_holders_;
    }
    return false;
  }
  // A step took us off the list meanwhile and is about to say so: its notice must come before
  // this place may go.
  std::unique_lock<std::mutex> wake(wake_mutex_);
  woken_.wait(wake, [&] {
    return woken_by_step_;
  });
  return true;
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
    sleeper_count_.fetch_sub(1);
    place.asleep_ = false;
  } else if (place.holds_ && --awake_holders_ == 0) {
    settled_.notify_all();
  }
}

void StepGate::interrupt() {
  std::lock_guard<std::mutex> lock(mutex_);
  wakeSleepers();
}

void StepGate::wakeSleepers() {
  // Under the gate's lock: a sleeper must take it to leave the list, so none goes meanwhile.
  for (auto& [until, place] : sleepers_) {
    std::lock_guard<std::mutex> wake(place->wake_mutex_);
    place->woken_.notify_all();
  }
}

void StepGate::waitUntilSettled(const std::function<bool()>& stop) {
  if (awake_holders_.load() == 0) {
    return;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  settled_.wait(lock, [&] {
    return awake_holders_ == 0 || stop();
  });
}

bool StepGate::tryBeginStep() {
  // A holder joins or wakes under the gate's lock, but only the count tells the step anything:
  // one that comes just after this look acts after the step, as one that came just after a
  // locked look would.
  return awake_holders_.load() == 0;
}

void StepGate::endStep(TimePointNs now) {
  due_.clear();
  last_step_end_.store(now);
  // Sequentially consistent, as the sleeper's count and look: either it sees this end or this
  // sees it counted. Most steps have nobody to wake and take no lock.
  if (sleeper_count_.load() == 0) {
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto due_end = sleepers_.upper_bound(now);
    for (auto it = sleepers_.begin(); it != due_end; ++it) {
      Place& place = *it->second;
      place.asleep_ = false;
      if (place.holds_) {
        ++awake_holders_;
      }
      due_.push_back(&place);
    }
    sleeper_count_.fetch_sub(due_.size());
    sleepers_.erase(sleepers_.begin(), due_end);
  }
  // Each told under its own lock: a place woken otherwise (a cancel) waits for this notice
  // before it may go, so it is never told after it went.
  for (Place* place : due_) {
    std::lock_guard<std::mutex> wake(place->wake_mutex_);
    place->woken_by_step_ = true;
    place->woken_.notify_one();
  }
}

void StepGate::wakeStepper() {
  { std::lock_guard<std::mutex> lock(mutex_); }
  settled_.notify_all();
}

void StepGate::close() {
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
  wakeSleepers();
  settled_.notify_all();
}

void StepGate::open() {
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = false;
}

int StepGate::awakeHolders() const {
  return awake_holders_.load();
}

size_t StepGate::sleepers() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sleepers_.size();
}

}  // namespace qalt
