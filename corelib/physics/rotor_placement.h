#pragma once

#include <cstdint>
#include <vector>

#include <Eigen/Core>

#include "corelib/foundation/value_types.h"
#include "corelib/physics/rotor_spec.h"

namespace qalt {

// Rotor layouts in the body frame (x forward, y right, z down). Every rotor thrusts upwards
// (normal (0, 0, -1)); `arm_lengths` holds one length per rotor and `rotor_z` is the rotors' z.
// Each empties `poses` first and throws std::invalid_argument when the rotor count is not its
// own ("Rotor count other than 4 is not supported by this method!", 6 or 8 likewise) or the arm
// list is shorter than the count.

// Quadrotor X: rotors at +-45 degrees off the axes; 0 front right and 1 back left turn -1.
void placeRotorsQuadX(uint32_t rotor_count, const std::vector<float>& arm_lengths, float rotor_z,
                      std::vector<RotorPose>& poses);
// Hexacopter: rotors 0 and 1 on the y axis, the others 30 and 60 degrees round.
void placeRotorsHexa(uint32_t rotor_count, const std::vector<float>& arm_lengths, float rotor_z,
                     std::vector<RotorPose>& poses);
// Octocopter: rotors at 22.5 and 67.5 degrees off the axes.
void placeRotorsOcta(uint32_t rotor_count, const std::vector<float>& arm_lengths, float rotor_z,
                     std::vector<RotorPose>& poses);
// Rotor i at (arm_i, 0, rotor_z) turned by angle_i (degrees) about the thrust normal
// (0, 0, -1): (arm_i cos angle_i, -arm_i sin angle_i, rotor_z), with direction directions_i.
void placeRotorsAtAngles(const std::vector<float>& arm_lengths,
                         const std::vector<float>& angles_deg,
                         const std::vector<int32_t>& directions, float rotor_z,
                         std::vector<RotorPose>& poses);

// Inertia (kg m^2, body frame) of a solid box of `box_mass` with point motors of `motor_mass` at
// the rotor positions; the off-diagonal elements are zero.
void computeInertia(Eigen::Matrix3f& inertia, const Vec3f& box, const std::vector<RotorPose>& poses,
                    float box_mass, float motor_mass);

}  // namespace qalt
