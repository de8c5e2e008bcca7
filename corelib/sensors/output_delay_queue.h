#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "corelib/foundation/clock_types.h"
#include "corelib/foundation/global_clock.h"
#include "corelib/physics/stepped_object.h"

namespace qalt {

// Delays a sensor's output records by its latency on the global clock: each update releases the
// oldest queued record once it is at least one latency old, at most one record per update. The
// queue holds copies and reuses their slots, so a steady stream allocates nothing. Physics thread
// only.
template <typename Record>
class OutputDelayQueue : public SteppedObject {
 public:
  void setLatency(double latency_s) { latency_s_ = latency_s; }
  double getLatency() const { return latency_s_; }

  // Queues a copy stamped now + delay_ns.
  void push(const Record& record, uint64_t delay_ns = 0) {
    if (count_ == slots_.size()) {
      grow();
    }
    Slot& slot = slots_[(head_ + count_) % slots_.size()];
    slot.record = record;
    slot.time = globalClockNow() + delay_ns;
    ++count_;
  }

  void update() override {
    SteppedObject::update();
    if (count_ == 0) {
      return;
    }
    Slot& front = slots_[head_];
    const TimePointNs now = globalClockNow();
    if (latency_s_ <= static_cast<double>(now - front.time) * 1e-9) {
      released_ = front.record;
      released_time_ = front.time;
      head_ = (head_ + 1) % slots_.size();
      --count_;
    }
  }

  // The last released record (zeroed until the first release after a reset).
  const Record& getOutput() const { return released_; }
  TimePointNs getOutputTime() const { return released_time_; }
  size_t size() const { return count_; }

 protected:
  // Empties the queue and zeroes the released record.
  void doReset() override {
    head_ = 0;
    count_ = 0;
    released_ = Record();
    released_time_ = 0;
  }

 private:
  struct Slot {
    Record record{};
    TimePointNs time = 0;
  };

  // Doubles the ring, moving the queued records to its start in order.
  void grow() {
    std::vector<Slot> bigger(slots_.empty() ? 4 : slots_.size() * 2);
    for (size_t i = 0; i < count_; ++i) {
      bigger[i] = slots_[(head_ + i) % slots_.size()];
    }
    slots_.swap(bigger);
    head_ = 0;
  }

  std::vector<Slot> slots_;
  size_t head_ = 0;
  size_t count_ = 0;
  double latency_s_ = 0;
  Record released_{};
  TimePointNs released_time_ = 0;
};

}  // namespace qalt
