#pragma once

#include <array>
#include <cstdint>

#include "corelib/firmware/step_object.h"

namespace simple_flight {

// Time as the firmware sees it.
class BoardTime {
 public:
  virtual uint64_t micros() const = 0;
  virtual uint64_t millis() const = 0;
  virtual ~BoardTime() = default;
};

// Remote-control channels and the motor level the landing detector reads.
class BoardInputs {
 public:
  virtual float readChannel(uint16_t index) const = 0;
  virtual bool isRcConnected() const = 0;
  // Mean of motor outputs 0 to 3.
  virtual float getAvgMotorOutput() const = 0;
  virtual ~BoardInputs() = default;
};

class BoardOutputs {
 public:
  virtual void writeOutput(uint16_t index, float value) = 0;
  // A status light; the firmware never calls it.
  virtual void setLed(uint8_t index, int32_t color) = 0;
  virtual ~BoardOutputs() = default;
};

// Inertial readings in the body frame: m/s^2 and rad/s.
class BoardImu {
 public:
  virtual std::array<float, 3> readAccel() const = 0;
  virtual std::array<float, 3> readGyro() const = 0;
  virtual ~BoardImu() = default;
};

// The hardware the firmware runs on.
class Board : public StepObject,
              public BoardTime,
              public BoardInputs,
              public BoardOutputs,
              public BoardImu {};

}  // namespace simple_flight
