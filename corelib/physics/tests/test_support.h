#pragma once

#include <vector>

#include <Eigen/Core>

#include "corelib/physics/environment_model.h"
#include "corelib/physics/force_point.h"
#include "corelib/physics/kinematics.h"
#include "corelib/physics/rigid_body.h"

namespace qalt {
namespace testing {

// A force point pushing along its normal with a settable thrust (N).
class Thruster : public ForcePoint {
 public:
  Thruster(const Vec3f& position_body, const Vec3f& normal_body)
      : ForcePoint(position_body, normal_body, 0) {}
  float thrust = 0;

 protected:
  void computeForceTorque(ForceTorque& out) override {
    out.force = getNormal() * thrust;
    out.torque.setZero();
  }
};

// A concrete body with settable restitution and friction, a list of thrusters and a list of drag
// faces.
class TestRigidBody : public RigidBody {
 public:
  TestRigidBody(float mass, const Eigen::Matrix3f& inertia, Kinematics* kinematics,
                EnvironmentModel* environment)
      : RigidBody(mass, inertia, kinematics, environment) {}

  float getRestitution() const override { return restitution; }
  float getFriction() const override { return friction; }
  unsigned forcePointCount() const override { return static_cast<unsigned>(thrusters.size()); }
  const ForcePoint& getForcePoint(unsigned index) const override { return thrusters.at(index); }
  ForcePoint& getForcePoint(unsigned index) override { return thrusters.at(index); }
  unsigned dragFaceCount() const override { return static_cast<unsigned>(drag_faces.size()); }
  const ForcePoint& getDragFace(unsigned index) const override { return drag_faces.at(index); }
  ForcePoint& getDragFace(unsigned index) override { return drag_faces.at(index); }

  float restitution = 0.5f;
  float friction = 0.3f;
  std::vector<Thruster> thrusters;
  std::vector<ForcePoint> drag_faces;
};

inline LocalEnvironment seaLevelHome() {
  LocalEnvironment initial;
  initial.geo_point = GeoPoint(47.641468, -122.140165, 0);
  return initial;
}

// A body with its own kinematics and environment holders, as a vehicle adapter would own them.
struct BodyRig {
  explicit BodyRig(float mass = 1, const Eigen::Matrix3f& inertia = Eigen::Matrix3f::Identity(),
                   const BodyKinematics& initial = BodyKinematics())
      : kinematics(initial),
        environment(seaLevelHome()),
        body(mass, inertia, &kinematics, &environment) {}

  // Resets the holders and the body the way their owner does.
  void reset() {
    kinematics.reset();
    body.reset();
  }

  // Four upward thrusters in a square and six drag faces around a 0.2 m box.
  void addQuadrotorLayout() {
    const Vec3f up(0, 0, -1);
    for (const Vec3f& p : {Vec3f(0.2f, 0.2f, 0), Vec3f(-0.2f, 0.2f, 0), Vec3f(0.2f, -0.2f, 0),
                           Vec3f(-0.2f, -0.2f, 0)}) {
      body.thrusters.emplace_back(p, up);
    }
    for (int axis = 0; axis < 3; ++axis) {
      for (float sign : {1.0f, -1.0f}) {
        Vec3f normal = Vec3f::Zero();
        normal[axis] = sign;
        body.drag_faces.emplace_back(normal * 0.1f, normal, 0.05f);
      }
    }
  }

  Kinematics kinematics;
  EnvironmentModel environment;
  TestRigidBody body;
};

}  // namespace testing
}  // namespace qalt
