#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace engine {

// Result codes of the joystick driver: 0 is success, negative codes are failures of the step
// (errno negated for the Linux driver).
constexpr int kJoystickOk = 0;
constexpr int kJoystickFailed = -1;

// The controls of a game controller the reader can address.
enum class EJoystickObject : uint8_t {
  XAxis,
  YAxis,
  ZAxis,
  RxAxis,
  RyAxis,
  RzAxis,
  Slider,
  PointOfView,
  Button
};

struct FJoystickObjectInfo {
  EJoystickObject kind = EJoystickObject::Button;
  int id = 0;  // the device's own identifier of the control
};

// A point-of-view hat at rest.
constexpr uint32_t kJoystickPovCentred = 0xFFFFFFFFu;

// The device state in the reader's layout: axes in the range set for them, hats in hundredths
// of a degree clockwise from up (kJoystickPovCentred at rest), one byte per button with the
// high bit set while pressed.
struct FJoystickRawState {
  int32_t x = 0, y = 0, z = 0, rx = 0, ry = 0, rz = 0;
  std::array<int32_t, 2> sliders{};
  std::array<uint32_t, 4> povs{kJoystickPovCentred, kJoystickPovCentred, kJoystickPovCentred,
                               kJoystickPovCentred};
  std::array<uint8_t, 128> buttons{};
};

// Force-feedback effect kinds: a constant force along the x axis and a sine wave.
enum class EJoystickEffect : uint8_t { ConstantForce, Sine };

// Magnitudes on the reader's scale: -10000 … 10000 for the constant force, 0 … 10000 for the
// sine; the period in microseconds.
struct FJoystickEffectParams {
  int32_t magnitude = 0;
  int32_t offset = 0;
  uint32_t phase = 0;
  uint32_t period_us = 0;
};

class IJoystickEffect {
 public:
  virtual ~IJoystickEffect() = default;
  // Sets the parameters and (re)starts the effect, repeating without end.
  virtual int Update(const FJoystickEffectParams& params) = 0;
};

// One opened device.
class IJoystickDevice {
 public:
  virtual ~IJoystickDevice() = default;
  virtual int EnumObjects(std::vector<FJoystickObjectInfo>& objects) = 0;
  // The device range of the axis (or slider) `object_id` is mapped onto min … max.
  virtual int SetAxisRange(int object_id, int32_t min, int32_t max) = 0;
  virtual int Acquire() = 0;
  virtual void Unacquire() = 0;
  // Takes in what the device sent since the last poll; fails when the device stopped answering.
  virtual int Poll() = 0;
  virtual int GetState(FJoystickRawState& state) = 0;
  // nullptr (and a failure code) when the device has no such effect.
  virtual int CreateEffect(EJoystickEffect kind, std::unique_ptr<IJoystickEffect>& effect) = 0;
};

// An attached game controller.
struct FJoystickInstance {
  std::string instance_id;  // stable while attached (the Linux driver: the device node)
  std::string type_name;    // vendor and product, "VID_%04X&PID_%04X"
};

// The platform's game-controller access: a configuration that lists controllers by joystick
// index, the attached controllers, and opening one. One thread at a time per driver.
class IJoystickDriver {
 public:
  virtual ~IJoystickDriver() = default;
  // The configuration entry of joystick `index`; false when the configuration has none.
  virtual bool GetJoystickConfig(int index, FJoystickInstance& entry) = 0;
  virtual int EnumDevices(std::vector<FJoystickInstance>& devices) = 0;
  virtual int CreateDevice(const std::string& instance_id,
                           std::unique_ptr<IJoystickDevice>& device) = 0;
};

// The driver of this platform: the Linux event interface (/dev/input/event*).
std::unique_ptr<IJoystickDriver> MakePlatformJoystickDriver();

}  // namespace engine
