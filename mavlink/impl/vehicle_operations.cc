// The vehicle's operations on the autopilot: commands, PX4 mode changes, offboard setpoints,
// waits and capability queries.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <stdexcept>

#include "mavlink/format_string.h"
#include "mavlink/impl/mavlink_vehicle_impl.h"
#include "mavlink/mavlink_debug_log.h"
#include "mavlink/messages/mavlink_commands.h"

namespace dadizuradu_impl {

using dadizuradu::AsyncResult;
using dadizuradu::MavLinkConnection;
using dadizuradu::MavLinkMessage;
using dadizuradu::MavLinkSetPositionTargetLocalNed;

namespace {

// PX4's own mode numbers. The two kSub values belong under kMainAuto, and 3 is both kMainPosctl
// and kSubLoiter, so swapping the main and sub arguments would compile and ask for a different
// mode.
constexpr int kMainPosctl = 3;
constexpr int kMainAuto = 4;
constexpr int kMainOffboard = 6;
constexpr int kSubLoiter = 3;
constexpr int kSubMission = 4;
constexpr uint32_t kFlagsKeptFromAutopilot = 32 | 128;  // HIL enabled, safety armed

// A set bit tells the receiver to ignore a field: bits 0-2 are position, 3-5 velocity, 6-8
// acceleration, 10 yaw and 11 yaw rate. 0x09C7 sets 0-2, 6-8 and 11, which leaves velocity and
// yaw; 0x05C7 sets bit 10 in place of 11, which leaves velocity and yaw rate.
constexpr uint16_t kMaskVelocityYaw = 0x09C7;
constexpr uint16_t kMaskVelocityYawRate = 0x05C7;
// Ending in C3 rather than C7 clears bit 2, so z is flown together with the velocities while x and
// y stay ignored.
constexpr uint16_t kMaskHoldZYaw = 0x09C3;
constexpr uint16_t kMaskHoldZYawRate = 0x05C3;
// Bits 3 to 8 are set, so x, y and z are flown and velocity and acceleration are ignored.
constexpr uint16_t kMaskPositionYaw = 0x09F8;
constexpr uint16_t kMaskPositionYawRate = 0x05F8;
// Ignores position, acceleration, yaw and yaw rate together; 0x4000 lies above those field bits.
constexpr uint16_t kMaskHold = 0x4DC7;
constexpr uint8_t kFrameLocalNed = 1;
constexpr uint8_t kFrameGlobalInt = 5;

constexpr uint64_t kCapabilityAttitudeTarget = 64;
constexpr uint64_t kCapabilityLocalPositionTarget = 128;

// Single precision, multiplying first: a receiver that checks the bits expects this rounding.
float radians(float degrees) {
  // Evaluated left to right, so the product is rounded to float before the division. Grouping the
  // two constants first could change the last bit of the result.
  return degrees * 3.1415927f / 180.0f;
}

// Packs the sub mode into bits 8-15 and the main mode into bits 0-7: mission, main 4 and sub 4,
// gives 4 * 256 + 4 = 1028. The masks keep a larger value from spilling into the other byte.
int32_t pxMode(int mainMode, int subMode) {
  return (subMode & 255) * 256 + (mainMode & 255);
}

// The low 32 bits of the wall clock in milliseconds, not a count from boot. The value wraps about
// every 49.7 days and steps when the system time is changed.
uint32_t bootMillis() {
  return static_cast<uint32_t>(MavLinkVehicleImpl::timeStampMillis());
}

// A NaN or infinity would reach the autopilot as a setpoint it cannot fly.
void requireFinite(std::initializer_list<float> values) {
  for (float value : values) {
    if (!std::isfinite(value)) {
      throw std::runtime_error("Setpoint values must be finite numbers.");
    }
  }
}

}  // namespace

int64_t MavLinkVehicleImpl::timeStampMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Takes stateMutex_, which is not recursive, so a caller must have released it first.
void MavLinkVehicleImpl::recordSent(uint32_t msgid) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  state_.last_sent_id = msgid;
  state_.last_sent_time = bootMillis();
}

// ---------------------------------------------------------------------------------------------
// Commands

AsyncResult<bool> MavLinkVehicleImpl::setArmed(bool arm) {
  dadizuradu::MavCmdComponentArmDisarm command;
  command.arm = arm ? 1.0f : 0.0f;
  command.force = 0;
  return sendCommandWithAck(command);
}

// z is a local down-positive coordinate, while the command carries an altitude built on the home
// altitude. With home at 100, local z 0 and z -10, the altitude sent is 100 - (-10 - 0) = 110.
AsyncResult<bool> MavLinkVehicleImpl::commandTakeoff(float z, float pitch, float yaw) {
  float homeAltitude = 0;
  float localZ = 0;
  {
    // Both values are read under one lock, so no state update can fall between them.
    std::lock_guard<std::mutex> lock(stateMutex_);
    homeAltitude = state_.home_altitude;
    localZ = state_.local_z;
  }
  // z is down-positive, so the climb from here is localZ - z.
  const float altitude = homeAltitude - (z - localZ);
  dadizuradu::libraryLog(dadizuradu::formatString("Take off to %f", static_cast<double>(altitude)),
                         0);
  dadizuradu::MavCmdNavTakeoff command;
  command.pitch = pitch;
  command.yaw = yaw;
  // No position: the autopilot takes off where it stands.
  command.latitude = std::numeric_limits<float>::infinity();
  command.longitude = std::numeric_limits<float>::infinity();
  command.altitude = altitude;
  return sendCommandWithAck(command);
}

AsyncResult<bool> MavLinkVehicleImpl::commandLand(float yaw, float latitude, float longitude,
                                                  float altitude) {
  dadizuradu::MavCmdNavLand command;
  command.yaw = yaw;
  command.latitude = latitude;
  command.longitude = longitude;
  command.altitude = altitude;
  return sendCommandWithAck(command);
}

AsyncResult<bool> MavLinkVehicleImpl::commandReturnToLaunch() {
  dadizuradu::MavCmdNavReturnToLaunch command;
  return sendCommandWithAck(command);
}

AsyncResult<bool> MavLinkVehicleImpl::commandSetHome(float latitude, float longitude,
                                                     float altitude) {
  dadizuradu::MavCmdDoSetHome command;
  command.useCurrent = 0;
  command.latitude = latitude;
  command.longitude = longitude;
  command.altitude = altitude;
  return sendCommandWithAck(command);
}

// Goes through a parameter write instead of a command, so the result is the one writeParameter
// reports.
AsyncResult<bool> MavLinkVehicleImpl::disableUsbCheck() {
  return writeParameter({"CBRK_USB_CHK", -1, 197848.0f, 0});
}

// ---------------------------------------------------------------------------------------------
// Mode changes

AsyncResult<bool> MavLinkVehicleImpl::requestMode(int flags, int mainMode, int subMode,
                                                  ControlFlags control, bool withAck) {
  // Every mode change in this code comes through here. The control flags, the requested mode and
  // the read of base_mode share one critical section, which ends before anything is sent.
  uint32_t baseMode = 0;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    // Leaving offboard control withdraws the caller's claim to it: after kClear, checkOffboard
    // throws until requestControl is called again.
    if (control == ControlFlags::kClear) {
      controlRequested_ = false;
      offboardStarted_ = false;
    }
    requestedMode_ = pxMode(mainMode, subMode);
    baseMode = state_.base_mode;
  }
  // The caller's flags are joined with only the HIL and armed bits of the current base mode. With
  // flags 1 and base_mode 209 (128 + 64 + 16 + 1), the mode sent is 1 | 128 = 129. Without the
  // kept bits, a mode change on an armed vehicle would carry a disarmed base mode.
  dadizuradu::MavCmdDoSetMode command;
  command.mode =
      static_cast<float>(static_cast<uint32_t>(flags) | (baseMode & kFlagsKeptFromAutopilot));
  command.customMode = static_cast<float>(mainMode);
  command.customSubmode = static_cast<float>(subMode);
  if (withAck) {
    return sendCommandWithAck(command);
  }
  sendCommandLong(command);
  // No acknowledgement is awaited, so the result is completed here. Its true means that the
  // command was handed over for sending, not that the autopilot accepted it.
  AsyncResult<bool> sent(nullptr);
  sent.setResult(true);
  return sent;
}

AsyncResult<bool> MavLinkVehicleImpl::commandLoiter() {
  return requestMode(1, kMainAuto, kSubLoiter, ControlFlags::kClear, true);
}

AsyncResult<bool> MavLinkVehicleImpl::enterMissionMode() {
  return requestMode(5, kMainAuto, kSubMission, ControlFlags::kClear, true);
}

AsyncResult<bool> MavLinkVehicleImpl::commandPositionControl() {
  return requestMode(1, kMainPosctl, 0, ControlFlags::kClear, true);
}

// Main and sub mode are both 0, so requestedMode_ becomes 0 and the request is carried by the
// flags alone.
AsyncResult<bool> MavLinkVehicleImpl::commandStabilizedMode() {
  return requestMode(16, 0, 0, ControlFlags::kClear, true);
}

// Clears state_.offboard at once and does not wait for an acknowledgement, unlike
// commandPositionControl. The next checkOffboard after a new requestControl therefore runs the
// whole entry sequence instead of returning early.
void MavLinkVehicleImpl::enterPositionControl() {
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    state_.offboard = false;
  }
  requestMode(1, kMainPosctl, 0, ControlFlags::kClear, false);
}

AsyncResult<bool> MavLinkVehicleImpl::commandSetMode(int modeFlags, int mainMode, int subMode,
                                                     bool waitForAck) {
  // Offboard mode must keep controlRequested_, or the next setpoint would fail in checkOffboard.
  const ControlFlags control =
      mainMode == kMainOffboard ? ControlFlags::kKeep : ControlFlags::kClear;
  return requestMode(modeFlags, mainMode, subMode, control, waitForAck);
}

// ---------------------------------------------------------------------------------------------
// Offboard control

void MavLinkVehicleImpl::requestControl() {
  std::lock_guard<std::mutex> lock(stateMutex_);
  controlRequested_ = true;
}

bool MavLinkVehicleImpl::isControlRequested() {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return controlRequested_;
}

// Gate in front of every setpoint: throws without a prior requestControl, returns at once when
// offboard is already marked, and otherwise streams hold setpoints and asks for the mode. The lock
// is dropped before sending because sendPositionTarget and requestMode both take stateMutex_
// themselves.
void MavLinkVehicleImpl::checkOffboard() {
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    if (!controlRequested_) {
      throw std::runtime_error("You must call requestControl first.");
    }
    if (state_.offboard) {
      return;
    }
  }
  // PX4 enters offboard mode only once setpoints are streaming.
  for (int i = 0; i < 3; ++i) {
    MavLinkSetPositionTargetLocalNed hold;
    hold.coordinate_frame = kFrameLocalNed;
    hold.type_mask = kMaskHold;
    sendPositionTarget(hold);
  }
  dadizuradu::libraryLog("MavLinkVehicleImpl::checkOffboard: sending MavCmdNavGuidedEnable \n", 0);
  // kKeep matters here, since kClear would drop controlRequested_ and make the following setpoint
  // throw.
  requestMode(1, kMainOffboard, 0, ControlFlags::kKeep, false);
  std::lock_guard<std::mutex> lock(stateMutex_);
  offboardStarted_ = true;
  // Marked without waiting for the autopilot's answer, so that the next setpoint skips the hold
  // messages and the mode request.
  state_.offboard = true;
}

void MavLinkVehicleImpl::sendPositionTarget(MavLinkSetPositionTargetLocalNed& target) {
  target.time_boot_ms = bootMillis();
  target.target_system = static_cast<uint8_t>(getTargetSystemId());
  target.target_component = static_cast<uint8_t>(getTargetComponentId());
  // recordSent comes after the send, so a send that throws leaves the last-sent id and time as
  // they were.
  sendTypedMessage(target);
  recordSent(MavLinkSetPositionTargetLocalNed::kMessageId);
}

// Angles are in degrees and rates in degrees per second; both are converted to radians for the
// message.
void MavLinkVehicleImpl::sendAttitudeTarget(float roll, float pitch, float yaw, float rollRate,
                                            float pitchRate, float yawRate, float thrust) {
  // Checked before checkOffboard, so a bad value throws without switching the vehicle to offboard
  // mode. The other setpoint senders keep the same order.
  requireFinite({roll, pitch, yaw, rollRate, pitchRate, yawRate, thrust});
  checkOffboard();
  const float halfRoll = radians(roll) / 2;
  const float halfPitch = radians(pitch) / 2;
  const float halfYaw = radians(yaw) / 2;
  const float cr = std::cos(halfRoll), sr = std::sin(halfRoll);
  const float cp = std::cos(halfPitch), sp = std::sin(halfPitch);
  const float cy = std::cos(halfYaw), sy = std::sin(halfYaw);
  dadizuradu::MavLinkSetAttitudeTarget target;
  target.time_boot_ms = bootMillis();
  target.target_system = static_cast<uint8_t>(getTargetSystemId());
  target.target_component = static_cast<uint8_t>(getTargetComponentId());
  // Quaternion in w, x, y, z order for yaw, then pitch, then roll. A yaw of 90 with roll and pitch
  // 0 has a half angle of 45 degrees, so cy and sy are 0.7071 and q is (0.7071, 0, 0, 0.7071).
  target.q[0] = cr * cp * cy + sr * sp * sy;
  target.q[1] = sr * cp * cy - cr * sp * sy;
  target.q[2] = cr * sp * cy + sr * cp * sy;
  target.q[3] = cr * cp * sy - sr * sp * cy;
  target.body_roll_rate = radians(rollRate);
  target.body_pitch_rate = radians(pitchRate);
  target.body_yaw_rate = radians(yawRate);
  // Out-of-range thrust is limited rather than refused. A NaN would pass through clamp, which is
  // why requireFinite has to run first.
  target.thrust = std::clamp(thrust, -1.0f, 1.0f);
  // A zero rate is left to the autopilot; attitude and thrust are always flown.
  target.type_mask = static_cast<uint8_t>((rollRate == 0 ? 1 : 0) | (pitchRate == 0 ? 2 : 0) |
                                          (yawRate == 0 ? 4 : 0));
  sendTypedMessage(target);
  recordSent(dadizuradu::MavLinkSetAttitudeTarget::kMessageId);
}

namespace {

// Yaw as an angle or a rate, with the mask that says which.
template <typename Target>
void fillYaw(Target& target, bool yawIsAngle, float yaw, uint16_t angleMask, uint16_t rateMask) {
  // The field that is not used is set to 0 and also masked out. The value is copied as given,
  // without the degree conversion that sendAttitudeTarget does.
  target.yaw = yawIsAngle ? yaw : 0;
  target.yaw_rate = yawIsAngle ? 0 : yaw;
  target.type_mask = yawIsAngle ? angleMask : rateMask;
}

}  // namespace

void MavLinkVehicleImpl::sendLocalVelocityTarget(float vx, float vy, float vz, bool yawIsAngle,
                                                 float yaw) {
  requireFinite({vx, vy, vz, yaw});
  checkOffboard();
  MavLinkSetPositionTargetLocalNed target;
  target.coordinate_frame = kFrameLocalNed;
  target.vx = vx;
  target.vy = vy;
  target.vz = vz;
  fillYaw(target, yawIsAngle, yaw, kMaskVelocityYaw, kMaskVelocityYawRate);
  sendPositionTarget(target);
}

void MavLinkVehicleImpl::sendLocalVelocityHoldZ(float vx, float vy, float z, bool yawIsAngle,
                                                float yaw) {
  requireFinite({vx, vy, z, yaw});
  checkOffboard();
  MavLinkSetPositionTargetLocalNed target;
  target.coordinate_frame = kFrameLocalNed;
  target.z = z;
  target.vx = vx;
  target.vy = vy;
  // The hold-z masks leave vz active, so it is set to 0 explicitly to ask for no vertical speed
  // beside the z target.
  target.vz = 0;
  fillYaw(target, yawIsAngle, yaw, kMaskHoldZYaw, kMaskHoldZYawRate);
  sendPositionTarget(target);
}

void MavLinkVehicleImpl::sendLocalPositionTarget(float x, float y, float z, bool yawIsAngle,
                                                 float yaw) {
  requireFinite({x, y, z, yaw});
  checkOffboard();
  MavLinkSetPositionTargetLocalNed target;
  target.coordinate_frame = kFrameLocalNed;
  target.x = x;
  target.y = y;
  target.z = z;
  fillYaw(target, yawIsAngle, yaw, kMaskPositionYaw, kMaskPositionYawRate);
  sendPositionTarget(target);
}

void MavLinkVehicleImpl::sendGlobalPositionTarget(float latitude, float longitude, float altitude,
                                                  bool yawIsAngle, float yaw) {
  requireFinite({latitude, longitude, altitude, yaw});
  checkOffboard();
  dadizuradu::MavLinkSetPositionTargetGlobalInt target;
  target.time_boot_ms = bootMillis();
  target.target_system = static_cast<uint8_t>(getTargetSystemId());
  target.target_component = static_cast<uint8_t>(getTargetComponentId());
  target.coordinate_frame = kFrameGlobalInt;
  // Latitude and longitude travel as whole 1e-7 degrees: 47.5 becomes 475000000. Multiplying in
  // double avoids a second rounding, as floats of that size are 32 apart. Values up to 180 degrees
  // give at most 1.8e9, which fits in int32_t.
  target.lat_int = static_cast<int32_t>(static_cast<double>(latitude) * 1e7);
  target.lon_int = static_cast<int32_t>(static_cast<double>(longitude) * 1e7);
  target.alt = altitude;
  fillYaw(target, yawIsAngle, yaw, kMaskPositionYaw, kMaskPositionYawRate);
  sendTypedMessage(target);
  recordSent(dadizuradu::MavLinkSetPositionTargetGlobalInt::kMessageId);
}

void MavLinkVehicleImpl::sendVehicleMessage(dadizuradu::MavLinkMessageBase& msg,
                                            bool recordAsSent) {
  sendTypedMessage(msg);
  if (recordAsSent) {
    // MAVLink message ids are 24 bits wide, so the mask keeps just the id.
    recordSent(msg.msgid & 0xFFFFFF);
  }
}

// ---------------------------------------------------------------------------------------------
// Waits and queries

AsyncResult<bool> MavLinkVehicleImpl::waitForAltitude(float z, float zTolerance, float vzBound) {
  std::shared_ptr<MavLinkConnection> connection = requireConnection();
  AsyncResult<bool> result(unsubscriber(connection));
  const int id = connection->addMessageHandler(
      [result, z, zTolerance, vzBound](std::shared_ptr<MavLinkConnection>,
                                       const MavLinkMessage& msg) mutable {
        if ((msg.msgid & 0xFFFFFF) != dadizuradu::MavLinkLocalPositionNed::kMessageId) {
          return;
        }
        dadizuradu::MavLinkLocalPositionNed position;
        position.decode(msg);
        // The tolerance is inclusive and the speed bound strict, so a vzBound of 0 can never be
        // met. For z -10, tolerance 0.5 and vzBound 0.2, a report of z -9.6 and vz 0.1 completes
        // the wait.
        if (zTolerance >= std::fabs(position.z - z) && vzBound > std::fabs(position.vz)) {
          result.setResult(true);
        }
      });
  // The id exists only after the handler is registered, so the result receives it afterwards.
  result.setSubscriptionId(id);
  return result;
}

AsyncResult<dadizuradu::MavLinkHomePosition> MavLinkVehicleImpl::waitForHomePosition() {
  dadizuradu::libraryLog("Waiting for home position...", 0);
  std::shared_ptr<MavLinkConnection> connection = requireConnection();
  AsyncResult<dadizuradu::MavLinkHomePosition> result(unsubscriber(connection));
  // Subscribed before the request, so the first answer cannot slip past.
  const int id = connection->addMessageHandler(
      [result](std::shared_ptr<MavLinkConnection>, const MavLinkMessage& msg) mutable {
        if ((msg.msgid & 0xFFFFFF) == dadizuradu::MavLinkHomePosition::kMessageId) {
          dadizuradu::MavLinkHomePosition home;
          home.decode(msg);
          result.setResult(home);
        }
      });
  result.setSubscriptionId(id);
  requestMessageRate(dadizuradu::MavLinkHomePosition::kMessageId, 1);
  return result;
}

bool MavLinkVehicleImpl::supportsAttitudeTarget() {
  // Handlers run on the publisher thread, so blocking that thread for the answer would hold up the
  // delivery of the answer itself.
  ensureNotPublishThread();
  dadizuradu::MavLinkAutopilotVersion version;
  // A timeout throws instead of returning false, so that silence is not mistaken for a missing
  // capability.
  if (!getCapabilities().wait(5000, &version)) {
    throw std::runtime_error(
        "Five second timeout waiting for response to mavlink command "
        "MAV_CMD_REQUEST_AUTOPILOT_CAPABILITIES");
  }
  // Tests one bit: capabilities of 192 (128 + 64) pass both this query and the local position one,
  // while 128 alone fails here.
  return (version.capabilities & kCapabilityAttitudeTarget) != 0;
}

bool MavLinkVehicleImpl::supportsLocalPositionTarget() {
  ensureNotPublishThread();
  dadizuradu::MavLinkAutopilotVersion version;
  // Waits 2 seconds where supportsAttitudeTarget waits 5, so a slow link can fail one query and
  // pass the other.
  if (!getCapabilities().wait(2000, &version)) {
    throw std::runtime_error(
        "Two second timeout waiting for response to mavlink command "
        "MAV_CMD_REQUEST_AUTOPILOT_CAPABILITIES");
  }
  return (version.capabilities & kCapabilityLocalPositionTarget) != 0;
}

}  // namespace dadizuradu_impl
