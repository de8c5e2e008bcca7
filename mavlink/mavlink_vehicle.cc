/*
 * Forwards the vehicle operations to a MavLinkVehicleImpl that sits in the impl_ pointer inherited
 * from MavLinkNode. That one object therefore serves both the node calls of the base class and the
 * calls here, which reach it through vehicle(). Arguments pass through unconverted and unchecked,
 * so units, signs and limits are left to the implementation.
 */
#include "mavlink/mavlink_vehicle.h"

#include <memory>

#include "mavlink/impl/mavlink_vehicle_impl.h"

namespace dadizuradu {

// impl_ belongs to the base, so it cannot be set in the initializer list; the base's protected
// constructor leaves it null until this body runs.
MavLinkVehicle::MavLinkVehicle(int localSystemId, int localComponentId) {
  impl_ = std::make_unique<dadizuradu_impl::MavLinkVehicleImpl>(localSystemId, localComponentId);
}

// The base destructor deletes the object through a MavLinkNodeImpl pointer, so that type must keep
// a virtual destructor.
MavLinkVehicle::~MavLinkVehicle() = default;

dadizuradu_impl::MavLinkVehicleImpl& MavLinkVehicle::vehicle() {
  // The cast is unchecked: if a subclass puts another kind of object into impl_, the calls through
  // here are undefined.
  return static_cast<dadizuradu_impl::MavLinkVehicleImpl&>(*impl_);
}

MavLinkVehicleState MavLinkVehicle::stateSnapshot() {
  return vehicle().stateSnapshot();
}

// Read the version before the snapshot: a change in between then only causes one more copy, while
// the other order could miss it.
int MavLinkVehicle::stateVersion() {
  return vehicle().stateVersion();
}

AsyncResult<bool> MavLinkVehicle::setArmed(bool arm) {
  return vehicle().setArmed(arm);
}

AsyncResult<bool> MavLinkVehicle::commandTakeoff(float z, float pitch, float yaw) {
  return vehicle().commandTakeoff(z, pitch, yaw);
}

AsyncResult<bool> MavLinkVehicle::commandLand(float yaw, float latitude, float longitude,
                                              float altitude) {
  return vehicle().commandLand(yaw, latitude, longitude, altitude);
}

AsyncResult<bool> MavLinkVehicle::commandReturnToLaunch() {
  return vehicle().commandReturnToLaunch();
}

AsyncResult<bool> MavLinkVehicle::commandSetHome(float latitude, float longitude, float altitude) {
  return vehicle().commandSetHome(latitude, longitude, altitude);
}

AsyncResult<bool> MavLinkVehicle::disableUsbCheck() {
  return vehicle().disableUsbCheck();
}

AsyncResult<bool> MavLinkVehicle::commandLoiter() {
  return vehicle().commandLoiter();
}

AsyncResult<bool> MavLinkVehicle::enterMissionMode() {
  return vehicle().enterMissionMode();
}

AsyncResult<bool> MavLinkVehicle::commandPositionControl() {
  return vehicle().commandPositionControl();
}

AsyncResult<bool> MavLinkVehicle::commandStabilizedMode() {
  return vehicle().commandStabilizedMode();
}

void MavLinkVehicle::enterPositionControl() {
  vehicle().enterPositionControl();
}

AsyncResult<bool> MavLinkVehicle::commandSetMode(int modeFlags, int mainMode, int subMode,
                                                 bool waitForAck) {
  return vehicle().commandSetMode(modeFlags, mainMode, subMode, waitForAck);
}

void MavLinkVehicle::requestControl() {
  vehicle().requestControl();
}

bool MavLinkVehicle::isControlRequested() {
  return vehicle().isControlRequested();
}

// Angles are in degrees here, but yaw is in radians in the setpoints below: a quarter turn is 90
// here and about 1.57 there.
void MavLinkVehicle::sendAttitudeTarget(float roll, float pitch, float yaw, float rollRate,
                                        float pitchRate, float yawRate, float thrust) {
  vehicle().sendAttitudeTarget(roll, pitch, yaw, rollRate, pitchRate, yawRate, thrust);
}

void MavLinkVehicle::sendLocalVelocityTarget(float vx, float vy, float vz, bool yawIsAngle,
                                             float yaw) {
  vehicle().sendLocalVelocityTarget(vx, vy, vz, yawIsAngle, yaw);
}

// The third argument is a height, not a speed: with z pointing down, -5 holds 5 m above the local
// origin, while in sendLocalVelocityTarget it climbs at 5 m/s.
void MavLinkVehicle::sendLocalVelocityHoldZ(float vx, float vy, float z, bool yawIsAngle,
                                            float yaw) {
  vehicle().sendLocalVelocityHoldZ(vx, vy, z, yawIsAngle, yaw);
}

void MavLinkVehicle::sendLocalPositionTarget(float x, float y, float z, bool yawIsAngle,
                                             float yaw) {
  vehicle().sendLocalPositionTarget(x, y, z, yawIsAngle, yaw);
}

// A float near 47 degrees moves in steps of about 0.0000038 degrees, some 0.4 m of latitude, which
// limits how finely a target can be placed.
void MavLinkVehicle::sendGlobalPositionTarget(float latitude, float longitude, float altitude,
                                              bool yawIsAngle, float yaw) {
  vehicle().sendGlobalPositionTarget(latitude, longitude, altitude, yawIsAngle, yaw);
}

AsyncResult<bool> MavLinkVehicle::waitForAltitude(float z, float zTolerance, float vzBound) {
  return vehicle().waitForAltitude(z, zTolerance, vzBound);
}

AsyncResult<MavLinkHomePosition> MavLinkVehicle::waitForHomePosition() {
  return vehicle().waitForHomePosition();
}

bool MavLinkVehicle::supportsAttitudeTarget() {
  return vehicle().supportsAttitudeTarget();
}

bool MavLinkVehicle::supportsLocalPositionTarget() {
  return vehicle().supportsLocalPositionTarget();
}

int64_t MavLinkVehicle::timeStampMillis() {
  return vehicle().timeStampMillis();
}

void MavLinkVehicle::sendVehicleMessage(MavLinkMessageBase& msg, bool recordAsSent) {
  vehicle().sendVehicleMessage(msg, recordAsSent);
}

}  // namespace dadizuradu
