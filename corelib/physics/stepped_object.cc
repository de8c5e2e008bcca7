#include "corelib/physics/stepped_object.h"

#include <stdexcept>

#include "corelib/foundation/global_clock.h"

namespace qalt {

SteppedObject::SteppedObject(const SteppedObject& other)
    : cold_(other.cold_ ? std::make_unique<Cold>(*other.cold_) : nullptr),
      reset_called_(other.reset_called_),
      update_called_(other.update_called_),
      in_reset_(other.in_reset_) {}

SteppedObject& SteppedObject::operator=(const SteppedObject& other) {
  if (this != &other) {
    cold_ = other.cold_ ? std::make_unique<Cold>(*other.cold_) : nullptr;
    reset_called_ = other.reset_called_;
    update_called_ = other.update_called_;
    in_reset_ = other.in_reset_;
  }
  return *this;
}

SteppedObject::~SteppedObject() = default;

const std::string& SteppedObject::getName() const {
  static const std::string kNoName;
  return cold_ ? cold_->name : kNoName;
}

void SteppedObject::setName(const std::string& name) {
  if (!cold_) {
    if (name.empty())
      return;
    cold_ = std::make_unique<Cold>();
  }
  cold_->name = name;
}

void SteppedObject::setParent(SteppedObject* parent) {
  if (!cold_) {
    if (parent == nullptr)
      return;
    cold_ = std::make_unique<Cold>();
  }
  cold_->parent = parent;
}

void SteppedObject::update() {
  if (!reset_called_) {
    raiseOrderingError("reset() must be called first before update()");
  }
  // Stored once, not every step: the flag shares its line with the object's vtable pointer,
  // which the world and other threads read, and a store every step would take that line from
  // every other core's cache.
  if (!update_called_) {
    update_called_ = true;
  }
}

void SteppedObject::writeReport(ReportWriter& /*writer*/) {}

ClockBase* SteppedObject::getClock() {
  return getGlobalClock();
}

const ClockBase* SteppedObject::getClock() const {
  return getGlobalClock();
}

void SteppedObject::reset() {
  if (in_reset_) {
    return;
  }
  in_reset_ = true;
  // Clear the guard however the reset ends, so a failed reset can be retried.
  struct Guard {
    bool& flag;
    ~Guard() { flag = false; }
  } guard{in_reset_};
  if (reset_called_ && !update_called_) {
    raiseOrderingError("Multiple reset() calls detected without call to update()");
  }
  reset_called_ = true;
  doReset();
}

void SteppedObject::raiseOrderingError(std::string message) {
  throw std::runtime_error(message);
}

}  // namespace qalt
