/*
 * Opens one game controller through the driver interface, polls it into a single reading and plays
 * two force effects on it. initJoystick makes the driver, creates a device, walks its objects to
 * set axis ranges and note which controls exist, then tries the effects. From then on
 * readJoystickState refreshes the reading and the force setters update the effects. Opening and
 * polling share that one reading, so a failure of either shows in its message and flags.
 */
#include "Source/Input/joystick_device_reader.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace qalt {

using engine::EJoystickObject;

JoystickDeviceReader::JoystickDeviceReader(DriverFactory make_driver)
    : make_driver_(std::move(make_driver)) {}

JoystickDeviceReader::~JoystickDeviceReader() {
  if (device_)
    device_->Unacquire();
  // Effects before the device they play on, the device before its driver.
  constant_force_.reset();
  rumble_.reset();
  device_.reset();
  driver_.reset();
}

bool JoystickDeviceReader::openJoystick(int index) {
  return index >= 0 && initJoystick(index) == 0;
}

// The steps depend on each other in this order: driver, device, objects, effects. is_initialized
// turns true only at the end, so an early return leaves the reader marked as not opened.
int JoystickDeviceReader::initJoystick(int index) {
  reading_.is_initialized = false;
  driver_ = make_driver_ ? make_driver_() : nullptr;
  if (!driver_) {
    reading_.message = "Joystick driver is not available";
    return engine::kJoystickFailed;
  }

  // The configuration names the device of this index; without an entry every attached
  // controller is eligible.
  preferred_found_ = driver_->GetJoystickConfig(index, preferred_);
  if (preferred_found_) {
    device_info_.found = true;
    device_info_.instance_id = preferred_.instance_id;
    device_info_.pid_vid = preferred_.type_name;
  }

  std::vector<engine::FJoystickInstance> attached;
  const int enum_result = driver_->EnumDevices(attached);
  if (enum_result < 0) {
    reading_.message = "EnumDevices failed";
    return enum_result;
  }
  for (const auto& instance : attached) {
    if (preferred_found_ && instance.instance_id != preferred_.instance_id)
      continue;
    // The first eligible device that can be created wins. A failed attempt resets device_, so the
    // check after the loop sees null unless an attempt worked.
    if (driver_->CreateDevice(instance.instance_id, device_) == engine::kJoystickOk && device_)
      break;
    device_.reset();
    reading_.message = "CreateDevice failed";
  }
  if (!device_) {
    reading_.message = "Joystick at index " + std::to_string(index) + " is not available";
    // Positive, so a missing device can be told from the negative driver codes; openJoystick
    // treats both as failure.
    return 1;
  }

  std::vector<engine::FJoystickObjectInfo> objects;
  const int objects_result = device_->EnumObjects(objects);
  if (objects_result < 0) {
    reading_.message = "EnumObjects failed";
    return objects_result;
  }
  // A failed axis range ends the walk but not the opening; objects after it get neither a range
  // nor a presence flag.
  for (const auto& object : objects) {
    if (!prepareJoystickObject(object))
      break;
  }

  startForceFeedback();
  reading_.is_initialized = true;
  return 0;
}

bool JoystickDeviceReader::prepareJoystickObject(const engine::FJoystickObjectInfo& object) {
  // Sliders count as axes here and get the range too.
  const bool is_axis =
      object.kind != EJoystickObject::PointOfView && object.kind != EJoystickObject::Button;
  if (is_axis && device_->SetAxisRange(object.id, -1000, 1000) < 0) {
    reading_.message = "setting range for axis failed";
    return false;
  }
  switch (object.kind) {
    case EJoystickObject::XAxis:
      presence_.x = true;
      break;
    case EJoystickObject::YAxis:
      presence_.y = true;
      break;
    case EJoystickObject::ZAxis:
      presence_.z = true;
      break;
    case EJoystickObject::RxAxis:
      presence_.rx = true;
      break;
    case EJoystickObject::RyAxis:
      presence_.ry = true;
      break;
    case EJoystickObject::RzAxis:
      presence_.rz = true;
      break;
    case EJoystickObject::Slider:
      // Sliders share one kind, so their order of enumeration tells them apart; a third is counted
      // but sets no flag.
      if (sliders_seen_ == 0)
        presence_.slider0 = true;
      else if (sliders_seen_ == 1)
        presence_.slider1 = true;
      ++sliders_seen_;
      break;
    case EJoystickObject::PointOfView:
      // presence_.pov has four entries, and a fifth hat must not index past them.
      if (povs_seen_ < 4)
        presence_.pov[static_cast<size_t>(povs_seen_)] = true;
      ++povs_seen_;
      break;
    case EJoystickObject::Button:
      break;
  }
  return true;
}

// Both effects are optional: one that fails is dropped, and its setter then does nothing. Rumble
// is tried only after the constant force has worked.
void JoystickDeviceReader::startForceFeedback() {
  if (device_->Acquire() < 0)
    return;
  if (device_->CreateEffect(engine::EJoystickEffect::ConstantForce, constant_force_) < 0 ||
      !constant_force_ || constant_force_->Update(engine::FJoystickEffectParams()) < 0) {
    constant_force_.reset();
    return;
  }
  if (device_->CreateEffect(engine::EJoystickEffect::Sine, rumble_) < 0 || !rumble_ ||
      rumble_->Update(engine::FJoystickEffectParams()) < 0)
    rumble_.reset();
}

// A failed poll leaves the earlier axis values in place, so is_valid is what tells fresh values
// from old ones.
int JoystickDeviceReader::readJoystickState() {
  reading_.is_valid = false;
  if (!device_) {
    reading_.message = "No device at index";
    return 0;
  }
  if (device_->Poll() < 0) {
    reading_.message = "device stream interrupted";
    device_->Acquire();
    return 0;
  }
  engine::FJoystickRawState state;
  const int result = device_->GetState(state);
  if (result < 0) {
    reading_.message = "GetDeviceState failed";
    return result;
  }
  reading_.is_valid = true;
  reading_.message.clear();
  reading_.x = state.x;
  reading_.y = state.y;
  reading_.z = state.z;
  reading_.rx = state.rx;
  reading_.ry = state.ry;
  reading_.rz = state.rz;
  reading_.slider0 = state.sliders[0];
  reading_.slider1 = state.sliders[1];
  reading_.pov0 = state.povs[0];
  reading_.pov1 = state.povs[1];
  reading_.pov2 = state.povs[2];
  reading_.pov3 = state.povs[3];
  reading_.buttons = state.buttons;
  return 0;
}

// The reference is to the reader's own reading, so its contents change with the next poll or
// opening.
const JoystickReading& JoystickDeviceReader::currentState(bool update) {
  if (update)
    readJoystickState();
  return reading_;
}

// A NaN strength counts as none: it has no place in the clamp.
void JoystickDeviceReader::setCenteringForce(float strength) {
  if (!constant_force_)
    return;
  if (std::isnan(strength))
    strength = 0;
  engine::FJoystickEffectParams params;
  // 0.5 gives 5000; 3 is clamped to 1 and gives 10000.
  params.magnitude = static_cast<int32_t>(std::clamp(strength, -1.0f, 1.0f) * 10000);
  constant_force_->Update(params);
}

void JoystickDeviceReader::setRumble(float strength) {
  if (!rumble_)
    return;
  if (std::isnan(strength))
    strength = 0;
  engine::FJoystickEffectParams params;
  // Negative strengths are clamped to 0; 0.5 gives 400.
  params.magnitude = static_cast<int32_t>(std::clamp(strength, 0.0f, 1.0f) * 800);
  params.period_us = 60000;
  rumble_->Update(params);
}

}  // namespace qalt
