#ifndef MAVLINK_MAVLINK_VEHICLE_H_
#define MAVLINK_MAVLINK_VEHICLE_H_

#include <cstdint>

#include "mavlink/async_result.h"
#include "mavlink/mavlink_node.h"
#include "mavlink/mavlink_vehicle_state.h"
#include "mavlink/messages/mavlink_messages.h"

namespace dadizuradu_impl {
class MavLinkVehicleImpl;
}

namespace dadizuradu {

// A node for one PX4 autopilot that keeps the vehicle's state from the autopilot's messages and
// flies it: arming, takeoff, landing, PX4 mode changes and offboard setpoints. Operations that
// return an AsyncResult<bool> complete it with the command's acknowledgement (true when
// accepted). Setpoints need requestControl first ("You must call requestControl first."); the
// first one after it streams three hold setpoints and asks for OFFBOARD mode, and a mode change
// that nobody here asked for ends control again. Setpoints with NaN or infinite values are
// refused before anything is sent.
class MavLinkVehicle : public MavLinkNode {
 public:
  MavLinkVehicle(int localSystemId, int localComponentId);
  ~MavLinkVehicle() override;

  // A copy taken under the state lock; the version moves with most changes, so a reader
  // copies again only when it differs from the one it last saw.
  MavLinkVehicleState stateSnapshot();
  int stateVersion();

  AsyncResult<bool> setArmed(bool arm);
  // `z` is the target height in local NED metres; it goes out as an altitude above home.
  AsyncResult<bool> commandTakeoff(float z, float pitch, float yaw);
  AsyncResult<bool> commandLand(float yaw, float latitude, float longitude, float altitude);
  AsyncResult<bool> commandReturnToLaunch();
  AsyncResult<bool> commandSetHome(float latitude, float longitude, float altitude);
  // Writes CBRK_USB_CHK (blocks on the parameter read, so not on the publisher thread).
  AsyncResult<bool> disableUsbCheck();

  AsyncResult<bool> commandLoiter();
  AsyncResult<bool> enterMissionMode();
  AsyncResult<bool> commandPositionControl();
  AsyncResult<bool> commandStabilizedMode();
  // Asks for POSCTL without waiting for the acknowledgement.
  void enterPositionControl();
  // Without `waitForAck` the result is already complete with true.
  AsyncResult<bool> commandSetMode(int modeFlags, int mainMode, int subMode, bool waitForAck);

  void requestControl();
  bool isControlRequested();
  // Angles in degrees, rates in degrees per second, thrust limited to [-1, 1].
  void sendAttitudeTarget(float roll, float pitch, float yaw, float rollRate, float pitchRate,
                          float yawRate, float thrust);
  // Metres and m/s in local NED; `yaw` is rad when `yawIsAngle`, otherwise rad/s.
  void sendLocalVelocityTarget(float vx, float vy, float vz, bool yawIsAngle, float yaw);
  void sendLocalVelocityHoldZ(float vx, float vy, float z, bool yawIsAngle, float yaw);
  void sendLocalPositionTarget(float x, float y, float z, bool yawIsAngle, float yaw);
  void sendGlobalPositionTarget(float latitude, float longitude, float altitude, bool yawIsAngle,
                                float yaw);

  // Completes with true on the first LOCAL_POSITION_NED within `zTolerance` of `z` whose
  // vertical speed is below `vzBound`.
  AsyncResult<bool> waitForAltitude(float z, float zTolerance, float vzBound);
  // Asks for HOME_POSITION at 1 Hz and completes with the first one.
  AsyncResult<MavLinkHomePosition> waitForHomePosition();
  // Block for the autopilot's capabilities (5 s and 2 s); refused on the publisher thread.
  bool supportsAttitudeTarget();
  bool supportsLocalPositionTarget();
  // Wall-clock milliseconds since 1970.
  int64_t timeStampMillis();
  void sendVehicleMessage(MavLinkMessageBase& msg, bool recordAsSent);

 private:
  dadizuradu_impl::MavLinkVehicleImpl& vehicle();
};

}  // namespace dadizuradu

#endif  // MAVLINK_MAVLINK_VEHICLE_H_
