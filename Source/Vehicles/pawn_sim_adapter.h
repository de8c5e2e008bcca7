#pragma once

#include <atomic>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Source/Camera/scene_image_capture.h"
#include "Source/Input/joystick_reader.h"
#include "Source/Vehicles/pawn_sim_adapter_params.h"
#include "Source/Vehicles/pawn_sim_state.h"
#include "Source/global_ned_transform.h"
#include "corelib/api/vehicle_sim_interface.h"
#include "corelib/foundation/published_copy.h"
#include "corelib/foundation/settings/vehicle_settings.h"
#include "corelib/sensors/traced_sensor_builder.h"
#include "corelib/sensors/world_tracer.h"
#include "engine/core/delegate.h"

namespace engine {
class APawn;
class UPrimitiveComponent;
class UWorld;
struct FHitResult;
}  // namespace engine

namespace qalt {

// Joins one vehicle pawn to the core library: its pose in the vehicle's local NED frame, the
// ground truth computed from the pawn every frame, its hits, its trace line, cameras, remote
// control and recording line. Used as it is for computer-vision vehicles; the multirotor and
// car adapters derive from it.
//
// Threads: initialise, ticks, hits and the pawn moves run on the game thread; RPC workers call
// the readers and setters directly. Engine work they need (the pose, moves, line of sight) is
// dispatched to the game thread and waited for; the state they share with the game thread
// (collisions, trace settings, remote control, ground truth) is copied whole under the
// adapter's lock.
class PawnSimAdapter : public VehicleSimInterface {
 public:
  explicit PawnSimAdapter(const PawnSimAdapterParams& params);
  PawnSimAdapter(const PawnSimAdapterParams& params, std::unique_ptr<JoystickReader> joystick);
  ~PawnSimAdapter() override;
  PawnSimAdapter(const PawnSimAdapter&) = delete;
  PawnSimAdapter& operator=(const PawnSimAdapter&) = delete;

  // The environment follows the kinematics' position.
  void update() override;
  void writeReport(ReportWriter& writer) override;
  // Ground truth from the pawn: pose, velocity, and rates and accelerations from the change.
  void updateRenderedState(float dt) override;
  // Game thread: asks for what `updateRenderedState` reads, ahead of it, where a frame copies
  // many vehicles' states in turn and each read would wait for memory. `depth` 0 asks for the
  // adapter's own lines, 1 for those they point at, 2 for those beyond; each a call or more
  // after the one before, so that what it follows has come. Nothing by default.
  virtual void prefetchRenderedState(int depth) const { (void)depth; }
  // Game thread: the same for `updateRendering`, whose move of the pawn waits for memory at
  // each step of its chain of pointers. `stage` 0 asks for the adapter's own lines, 1 to 3 for
  // the pawn's move's, a step of its chain each (AActor::PrefetchMove).
  virtual void prefetchRendering(int stage) const;
  static constexpr int kLastRenderingPrefetchStage = 3;
  // The images of the vehicle's cameras.
  ImageCaptureBase* getImageCapture() override { return image_capture_.get(); }

  // Game thread. Ground truth at the pawn's pose, its start and bounds, the settings' flags,
  // the cameras (the pawn's and those the vehicle's settings ask for), and the subscriptions to
  // the pawn's events and the world's origin moves. May run again; it replaces what it made.
  void initialize() override;
  bool testLineOfSightToPoint(const GeoPoint& point) const override;
  Pose3D getPose() const override;
  // Sweeps the pawn to the pose, or teleports it when asked or when the state allows.
  void setPose(const Pose3D& pose, bool ignore_collision) override;
  BodyKinematics getGroundTruthKinematics() const override;
  // Overwrites the ground truth only; the next frame's pose from the pawn replaces it.
  void setKinematics(const BodyKinematics& state, bool ignore_collision) override;
  LocalEnvironment getGroundTruthEnvironment() const override;
  CollisionInfo getCollisionInfo() const override;
  CollisionInfo getCollisionInfoAndReset() override;
  // The vehicle settings' remote control, as they were at the start or the last initialise.
  int getRemoteControlID() const override { return remote_control_id_.load(); }
  RCData getRCData() const override;
  // Game thread. Writes the remote control's reading to `api`, but not a reading of no device
  // the same as the one this adapter wrote last while `api` counts no write since: a vehicle
  // without its device would write the same invalid reading every frame.
  void writeRemoteControl(VehicleApiBase& api);
  std::string getVehicleName() const override { return params_.vehicle_name; }
  std::string getRecordFileLine(bool is_header_line) const override;
  // Game thread. Off removes every persistent debug line of the world.
  void toggleTrace() override;
  void setTraceLine(const std::vector<float>& color_rgba, float thickness) override;
  // The pawn's tick: update, then both rendering steps with the same delta.
  void pawnTick(float dt) override;
  VehicleApiBase* getVehicleApi() const override { return nullptr; }

  // Game thread. Flips passthrough and says so on screen.
  void togglePassthrough();

  // The camera of exactly that name, or null.
  APIPCamera* getCamera(const std::string& name) const { return cameras_.findOrNull(name); }
  const NamedObjectMap<APIPCamera>& getCameras() const { return cameras_; }
  // Game thread.
  const GlobalNedTransform& getNedTransform() const { return ned_transform_; }
  // The vehicle's settings entry, else the "SimpleFlight" entry, else a default record.
  const VehicleSettings& getVehicleSetting() const;
  engine::APawn* getPawn() const { return params_.pawn; }
  const PawnSimAdapterParams& getParams() const { return params_; }
  GeoPoint getHomeGeoPoint() const;
  // A copy of the current state.
  PawnSimState getState() const;

 protected:
  // The current state back to the initial one, remote control cleared, the pawn teleported to
  // its start, the ground truth reset. Game thread.
  void doReset() override;

  // The game-thread body of `setPose`, for adapters that move the pawn from their own state.
  // The move runs without the adapter's lock.
  void movePawn(const Pose3D& pose, bool ignore_collision);
  // Records an engine hit of the pawn. Game thread.
  virtual void onCollision(engine::AActor* other, const engine::FHitResult& hit);
  // Any thread. Files a hit found off the game thread as the vehicle's collision, counted as
  // the next one; the filed record.
  CollisionInfo recordCollision(CollisionInfo info);
  // The on-screen line of a recorded collision. Game thread.
  void showCollision(const CollisionInfo& info) const;
  // Any thread. Whether moves of the vehicle stop at what they meet: collisions on and no
  // passing through after a hit.
  bool movesStopAtCollisions() const;
  // Any thread: a copy of the vehicle's NED frame, which moves with the world origin.
  GlobalNedTransform nedTransformNow() const;
  // Any thread. Moves on after each change of what the two above give: a reader that copies
  // them reads this first and copies again only when it moved.
  uint64_t contactSettingsRevision() const { return contact_settings_revision_.load(); }
  // Whether the pawn's tick runs `pawnTick`. An adapter whose frame the sim mode drives and
  // whose `pawnTick` does nothing says no: every pawn's frame would call it through its signal.
  virtual bool hearsPawnTicks() const { return true; }

  // Force feedback on the remote control's device; nothing without one. Game thread.
  void setJoystickForces(float centering, float rumble);

  Kinematics* getKinematics() const { return kinematics_.get(); }
  // The base's part of `prefetchRenderedState` for an adapter that copies the kinematics
  // holder's state: at depth 0 where the holder is and the contact settings' revision, at 1
  // the holder.
  void prefetchKinematics(int depth) const;
  EnvironmentModel* getEnvironment() const { return environment_.get(); }

  // Game thread. A new tracer of the pawn's world, replacing the old one, and the builder of
  // sensors that trace through it past the pawn, in the vehicle's NED frame. The sensors built
  // before must be gone: they trace through the old tracer. The tracer lives until the next
  // call or the adapter's end, after the derived adapter's sensors. Throws std::logic_error
  // when the pawn is in no world.
  std::shared_ptr<TracedSensorBuilder> makeTracedSensors();

 private:
  // Under mutex_.
  void publishCollision() { collision_.set(state_.collision_info); }
  Pose3D readPawnPose() const;
  void updateKinematics(float dt);
  void setUpCamerasFromSettings();
  void subscribeToPawnEvents();
  void unsubscribeFromPawnEvents();
  // Positions kept in engine units move with everything else when the world origin moves.
  void followWorldOrigin();
  void onWorldOriginShifted(const engine::FVector& offset);

  PawnSimAdapterParams params_;
  NamedObjectMap<APIPCamera> cameras_;
  std::unique_ptr<SceneImageCapture> image_capture_;
  GlobalNedTransform ned_transform_;
  std::unique_ptr<JoystickReader> joystick_;
  // The world traces of the vehicle's distance sensors and lidars.
  std::unique_ptr<WorldTracer> tracer_;

  // Guards everything below but the kinematics and environment holders, which `initialize` makes
  // and which guard their own state. Held briefly, never through a move of the pawn: the physics
  // step files contacts under it. Recursive: the pawn moved under it (a reset's teleport) may
  // report a hit, which records the collision under it, on the same thread.
  mutable std::recursive_mutex mutex_;
  PawnSimState state_;
  PawnSimState initial_state_;
  // state_'s collision record as getCollisionInfo copies it, for the clients that read it on
  // every state query: set under mutex_ whenever the record changes (publishCollision).
  PublishedCopy<CollisionInfo> collision_{CollisionInfo(), [](const CollisionInfo& info) {
                                            return info.object_name.size();
                                          }};
  GeoPoint home_geo_point_;
  // Read twice a frame by every vehicle: looked up in the settings once.
  std::atomic<int> remote_control_id_{-1};
  // Moved on under mutex_ after the state's collision switches or the NED frame change.
  std::atomic<uint64_t> contact_settings_revision_{0};
  mutable RCData rc_data_;
  // writeRemoteControl's last invalid reading, and the API's write count just after it.
  RCData rc_written_;
  std::optional<uint64_t> rc_written_count_;
  mutable JoystickState joystick_state_;
  // The index joystick_state_ was last read from, or none.
  mutable int read_index_ = std::numeric_limits<int>::min();
  std::unique_ptr<Kinematics> kinematics_;
  std::unique_ptr<EnvironmentModel> environment_;

  int collision_connection_ = 0;
  int tick_connection_ = 0;
  engine::UWorld* origin_world_ = nullptr;
  engine::FDelegateHandle origin_handle_;
};

}  // namespace qalt
