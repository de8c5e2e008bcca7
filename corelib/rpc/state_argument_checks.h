#pragma once

#include <string>

#include "corelib/rpc/rpc_body_state_records.h"
#include "corelib/rpc/rpc_geometry_records.h"

namespace qalt {

// Checks the handlers make before any lookup on the values that move or shape something, so no
// pose, scale, kinematic state or point that is not finite reaches the simulation, and no
// position or motion beyond the bounds of a sane state (kinematics_limits.h), which the physics
// step would refuse to integrate. Each throws std::invalid_argument with a text that names the
// method and the field as the client sends it, as in
// "simSetVehiclePose: pose.position.x_val must be a finite number, got nan".

// Position within kMaxPositionM per axis, orientation finite.
void requireSanePose(const std::string& method, const std::string& argument, const RpcPose3D& pose);

// A vector with no bound but finiteness, such as a scale.
void requireFiniteVector(const std::string& method, const std::string& argument,
                         const RpcVec3f& vector);

// Every field finite and, but for the orientation, within its bound.
void requireSaneKinematics(const std::string& method, const std::string& argument,
                           const RpcBodyKinematics& state);

// Latitude, longitude and altitude finite; whether the point can be traced to is the tracer's
// to say, once it is converted.
void requireFiniteGeoPoint(const std::string& method, const std::string& argument,
                           const RpcGeoPoint& point);

}  // namespace qalt
