#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "corelib/autopilot/not_implemented_log.h"
#include "corelib/autopilot/px4/ground_variance_ring.h"
#include "corelib/autopilot/px4/stopwatch.h"
#include "corelib/autopilot/px4/thrust_pid.h"
#include "corelib/control/multirotor_api_base.h"
#include "corelib/foundation/settings/mavlink_connection_settings.h"
#include "corelib/physics/sensor_set.h"
#include "mavlink/mavlink_connection.h"
#include "mavlink/mavlink_file_log.h"
#include "mavlink/mavlink_node.h"
#include "mavlink/mavlink_vehicle.h"
#include "mavlink/mavlink_vehicle_state.h"

namespace qalt {

class PhysicsWorldMembers;

// The vehicle API of a multirotor flown by PX4 outside the simulator, in the loop: over UDP or
// TCP (software in the loop) or a USB serial port (a flight board). Each physics step `update`
// sends the simulated IMU, magnetometer, barometer, distance sensor and GPS readings to PX4 and
// `getActuation` returns the motor outputs PX4 sent back. When PX4 echoes the time stamp of
// each sensor message the two run in lock-step: the physics world pauses after every sensor
// message until PX4 answers (for at most one second). Flight commands reach PX4 through a
// MAVLink vehicle peer.
//
// Threads: a connect thread opens the links and waits for PX4; the links' publisher threads run
// the message handler; the physics thread calls `update` and `getActuation`; command threads
// run the flight commands; the game thread calls `pollTelemetry`. Every vehicle operation that
// needs PX4 throws std::logic_error "Cannot perform operation when no vehicle is connected or
// vehicle is not responding" while the link is not usable.
class MavLinkMultirotorApi : public MultirotorApiBase {
 public:
  MavLinkMultirotorApi();
  // Disconnects, then joins the connect and telemetry threads.
  ~MavLinkMultirotorApi() override;

  // Copies the settings, keeps the (not owned) sensor set and starts connecting on a thread of
  // its own. Never throws: a failure shows in `isReadyToFly`.
  void initializeConnector(const MavLinkConnectionSettings& settings, const SensorSet* sensors,
                           bool simulation_mode);

  // One sensor cycle; physics thread.
  void update() override;

  // ---- Vehicle control ----
  void enableApiControl(bool is_enabled) override;
  bool isApiControlEnabled() const override;
  bool armDisarm(bool arm) override;
  GeoPoint getHomeGeoPoint() const override;
  // False after a failed initialisation, with its "Failed to connect: ..." text.
  bool isReadyToFly(std::string& message) const override;
  bool isArmable() const override;
  // Game thread, every frame: warns every 10 s while the hil link hears nothing.
  void pollTelemetry() override;
  // Leaves lock-step for good and lifts the pause it armed, so the world no longer waits for PX4.
  void endAutopilotWaits() override;
  // PX4's last output for the rotor, normalised; physics thread.
  float getActuation(unsigned actuator_index) override;
  size_t getActuatorCount() const override { return kMotorCount; }
  // Moves every queued status text into `messages`, oldest first.
  void drainStatusMessages(std::vector<std::string>& messages) override;
  const SensorSet& getSensors() const override;

  // ---- State, from PX4's telemetry ----
  BodyKinematics getKinematicsEstimated() const override;
  LandedState getLandedState() const override;
  GeoPoint getGpsLocation() const override;
  void setControllerGains(uint8_t controller_type, const std::vector<float>& kp,
                          const std::vector<float>& ki, const std::vector<float>& kd) override;
  Vec3f getPosition() const override;
  Vec3f getVelocity() const override;
  Quatf getOrientation() const override;

  // ---- Flight commands PX4 runs itself ----
  bool takeoff(float timeout_sec) override;
  bool land(float timeout_sec) override;
  bool goHome(float timeout_sec) override;
  bool moveToPosition(float x, float y, float z, float velocity, float timeout_sec,
                      DrivetrainKind drivetrain, const YawTarget& yaw, float lookahead,
                      float adaptive_lookahead) override;
  bool hover() override;

  // ---- Connection ----
  // Starts the connect sequence on its thread unless one runs; returns at once.
  virtual void startConnecting();
  // Closes logs, links and nodes (leaving HIL mode first) and resets the per-link state. Ends
  // the connect thread's waits within a second.
  virtual void disconnectVehicle();
  virtual void closeLinks();
  // Throws the not-connected std::logic_error unless the vehicle link is usable.
  void checkVehicleConnected() const;
  // Logs the text at the level (0 information, -1 warning, -2 error) and queues it for the
  // screen; a line feed that ends it (as the ports' error texts do) is dropped, and empty texts
  // are ignored. Keeps at most 5001.
  void addStatusMessage(const std::string& message, int level = 0);
  // Every status line is logged as it is added, so the screen need not repeat it on the console.
  bool logsStatusMessages() const override { return true; }

  static constexpr size_t kMotorCount = 8;
  static constexpr size_t kStatusQueueLimit = 5000;
  // Levels of status lines that report a problem.
  static constexpr int kStatusWarning = -1;
  static constexpr int kStatusError = -2;

 protected:
  // Finds the physics world above the vehicle, stops the running command, and marks the next
  // sensor message as the first after a reset.
  void doReset() override;

  void commandMotorPWMs(float front_right_pwm, float rear_left_pwm, float front_left_pwm,
                        float rear_right_pwm) override;
  void commandRollPitchYawrateThrottle(float roll, float pitch, float yaw_rate,
                                       float throttle) override;
  void commandRollPitchYawZ(float roll, float pitch, float yaw, float z) override;
  void commandRollPitchYawThrottle(float roll, float pitch, float yaw, float throttle) override;
  void commandRollPitchYawrateZ(float roll, float pitch, float yaw_rate, float z) override;
  void commandAngleRatesZ(float roll_rate, float pitch_rate, float yaw_rate, float z) override;
  void commandAngleRatesWithThrottle(float roll_rate, float pitch_rate, float yaw_rate,
                                     float throttle) override;
  void commandVelocity(float vx, float vy, float vz, const YawTarget& yaw) override;
  void commandVelocityZ(float vx, float vy, float z, const YawTarget& yaw) override;
  void commandPosition(float x, float y, float z, const YawTarget& yaw) override;

  const MoveLimits& getMoveLimits() const override { return move_limits_; }
  float getControlPeriod() const override { return 0.02f; }
  float getTakeoffHeight() const override { return -3.0f; }
  float getDistanceTolerance() const override { return 0.5f; }

  void onTaskStart() override;
  void onTaskEnd() override {}

  // Maps PX4's outputs into rotor inputs: idle at 0.2 within [0, 1] for multirotors, (x + 1) / 2
  // for a fixed-wing PX4. Called with `controls_mutex_` held.
  virtual void normalizeRotorControls();

  // ---- Hardware-in-the-loop senders (simulation mode only, else std::logic_error) ----
  void sendHilSensor(const Vec3f& acceleration, const Vec3f& gyro, const Vec3f& mag,
                     float abs_pressure, float pressure_alt);
  void sendHilGps(const GeoPoint& geo_point, const Vec3f& velocity, float velocity_xy, float course,
                  float eph, float epv, int fix_type);
  void sendDistanceSensor(float min_distance, float max_distance, float current_distance,
                          float sensor_type, float sensor_id, const Quatf& orientation);

  // The connection settings as copied at initialisation.
  const MavLinkConnectionSettings& linkSettings() const { return link_settings_; }
  bool simulationMode() const { return simulation_mode_; }

  // Shared with variants that take the rotor outputs over a link of their own.
  const SensorSet* sensors_ = nullptr;
  std::mutex controls_mutex_;
  std::array<float, kMotorCount> motor_controls_{};

 private:
  // ---- Connection set-up ----
  void resetConnectorState();
  void connectVehicle();
  void connectOverNetwork();
  void connectOverSerial(std::string port_name, int baud_rate);
  void attachVehicle();
  std::string findPx4SerialPort();
  // Steps 2 to 7 of a disconnection, without its status line.
  void teardownLinks();
  // Marks the sequence as running from here on; a later disconnection ends it.
  void beginSequenceStep();
  // False once a disconnection came after the sequence's own.
  bool sequenceGoing() const;
  // Waits up to `ms` unless a disconnection ends the connect sequence; false when it did.
  bool napWhileConnecting(int ms);
  void subscribeHandler(const std::shared_ptr<dadizuradu::MavLinkConnection>& connection);

  std::shared_ptr<dadizuradu::MavLinkConnection> hilLink() const;
  std::shared_ptr<dadizuradu::MavLinkNode> sensorNode() const;
  std::shared_ptr<dadizuradu::MavLinkVehicle> vehicle() const;
  std::shared_ptr<dadizuradu::MavLinkVehicle> connectedVehicle() const;

  // ---- Simulation exchange ----
  void handleMavMessage(const std::shared_ptr<dadizuradu::MavLinkConnection>& connection,
                        const dadizuradu::MavLinkMessage& message);
  void handleHeartbeat(const dadizuradu::MavLinkMessage& message);
  void onActuatorControls();
  uint64_t simTimeMicros();
  uint64_t clockMicros() const;
  // Pauses the physics world after this step until PX4 answers or a second passes; returns the
  // pause's start (0 when none was armed).
  uint64_t armLockStepPause();
  // Ends our own timed pause, unless the runner's expiry or another pause came first.
  void liftLockStepPause(uint64_t start);
  void sendFromUpdate(dadizuradu::MavLinkMessageBase& message, int kind);
  void logSendFailureOnce(int kind, const std::exception& error);

  // ---- State and parameters ----
  void refreshVehicleState() const;
  dadizuradu::MavLinkVehicleState cachedState() const;
  void waitForHomeLocation(float timeout_sec);
  void waitForStableGround(float timeout_sec);
  void sendMavLinkParameters();
  float heightThrust(float z);
  static float yawValue(const YawTarget& yaw);

  // ---- Logs, proxies and telemetry ----
  void openMavLinkLogs();
  void closeMavLinkLogs();
  void telemetryLoop();
  void sendTelemetry(float period_sec);
  // A node on a new UDP connection to the remote, bridged both ways to the PX4 links.
  std::shared_ptr<dadizuradu::MavLinkNode> createProxy(const std::string& name,
                                                       const std::string& remote_ip,
                                                       int remote_port,
                                                       const std::string& local_ip);
  static bool probeProxy(dadizuradu::MavLinkNode& node);
  bool createLogViewerProxy();
  bool createGroundControlProxy();

  MavLinkConnectionSettings link_settings_;
  bool simulation_mode_ = true;
  std::shared_ptr<dadizuradu::MavLinkNode> log_viewer_node_;
  std::shared_ptr<dadizuradu::MavLinkNode> log_viewer_out_node_;
  std::shared_ptr<dadizuradu::MavLinkNode> ground_control_node_;
  std::shared_ptr<dadizuradu::MavLinkNode> sensor_node_;
  std::shared_ptr<dadizuradu::MavLinkConnection> hil_link_;
  std::shared_ptr<dadizuradu::MavLinkVehicle> vehicle_;
  // The calls PX4 has no counterpart for, each told once.
  NotImplementedLog not_implemented_;
  uint64_t last_actuator_time_usec_ = 0;  // under controls_mutex_

  std::mutex heartbeat_mutex_;
  std::mutex mode_change_mutex_;
  mutable std::mutex status_queue_mutex_;
  std::mutex telemetry_mutex_;

  std::atomic<bool> first_heartbeat_seen_{false};
  std::atomic<bool> hil_flag_sent_{false};
  std::atomic<bool> logs_open_{false};
  std::atomic<bool> controls_unit_range_{true};
  std::atomic<bool> vehicle_talking_{false};
  std::atomic<bool> reset_pending_{false};
  std::atomic<bool> home_reported_{false};
  std::atomic<bool> available_{false};
  std::atomic<bool> gps_locked_{false};
  std::atomic<bool> lock_step_active_{false};
  std::atomic<bool> lock_step_allowed_{false};
  std::atomic<bool> actuators_received_{false};
  std::atomic<bool> actuator_controls_seen_{false};

  std::deque<std::string> status_queue_;
  std::string init_error_;
  std::thread connect_thread_;
  std::mutex connect_thread_mutex_;
  std::atomic<bool> connecting_{false};
  std::atomic<bool> connected_{false};
  // Wakes the connect thread's waits on a disconnection or when PX4 starts talking.
  std::mutex connect_wait_mutex_;
  std::condition_variable connect_wait_;
  // Disconnections so far, their count when the running sequence started, and the count it
  // runs under: the sequence's own first disconnection does not stop it, any other one does.
  std::atomic<uint64_t> disconnects_{0};
  std::atomic<uint64_t> start_generation_{0};
  std::atomic<uint64_t> sequence_generation_{0};

  mutable std::mutex ground_mutex_;
  GroundVarianceRing ground_ring_;
  std::atomic<double> ground_variance_{1.0};
  double ground_variance_threshold_ = 0.1;

  // Simulation exchange timing; the last three are reported under telemetry_mutex_.
  std::atomic<uint64_t> last_update_us_{0};
  std::atomic<uint64_t> last_sensor_time_us_{0};
  std::atomic<uint64_t> step_time_us_{0};
  std::atomic<int32_t> last_system_time_ms_{-1};
  std::atomic<uint64_t> last_gps_time_{0};
  uint32_t update_count_ = 0;
  uint32_t sensor_count_ = 0;
  uint32_t lock_step_resets_ = 0;
  uint64_t update_time_sum_us_ = 0;
  uint32_t actuation_delay_sum_us_ = 0;
  // Kinds of update-time sends whose failure was already logged (bit per kind).
  std::atomic<uint32_t> send_failures_logged_{0};
  // The start of the timed pause this connector armed; 0 when none.
  std::atomic<uint64_t> own_pause_start_{0};
  // Messages handled from the hil link, for the silence watch.
  std::atomic<uint64_t> hil_messages_handled_{0};
  uint64_t hil_messages_polled_ = 0;  // game thread only

  std::thread telemetry_thread_;
  // Wakes the telemetry loop when its log closes.
  std::condition_variable telemetry_wake_;

  // Refreshed under the base's state_mutex_.
  mutable dadizuradu::MavLinkVehicleState cached_state_;
  mutable int cached_state_version_ = 0;

  std::atomic<bool> api_control_enabled_{false};
  // Used by the height commands under the base's state_mutex_.
  float last_height_target_ = 0;
  ThrustPid height_pid_;
  Stopwatch hil_watch_;
  Stopwatch gcs_watch_;

  // Both under telemetry_mutex_.
  std::shared_ptr<dadizuradu::MavLinkFileLog> message_log_;
  std::string message_log_path_;

  std::atomic<PhysicsWorldMembers*> world_{nullptr};
  MoveLimits move_limits_;
  // Guards the link, node and vehicle pointers, which the connect thread replaces while the
  // other threads read them.
  mutable std::mutex links_mutex_;
};

}  // namespace qalt
