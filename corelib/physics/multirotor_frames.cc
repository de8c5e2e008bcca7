/*
 * Fills in an airframe's rotor poses, mass, body box, rotor constants and inertia for a model
 * chosen by name. Most set-ups hand a row of constants to one shared routine that places arms of
 * equal length by layout; the frame with unequal arms places its rotors itself. Both paths end in
 * the same last step, which needs the mass, box, rotor count and poses to be set already. Fields
 * that a set-up does not assign, such as restitution, keep what the airframe held before.
 */
#include "corelib/physics/multirotor_frames.h"

#include <cstdint>
#include <vector>

#include "corelib/physics/rotor_placement.h"

namespace qalt {

namespace {

constexpr float kDefaultLinearDrag = 0.325f;

enum class Layout { kQuadX, kHexa, kOcta };

// Filled by position from the braced lists below, so reordering fields silently changes the
// frames. `mass` is the whole vehicle's, motors included; `motor_mass` is that of one motor.
struct FrameConstants {
  uint32_t rotor_count;
  float arm_length;
  float rotor_z;
  float mass;
  float motor_mass;
  Vec3f body_box;
};

// The last steps every set-up shares: derived rotor constants, then the inertia.
void finishFrame(MultirotorAirframe& airframe, float motor_mass) {
  computeRotorSpec(airframe.rotor_params);
  // What remains for the box once the motors are taken off: the generic quad leaves 1.0 - 4 *
  // 0.055 = 0.78 kg. The motors together must weigh less than the vehicle, or this turns negative.
  const float box_mass = airframe.mass - static_cast<float>(airframe.rotor_count) * motor_mass;
  computeInertia(airframe.inertia, airframe.body_box, airframe.rotor_poses, box_mass, motor_mass);
}

void setupSymmetricFrame(MultirotorAirframe& airframe, Layout layout, const FrameConstants& frame,
                         const RotorSpec& rotor_params) {
  airframe.rotor_count = frame.rotor_count;
  airframe.mass = frame.mass;
  airframe.body_box = frame.body_box;
  airframe.rotor_params = rotor_params;
  const std::vector<float> arm_lengths(frame.rotor_count, frame.arm_length);
  switch (layout) {
    case Layout::kQuadX:
      placeRotorsQuadX(frame.rotor_count, arm_lengths, frame.rotor_z, airframe.rotor_poses);
      break;
    case Layout::kHexa:
      placeRotorsHexa(frame.rotor_count, arm_lengths, frame.rotor_z, airframe.rotor_poses);
      break;
    case Layout::kOcta:
      placeRotorsOcta(frame.rotor_count, arm_lengths, frame.rotor_z, airframe.rotor_poses);
      break;
  }
  finishFrame(airframe, frame.motor_mass);
}

// Fields not set here keep the defaults of RotorSpec until finishFrame computes the derived ones.
RotorSpec rotorConstants(float thrust_coefficient, float power_coefficient, float max_rpm) {
  RotorSpec spec;
  spec.thrust_coefficient = thrust_coefficient;
  spec.power_coefficient = power_coefficient;
  spec.max_rpm = max_rpm;
  return spec;
}

const Vec3f kSmallBox(0.18f, 0.11f, 0.04f);
const Vec3f kFlamewheelBox(0.16f, 0.1f, 0.14f);

}  // namespace

void setupFrameGenericQuad(MultirotorAirframe& airframe) {
  setupSymmetricFrame(airframe, Layout::kQuadX, {4, 0.2275f, 0.025f, 1.0f, 0.055f, kSmallBox},
                      RotorSpec());
}

void setupFrameBlacksheep(MultirotorAirframe& airframe) {
  airframe.rotor_count = 4;
  airframe.mass = 2.0f;
  airframe.body_box = Vec3f(0.2f, 0.12f, 0.04f);
  airframe.rotor_params = rotorConstants(0.11f, 0.047f, 9500);
  // The lists pair up by index: the first rotor gets arm length 0.22, angle -55 and sign -1. Each
  // list has one entry per rotor, matching `rotor_count`.
  placeRotorsAtAngles({0.22f, 0.255f, 0.22f, 0.255f}, {-55, 125, 55, -125}, {-1, -1, 1, 1}, 0.025f,
                      airframe.rotor_poses);
  finishFrame(airframe, 0.052f);
}

void setupFrameFlamewheel(MultirotorAirframe& airframe) {
  setupSymmetricFrame(airframe, Layout::kQuadX, {4, 0.225f, 0.15f, 1.635f, 0.052f, kFlamewheelBox},
                      rotorConstants(0.11f, 0.047f, 9500));
  // Scales the constant and not the field, so running the set-up again still gives 4 * 0.325 =
  // 1.3.
  airframe.linear_drag_coefficient = kDefaultLinearDrag * 4;
}

void setupFrameFlamewheelFLA(MultirotorAirframe& airframe) {
  setupSymmetricFrame(airframe, Layout::kQuadX, {4, 0.225f, 0.15f, 2.25f, 0.1f, kFlamewheelBox},
                      rotorConstants(0.2f, 0.1f, 9324));
  airframe.linear_drag_coefficient = kDefaultLinearDrag * 4;
}

void setupFrameHexacopter(MultirotorAirframe& airframe) {
  setupSymmetricFrame(airframe, Layout::kHexa, {6, 0.2275f, 0.025f, 1.0f, 0.055f, kSmallBox},
                      RotorSpec());
}

void setupFrameOctocopter(MultirotorAirframe& airframe) {
  setupSymmetricFrame(airframe, Layout::kOcta, {8, 0.2275f, 0.025f, 1.0f, 0.055f, kSmallBox},
                      RotorSpec());
}

void setupFrameSolo(MultirotorAirframe& airframe) {
  setupSymmetricFrame(airframe, Layout::kQuadX,
                      {4, 0.22987f, 0.0762f, 0.8f, 0.055f, Vec3f(0.2413f, 0.1143f, 0.0762f)},
                      RotorSpec());
}

// Names must match exactly, including case; an empty or unlisted one gets the generic quad without
// an error.
void setupFrameForModel(MultirotorAirframe& airframe, const std::string& model) {
  if (model == "Blacksheep") {
    setupFrameBlacksheep(airframe);
  } else if (model == "Flamewheel") {
    setupFrameFlamewheel(airframe);
  } else if (model == "FlamewheelFLA") {
    setupFrameFlamewheelFLA(airframe);
  } else if (model == "Hexacopter") {
    setupFrameHexacopter(airframe);
  } else if (model == "Octocopter") {
    setupFrameOctocopter(airframe);
  } else {
    setupFrameGenericQuad(airframe);
  }
}

}  // namespace qalt
