/*
 * Plays scripted controllers through the joystick interfaces: the driver looks a controller up by
 * instance id and wraps it in a device, which in turn creates effects. All of them share the one
 * FScriptedJoystick, so values and failure switches changed from outside take effect on an open
 * device, and its acquires and effect updates can be read back. Axis ranges belong to the device
 * object instead, so a newly created device starts without any.
 */
#include "engine/input/scripted_joystick_driver.h"

#include "engine/input/joystick_scaling_internal.h"

namespace engine {
namespace {

class ScriptedEffect : public IJoystickEffect {
 public:
  ScriptedEffect(std::shared_ptr<FScriptedJoystick> joystick, EJoystickEffect kind)
      : joystick_(std::move(joystick)), kind_(kind) {}
  int Update(const FJoystickEffectParams& params) override {
    // Recorded in call order together with the effect's kind, even while the controller is lost.
    joystick_->effect_updates.emplace_back(kind_, params);
    return kJoystickOk;
  }

 private:
  std::shared_ptr<FScriptedJoystick> joystick_;
  EJoystickEffect kind_;
};

class ScriptedDevice : public IJoystickDevice {
 public:
  explicit ScriptedDevice(std::shared_ptr<FScriptedJoystick> joystick)
      : joystick_(std::move(joystick)) {}

  int EnumObjects(std::vector<FJoystickObjectInfo>& objects) override {
    for (const auto& control : joystick_->controls) objects.push_back(control.info);
    return kJoystickOk;
  }

  int SetAxisRange(int object_id, int32_t min, int32_t max) override {
    // A refused range is not stored, so the axis goes on reading as before.
    if (joystick_->fail_range)
      return kJoystickFailed;
    ranges_[object_id] = {min, max};
    return kJoystickOk;
  }

  int Acquire() override {
    // Counted before the outcome is known, so failed attempts are included.
    ++joystick_->acquires;
    return joystick_->lost ? kJoystickFailed : kJoystickOk;
  }
  void Unacquire() override {}
  int Poll() override { return joystick_->lost ? kJoystickFailed : kJoystickOk; }

  int GetState(FJoystickRawState& state) override {
    state = FJoystickRawState();
    // These kinds have no field of their own and fill their arrays in the order of the controls:
    // the second button listed lands in buttons[1], whatever its id. Controls beyond the end of an
    // array are left out.
    size_t slider = 0, pov = 0, button = 0;
    for (const auto& control : joystick_->controls) {
      const int32_t value = Value(control);
      switch (control.info.kind) {
        case EJoystickObject::XAxis:
          state.x = value;
          break;
        case EJoystickObject::YAxis:
          state.y = value;
          break;
        case EJoystickObject::ZAxis:
          state.z = value;
          break;
        case EJoystickObject::RxAxis:
          state.rx = value;
          break;
        case EJoystickObject::RyAxis:
          state.ry = value;
          break;
        case EJoystickObject::RzAxis:
          state.rz = value;
          break;
        case EJoystickObject::Slider:
          if (slider < state.sliders.size())
            state.sliders[slider++] = value;
          break;
        case EJoystickObject::PointOfView:
          if (pov < state.povs.size())
            state.povs[pov++] = static_cast<uint32_t>(value);
          break;
        case EJoystickObject::Button:
          if (button < state.buttons.size())
            state.buttons[button++] = value != 0 ? 0x80 : 0;
          break;
      }
    }
    return kJoystickOk;
  }

  int CreateEffect(EJoystickEffect kind, std::unique_ptr<IJoystickEffect>& effect) override {
    // Cleared first so that a failure leaves the caller with a null effect.
    effect.reset();
    if (!joystick_->has_effects)
      return kJoystickFailed;
    effect = std::make_unique<ScriptedEffect>(joystick_, kind);
    return kJoystickOk;
  }

 private:
  // Axes and sliders in the range the reader set, as a driver scales them.
  int32_t Value(const FScriptedJoystick::Control& control) const {
    auto it = joystick_->values.find(control.info.id);
    int32_t value = it == joystick_->values.end() ? 0 : it->second;
    // A hat without a value must read as centred, since an angle of 0 would mean up.
    if (control.info.kind == EJoystickObject::PointOfView && it == joystick_->values.end())
      return static_cast<int32_t>(kJoystickPovCentred);
    auto range = ranges_.find(control.info.id);
    // A missing value counts as 0 in device units, not as the middle: with a device range of 0 to
    // 255 and a set range of -1000 to 1000 it reads -1000. Without a set range the raw value is
    // returned.
    if (range != ranges_.end())
      value = internal::ScaleJoystickAxis(value, control.device_min, control.device_max,
                                          range->second.first, range->second.second);
    return value;
  }

  std::shared_ptr<FScriptedJoystick> joystick_;
  std::map<int, std::pair<int32_t, int32_t>> ranges_;
};

}  // namespace

bool FScriptedJoystickDriver::GetJoystickConfig(int index, FJoystickInstance& entry) {
  if (index < 0 || static_cast<size_t>(index) >= config_.size())
    return false;
  entry.instance_id = config_[static_cast<size_t>(index)];
  // A configured id with no attached controller still succeeds, with an empty type name;
  // CreateDevice then fails for it.
  entry.type_name.clear();
  for (const auto& joystick : attached_) {
    if (joystick->instance.instance_id == entry.instance_id)
      entry.type_name = joystick->instance.type_name;
  }
  return true;
}

int FScriptedJoystickDriver::EnumDevices(std::vector<FJoystickInstance>& devices) {
  devices.clear();
  for (const auto& joystick : attached_) devices.push_back(joystick->instance);
  return kJoystickOk;
}

int FScriptedJoystickDriver::CreateDevice(const std::string& instance_id,
                                          std::unique_ptr<IJoystickDevice>& device) {
  device.reset();
  for (const auto& joystick : attached_) {
    if (joystick->instance.instance_id != instance_id)
      continue;
    // The first controller with the id decides the result; a refusal ends the search with device
    // null.
    if (joystick->fail_create)
      return kJoystickFailed;
    device = std::make_unique<ScriptedDevice>(joystick);
    return kJoystickOk;
  }
  return kJoystickFailed;
}

}  // namespace engine
