/*
 * Builds rotor poses for multirotor layouts and the inertia that follows from them. The fixed
 * layouts are tables of a base axis, a turn about z and a turning direction: the count and arm
 * list are checked first, then each axis is scaled by its rotor's arm length and turned into
 * place. The free layout computes its turns from angles instead. The inertia reads the finished
 * positions, so a layout has to be placed before it is computed.
 */
#include "corelib/physics/rotor_placement.h"

#include <cmath>
#include <stdexcept>

#include "corelib/foundation/string_utils.h"
#include "corelib/physics/frame_transforms.h"

namespace qalt {

namespace {

const Vec3f kThrustUp(0, 0, -1);

// Rotations about the body z axis by -angle: z = -sin(angle / 2), w = cos(angle / 2).
const Quatf kNoTurn(1, 0, 0, 0);
// The half angle here is 11.25 degrees (cos = 0.98078525), so the turn is 22.5 degrees, not 22;
// kTurn67 likewise turns by 67.5.
const Quatf kTurn22(0.98078525f, 0, 0, -0.19509032f);
const Quatf kTurn30(0.96592583f, 0, 0, -0.258819045f);
const Quatf kTurn45(0.9238795f, 0, 0, -0.38268346f);
const Quatf kTurn60(0.8660254f, 0, 0, -0.5f);
const Quatf kTurn67(0.83146960f, 0, 0, -0.55557024f);

// The unit base vectors of the layouts, scaled by the arm length.
enum class Arm { kRight, kLeft, kFront, kBack };

// The turns are about the z axis, so the z given here reaches the final position unchanged.
Vec3f baseVector(Arm arm, float length, float z) {
  switch (arm) {
    case Arm::kRight:
      return Vec3f(0, length, z);
    case Arm::kLeft:
      return Vec3f(0, -length, z);
    case Arm::kFront:
      return Vec3f(length, 0, z);
    case Arm::kBack:
      break;
  }
  return Vec3f(-length, 0, z);
}

struct Placement {
  Arm arm;
  const Quatf* turn;
  int32_t direction;
};

// Surplus arm lengths are accepted and ignored; a shorter list is refused because place indexes it
// once per rotor without a check of its own.
void checkCount(uint32_t rotor_count, uint32_t expected, const std::vector<float>& arm_lengths) {
  if (rotor_count != expected) {
    throw std::invalid_argument(common_utils::Utils::formatString(
        "Rotor count other than %u is not supported by this method!", expected));
  }
  if (arm_lengths.size() < rotor_count) {
    throw std::invalid_argument(common_utils::Utils::formatString(
        "Rotor placement needs %u arm lengths, got %zu", rotor_count, arm_lengths.size()));
  }
}

// `placements` must hold at least `rotor_count` entries. The callers ensure it by passing the
// table's own size to checkCount first.
void place(const Placement* placements, uint32_t rotor_count, const std::vector<float>& arm_lengths,
           float rotor_z, std::vector<RotorPose>& poses) {
  poses.clear();
  for (uint32_t i = 0; i < rotor_count; ++i) {
    const Placement& p = placements[i];
    poses.emplace_back(bodyToWorldFrame(baseVector(p.arm, arm_lengths[i], rotor_z), *p.turn),
                       kThrustUp, p.direction);
  }
}

}  // namespace

void placeRotorsQuadX(uint32_t rotor_count, const std::vector<float>& arm_lengths, float rotor_z,
                      std::vector<RotorPose>& poses) {
  // Emptied before the check, so a call that throws leaves no poses of an earlier layout behind.
  poses.clear();
  checkCount(rotor_count, 4, arm_lengths);
  // A turn of -45 degrees takes right (0, L) to (0.707 L, 0.707 L), front right, and front (L, 0)
  // to (0.707 L, -0.707 L), front left. Diagonal partners share a direction, so at equal thrust
  // the four reaction torques cancel.
  static const Placement kQuad[] = {{Arm::kRight, &kTurn45, -1},
                                    {Arm::kLeft, &kTurn45, -1},
                                    {Arm::kFront, &kTurn45, 1},
                                    {Arm::kBack, &kTurn45, 1}};
  place(kQuad, rotor_count, arm_lengths, rotor_z, poses);
}

void placeRotorsHexa(uint32_t rotor_count, const std::vector<float>& arm_lengths, float rotor_z,
                     std::vector<RotorPose>& poses) {
  poses.clear();
  checkCount(rotor_count, 6, arm_lengths);
  // Going round from the right arm towards the front, the rotors are 0, 4, 2, 1, 5, 3 and their
  // directions alternate 1, -1, 1, -1, 1, -1. Reordering the rows changes which arm length and
  // control index belongs to which place.
  static const Placement kHexa[] = {{Arm::kRight, &kNoTurn, 1},  {Arm::kLeft, &kNoTurn, -1},
                                    {Arm::kFront, &kTurn30, 1},  {Arm::kBack, &kTurn30, -1},
                                    {Arm::kRight, &kTurn60, -1}, {Arm::kLeft, &kTurn60, 1}};
  place(kHexa, rotor_count, arm_lengths, rotor_z, poses);
}

void placeRotorsOcta(uint32_t rotor_count, const std::vector<float>& arm_lengths, float rotor_z,
                     std::vector<RotorPose>& poses) {
  poses.clear();
  checkCount(rotor_count, 8, arm_lengths);
  // From the front towards the right, the rotors sit 45 degrees apart in the order 0, 2, 7, 3, 1,
  // 5, 6, 4, starting 22.5 degrees off the x axis. Neighbours turn opposite ways, which balances
  // the eight directions.
  static const Placement kOcta[] = {{Arm::kRight, &kTurn67, 1},  {Arm::kLeft, &kTurn67, 1},
                                    {Arm::kRight, &kTurn22, -1}, {Arm::kBack, &kTurn22, -1},
                                    {Arm::kFront, &kTurn22, -1}, {Arm::kLeft, &kTurn22, -1},
                                    {Arm::kFront, &kTurn67, 1},  {Arm::kBack, &kTurn67, 1}};
  place(kOcta, rotor_count, arm_lengths, rotor_z, poses);
}

void placeRotorsAtAngles(const std::vector<float>& arm_lengths,
                         const std::vector<float>& angles_deg,
                         const std::vector<int32_t>& directions, float rotor_z,
                         std::vector<RotorPose>& poses) {
  poses.clear();
  // Unlike the fixed layouts, the sizes must match exactly; three empty lists pass and give no
  // poses.
  if (angles_deg.size() != arm_lengths.size() || directions.size() != arm_lengths.size()) {
    throw std::invalid_argument(common_utils::Utils::formatString(
        "Rotor placement needs one angle and one direction per arm, got %zu arms, %zu angles "
        "and %zu directions",
        arm_lengths.size(), angles_deg.size(), directions.size()));
  }
  for (size_t i = 0; i < arm_lengths.size(); ++i) {
    // Half the angle in radians (pi / 360 per degree), about the axis (0, 0, -1).
    const float half_angle = angles_deg[i] * 0.008726647f;
    // Positive angles go from the front towards the left: an arm of 0.2 m at 90 degrees ends at
    // (0, -0.2, rotor_z).
    const Quatf turn(std::cos(half_angle), 0, 0, -std::sin(half_angle));
    poses.emplace_back(bodyToWorldFrame(Vec3f(arm_lengths[i], 0, rotor_z), turn), kThrustUp,
                       directions[i]);
  }
}

void computeInertia(Eigen::Matrix3f& inertia, const Vec3f& box, const std::vector<RotorPose>& poses,
                    float box_mass, float motor_mass) {
  // The motor terms below are added to what is there, and the off-diagonal elements are not
  // written again, so old contents must go first.
  inertia.setZero();
  // A solid box has m (a^2 + b^2) / 12 about each axis, with full side lengths: 1 kg and 0.2 m by
  // 0.2 m in x and y give 0.08 / 12 = 0.00667 about z.
  inertia(0, 0) = (box.y() * box.y() + box.z() * box.z()) * box_mass * 0.083333336f;
  inertia(1, 1) = (box.x() * box.x() + box.z() * box.z()) * box_mass * 0.083333336f;
  inertia(2, 2) = (box.x() * box.x() + box.y() * box.y()) * box_mass * 0.083333336f;
  for (const RotorPose& pose : poses) {
    const Vec3f& p = pose.position;
    // Each motor adds its mass times its squared distance from the axis, so at equal mass a motor
    // twice as far out counts four times.
    inertia(0, 0) += (p.y() * p.y() + p.z() * p.z()) * motor_mass;
    inertia(1, 1) += (p.x() * p.x() + p.z() * p.z()) * motor_mass;
    inertia(2, 2) += (p.x() * p.x() + p.y() * p.y()) * motor_mass;
  }
}

}  // namespace qalt
