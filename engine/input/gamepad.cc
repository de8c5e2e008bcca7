/*
 * Turns a joystick device's raw state into named axis values and key states for a player input.
 * The FGamepad constructor enumerates the controls once and builds a table of axes and one of
 * keys, each entry noting where its value is found. Pump reads one state per call and works
 * through the axes before the keys, because a trigger's key may depend on the axis value just
 * computed. OpenGamepad chooses the device and passes its ownership to the FGamepad.
 */
#include "engine/input/gamepad.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <linux/input.h>

#include "engine/input/player_input.h"

namespace engine {
namespace {

// The scale the device's axes are set to: sticks -kFullScale … kFullScale, triggers 0 … it.
constexpr int32_t kFullScale = 10000;
constexpr float kStickDeadZone = 0.25f;
// Compared with the 0 … 1 trigger value, so a raw reading of 1250 is still up and 1251 is down.
constexpr float kTriggerPressed = 0.125f;

const std::pair<unsigned, const char*> kButtonKeys[] = {
    {BTN_SOUTH, "Gamepad_FaceButton_Bottom"}, {BTN_EAST, "Gamepad_FaceButton_Right"},
    {BTN_WEST, "Gamepad_FaceButton_Left"},    {BTN_NORTH, "Gamepad_FaceButton_Top"},
    {BTN_TL, "Gamepad_LeftShoulder"},         {BTN_TR, "Gamepad_RightShoulder"},
    {BTN_SELECT, "Gamepad_Special_Left"},     {BTN_START, "Gamepad_Special_Right"},
    {BTN_THUMBL, "Gamepad_LeftThumbstick"},   {BTN_THUMBR, "Gamepad_RightThumbstick"},
};

// Clockwise from up, as the hat's directions are numbered.
const char* const kDPadKeys[] = {"Gamepad_DPad_Up", "Gamepad_DPad_Right", "Gamepad_DPad_Down",
                                 "Gamepad_DPad_Left"};

float StickValue(int32_t raw, bool up_is_negative) {
  float v = std::clamp(static_cast<float>(raw) / kFullScale, -1.0f, 1.0f);
  if (up_is_negative)
    v = -v;
  const float magnitude = std::abs(v);
  if (magnitude <= kStickDeadZone)
    return 0.0f;
  // Spreads the rest of the travel over 0 … 1, so the value does not jump at the dead zone's edge:
  // raw 6250 is 0.625, and (0.625 - 0.25) / 0.75 gives 0.5. The sign is taken from v.
  return std::copysign((magnitude - kStickDeadZone) / (1.0f - kStickDeadZone), v);
}

// Whether a hat at `pov` (hundredths of a degree clockwise from up) points along `direction`
// (0 up … 3 left), diagonals counting for both of their directions.
bool HatPoints(uint32_t pov, int direction) {
  if (pov == kJoystickPovCentred)
    return false;
  // Signed angle between hat and direction, wrapped to -18000 … 17999; the added 54000 keeps the
  // left side of % positive. A hat at 31500 (up and left) is -4500 from up and 4500 from left, so
  // both count.
  const int32_t off =
      (static_cast<int32_t>(pov % 36000) - direction * 9000 + 54000) % 36000 - 18000;
  // The comparison is strict: a hat straight up is exactly 9000 away from left and right and
  // presses neither.
  return std::abs(off) < 9000;
}

}  // namespace

// An output axis and its source in the raw state. A button index of 0 or more takes precedence
// over kind, and slider matters only when kind is Slider.
struct FGamepad::Axis {
  enum class Shape { Stick, StickUpNegative, Trigger };
  const char* name;
  Shape shape;
  EJoystickObject kind = EJoystickObject::XAxis;  // where the value is read
  int slider = -1;                                // its index among the sliders, for a slider
  int button = -1;                                // a trigger without an axis: its button
  float value = 0.0f;
};

// An output key with one source: the constructor sets just one of the three indices, and Pump
// falls through to the hat when button and trigger are both -1.
struct FGamepad::Key {
  const char* name;
  int button = -1;     // its index among the buttons, or
  int trigger = -1;    // the trigger axis (in axes_) it is the key of, or
  int direction = -1;  // the hat direction
  bool down = false;
};

FGamepad::FGamepad(std::unique_ptr<IJoystickDevice> device) : device_(std::move(device)) {
  std::vector<FJoystickObjectInfo> objects;
  device_->EnumObjects(objects);
  // The pointer returned refers into objects, so that vector must not change while the triggers
  // are being set up.
  auto find = [&objects](EJoystickObject kind, int id = -1) -> const FJoystickObjectInfo* {
    for (const FJoystickObjectInfo& object : objects) {
      if (object.kind == kind && (id < 0 || object.id == id))
        return &object;
    }
    return nullptr;
  };
  // Index of the control among those of its kind, as the device state lists them; -1 if absent.
  auto index_of = [&objects](EJoystickObject kind, int id) {
    int index = 0;
    for (const FJoystickObjectInfo& object : objects) {
      if (object.kind != kind)
        continue;
      if (object.id == id)
        return index;
      ++index;
    }
    return -1;
  };
  using Shape = Axis::Shape;
  auto add_axis = [&](const char* name, Shape shape, const FJoystickObjectInfo* object) {
    if (object == nullptr)
      return;
    Axis axis{name, shape};
    axis.kind = object->kind;
    if (object->kind == EJoystickObject::Slider)
      axis.slider = index_of(EJoystickObject::Slider, object->id);
    // Pump indexes the sliders without a check, so one beyond the state's array is left out here.
    // Other kinds still have -1 and pass.
    if (axis.slider >= static_cast<int>(FJoystickRawState().sliders.size()))
      return;
    if (shape == Shape::Trigger)
      device_->SetAxisRange(object->id, 0, kFullScale);
    else
      device_->SetAxisRange(object->id, -kFullScale, kFullScale);
    axes_.push_back(axis);
  };

  add_axis("Gamepad_LeftX", Shape::Stick, find(EJoystickObject::XAxis));
  add_axis("Gamepad_LeftY", Shape::StickUpNegative, find(EJoystickObject::YAxis));
  // One rotation axis is enough to make z and z rotation the triggers. With neither, those two
  // become the right stick, and the triggers can come only from sliders or buttons.
  const bool rotations = find(EJoystickObject::RxAxis) || find(EJoystickObject::RyAxis);
  const FJoystickObjectInfo* left_trigger = nullptr;
  const FJoystickObjectInfo* right_trigger = nullptr;
  if (rotations) {
    add_axis("Gamepad_RightX", Shape::Stick, find(EJoystickObject::RxAxis));
    add_axis("Gamepad_RightY", Shape::StickUpNegative, find(EJoystickObject::RyAxis));
    left_trigger = find(EJoystickObject::ZAxis);
    right_trigger = find(EJoystickObject::RzAxis);
  } else {
    add_axis("Gamepad_RightX", Shape::Stick, find(EJoystickObject::ZAxis));
    add_axis("Gamepad_RightY", Shape::StickUpNegative, find(EJoystickObject::RzAxis));
  }
  if (left_trigger == nullptr)
    left_trigger = find(EJoystickObject::Slider, ABS_BRAKE);
  if (right_trigger == nullptr)
    right_trigger = find(EJoystickObject::Slider, ABS_GAS);
  const struct {
    const FJoystickObjectInfo* axis;
    unsigned button;
    const char* axis_name;
    const char* key_name;
  } triggers[] = {
      {left_trigger, BTN_TL2, "Gamepad_LeftTriggerAxis", "Gamepad_LeftTrigger"},
      {right_trigger, BTN_TR2, "Gamepad_RightTriggerAxis", "Gamepad_RightTrigger"},
  };
  for (const auto& trigger : triggers) {
    const int button = index_of(EJoystickObject::Button, static_cast<int>(trigger.button));
    // add_axis may add nothing. The earlier size shows whether it did, and is also the index of
    // the trigger axis if one was added.
    const size_t before = axes_.size();
    add_axis(trigger.axis_name, Shape::Trigger, trigger.axis);
    if (axes_.size() == before && button >= 0) {
      Axis axis{trigger.axis_name, Shape::Trigger};
      axis.button = button;
      axes_.push_back(axis);
    }
    Key key{trigger.key_name};
    // A pad with both a trigger button and an axis takes the key from the button; the axis
    // threshold is used only when there is no button.
    if (button >= 0)
      key.button = button;
    else if (axes_.size() > before)
      key.trigger = static_cast<int>(before);
    if (key.button >= 0 || key.trigger >= 0)
      keys_.push_back(key);
  }

  for (const auto& [code, name] : kButtonKeys) {
    const int button = index_of(EJoystickObject::Button, static_cast<int>(code));
    if (button >= 0 && button < static_cast<int>(FJoystickRawState().buttons.size())) {
      Key key{name};
      key.button = button;
      keys_.push_back(key);
    }
  }
  if (find(EJoystickObject::PointOfView) != nullptr) {
    for (int direction = 0; direction < 4; ++direction) {
      Key key{kDPadKeys[direction]};
      key.direction = direction;
      keys_.push_back(key);
    }
  }
  // The result is not examined: lost_ starts out false, and the first Pump learns from Poll and
  // GetState whether the device answers.
  device_->Acquire();
}

FGamepad::~FGamepad() {
  device_->Unacquire();
}

void FGamepad::Pump(UPlayerInput* input) {
  // A successful retry goes straight on to read in the same call, and a failure there sets lost_
  // again.
  if (lost_ && device_->Acquire() == kJoystickOk)
    lost_ = false;
  FJoystickRawState state;
  if (!lost_ && (device_->Poll() != kJoystickOk || device_->GetState(state) != kJoystickOk))
    lost_ = true;
  // Discards whatever a failed read left behind. The default state has zero axes, centred hats and
  // no buttons, so the loops below release everything.
  if (lost_)
    state = FJoystickRawState();

  for (Axis& axis : axes_) {
    int32_t raw = 0;
    if (axis.button >= 0) {
      // Full scale or 0 lets a button go through the same trigger formula as an axis, giving
      // exactly 1 or 0.
      raw = (state.buttons[static_cast<size_t>(axis.button)] & 0x80) ? kFullScale : 0;
    } else {
      switch (axis.kind) {
        case EJoystickObject::XAxis:
          raw = state.x;
          break;
        case EJoystickObject::YAxis:
          raw = state.y;
          break;
        case EJoystickObject::ZAxis:
          raw = state.z;
          break;
        case EJoystickObject::RxAxis:
          raw = state.rx;
          break;
        case EJoystickObject::RyAxis:
          raw = state.ry;
          break;
        case EJoystickObject::RzAxis:
          raw = state.rz;
          break;
        case EJoystickObject::Slider:
          raw = state.sliders[static_cast<size_t>(axis.slider)];
          break;
        default:
          break;
      }
    }
    axis.value = axis.shape == Axis::Shape::Trigger
                     ? std::clamp(static_cast<float>(raw) / kFullScale, 0.0f, 1.0f)
                     : StickValue(raw, axis.shape == Axis::Shape::StickUpNegative);
    if (input != nullptr)
      input->InjectAxis(axis.name, axis.value);
  }

  for (Key& key : keys_) {
    if (key.button >= 0)
      key.down = (state.buttons[static_cast<size_t>(key.button)] & 0x80) != 0;
    else if (key.trigger >= 0)
      key.down = axes_[static_cast<size_t>(key.trigger)].value > kTriggerPressed;
    else
      key.down = HatPoints(state.povs[0], key.direction);
    // Both are no-ops while the key already is so: the input is told the state every frame,
    // also a new player's input after a level change.
    if (input == nullptr)
      continue;
    if (key.down)
      input->InjectKeyPressed(key.name);
    else
      input->InjectKeyReleased(key.name);
  }
}

std::unique_ptr<FGamepad> OpenGamepad(IJoystickDriver& driver) {
  std::vector<FJoystickInstance> attached;
  if (driver.EnumDevices(attached) != kJoystickOk)
    return nullptr;
  for (const FJoystickInstance& instance : attached) {
    std::unique_ptr<IJoystickDevice> device;
    // A device that cannot be opened is skipped, so it does not hide a usable controller later in
    // the list.
    if (driver.CreateDevice(instance.instance_id, device) != kJoystickOk || device == nullptr)
      continue;
    std::vector<FJoystickObjectInfo> objects;
    device->EnumObjects(objects);
    const bool gamepad =
        std::any_of(objects.begin(), objects.end(), [](const FJoystickObjectInfo& object) {
          // BTN_GAMEPAD has the same code as BTN_SOUTH, so this looks for the bottom face button.
          return object.kind == EJoystickObject::Button && object.id == BTN_GAMEPAD;
        });
    if (gamepad)
      return std::make_unique<FGamepad>(std::move(device));
  }
  return nullptr;
}

}  // namespace engine
