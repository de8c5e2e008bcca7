#ifndef MAVLINK_IMPL_MAVLINK_VEHICLE_IMPL_H_
#define MAVLINK_IMPL_MAVLINK_VEHICLE_IMPL_H_

#include <cstdint>
#include <memory>
#include <mutex>

#include "mavlink/async_result.h"
#include "mavlink/impl/mavlink_node_impl.h"
#include "mavlink/mavlink_vehicle_state.h"
#include "mavlink/messages/mavlink_messages.h"

namespace dadizuradu_impl {

// The vehicle behind dadizuradu::MavLinkVehicle (see there for the contract): a node that
// keeps the autopilot's state from its messages and drives it with commands and setpoints.
class MavLinkVehicleImpl : public MavLinkNodeImpl {
 public:
  MavLinkVehicleImpl(int localSystemId, int localComponentId);
  // Detaches here: the node's subscription calls handleMessage virtually until then.
  ~MavLinkVehicleImpl() override;

  void handleMessage(std::shared_ptr<dadizuradu::MavLinkConnection> connection,
                     const dadizuradu::MavLinkMessage& msg) override;

  dadizuradu::MavLinkVehicleState stateSnapshot();
  int stateVersion();
  // Whether RC channel 1..16 (scaled to -1..1) lies beyond `threshold`, below it for a
  // negative threshold; false for other channels.
  bool isRcChannelBeyond(int channel, float threshold);

  dadizuradu::AsyncResult<bool> setArmed(bool arm);
  dadizuradu::AsyncResult<bool> commandTakeoff(float z, float pitch, float yaw);
  dadizuradu::AsyncResult<bool> commandLand(float yaw, float latitude, float longitude,
                                            float altitude);
  dadizuradu::AsyncResult<bool> commandReturnToLaunch();
  dadizuradu::AsyncResult<bool> commandSetHome(float latitude, float longitude, float altitude);
  dadizuradu::AsyncResult<bool> disableUsbCheck();

  dadizuradu::AsyncResult<bool> commandLoiter();
  dadizuradu::AsyncResult<bool> enterMissionMode();
  dadizuradu::AsyncResult<bool> commandPositionControl();
  dadizuradu::AsyncResult<bool> commandStabilizedMode();
  void enterPositionControl();
  dadizuradu::AsyncResult<bool> commandSetMode(int modeFlags, int mainMode, int subMode,
                                               bool waitForAck);

  void requestControl();
  bool isControlRequested();
  void sendAttitudeTarget(float roll, float pitch, float yaw, float rollRate, float pitchRate,
                          float yawRate, float thrust);
  void sendLocalVelocityTarget(float vx, float vy, float vz, bool yawIsAngle, float yaw);
  void sendLocalVelocityHoldZ(float vx, float vy, float z, bool yawIsAngle, float yaw);
  void sendLocalPositionTarget(float x, float y, float z, bool yawIsAngle, float yaw);
  void sendGlobalPositionTarget(float latitude, float longitude, float altitude, bool yawIsAngle,
                                float yaw);

  dadizuradu::AsyncResult<bool> waitForAltitude(float z, float zTolerance, float vzBound);
  dadizuradu::AsyncResult<dadizuradu::MavLinkHomePosition> waitForHomePosition();
  bool supportsAttitudeTarget();
  bool supportsLocalPositionTarget();
  static int64_t timeStampMillis();
  void sendVehicleMessage(dadizuradu::MavLinkMessageBase& msg, bool recordAsSent);

 private:
  // Mode changes: which control flags the request leaves alone.
  enum class ControlFlags { kClear, kKeep };
  // DO_SET_MODE with `flags` plus the HIL and armed bits last reported, noting `mode` (a PX4
  // mode value) as the one asked for; waits for an ack only when `withAck`.
  dadizuradu::AsyncResult<bool> requestMode(int flags, int mainMode, int subMode,
                                            ControlFlags control, bool withAck);
  // Refuses without requestControl; asks for offboard mode when not in it.
  void checkOffboard();
  void sendPositionTarget(dadizuradu::MavLinkSetPositionTargetLocalNed& target);
  void recordSent(uint32_t msgid);
  void updateFromHeartbeat(const dadizuradu::MavLinkHeartbeat& heartbeat);
  void updateFromGuidedAck(uint8_t result);

  std::mutex stateMutex_;
  int32_t version_ = 0;
  bool controlRequested_ = false;
  bool offboardStarted_ = false;
  int32_t requestedMode_ = 0;
  int32_t lastSeenMode_ = 0;
  dadizuradu::MavLinkVehicleState state_;
};

}  // namespace dadizuradu_impl

#endif  // MAVLINK_IMPL_MAVLINK_VEHICLE_IMPL_H_
