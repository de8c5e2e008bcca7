#pragma once

namespace simple_flight {

// Base of every firmware component that is reset and stepped. Life cycle: `reset`, then any
// number of `update` calls. An update before the first reset, or a second reset before the very
// first update, throws std::runtime_error. Overrides call the base first, then do their own work.
class StepObject {
 public:
  StepObject() = default;
  StepObject(const StepObject&) = default;
  StepObject& operator=(const StepObject&) = default;
  virtual ~StepObject() = default;

  // Throws "Multiple reset() calls detected without call to update()" on a second reset before
  // the first update ever; later repeated resets are allowed.
  virtual void reset();
  // Throws "reset() must be called first before update()" before the first reset.
  virtual void update();

 protected:
  // Marks the reset without the repeated-reset check (for components that may be reset by
  // several owners before they run).
  void markReset() { reset_called_ = true; }

 private:
  bool reset_called_ = false;
  bool update_called_ = false;
};

}  // namespace simple_flight
