#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Source/Vehicles/Multirotor/multirotor_pawn_events.h"
#include "Source/Vehicles/pawn_shape_sweep.h"
#include "Source/Vehicles/pawn_sim_adapter.h"
#include "corelib/control/multirotor_api_base.h"
#include "corelib/physics/contact_finder.h"
#include "corelib/physics/multirotor_airframe.h"
#include "corelib/physics/multirotor_physics_body.h"

namespace qalt {

// A multirotor vehicle: the pawn adapter plus the airframe the vehicle's type selects, its
// vehicle API and its physics body. The physics thread steps it (`update`, under the physics
// world's lock); the sim mode's tick copies the physics state out under the same lock
// (`updateRenderedState`) and then moves the pawn and spins its propellers outside it
// (`updateRendering`). Poses set through the API go to the physics body; the pawn follows.
class MultirotorPawnSimAdapter : public PawnSimAdapter, public ContactFinder {
 public:
  // `rotor_events` is the pawn's propeller signal (may be null); it outlives the adapter.
  MultirotorPawnSimAdapter(const PawnSimAdapterParams& params,
                           MultirotorPawnEvents::ActuatorSignal* rotor_events);
  ~MultirotorPawnSimAdapter() override;

  // Game thread. The base set-up, then airframe, vehicle API and body; the vehicle starts level
  // with its heading, resting on the ground below its spawn when there is ground (and the ground
  // lock holds it there from each reset). A type without a registered maker throws, naming the
  // type.
  void initialize() override;
  // Physics thread: the environment follows the body, then the body's rotors and drag faces.
  void update() override;
  // A simple-flight drone's step reads the shared scene and writes only its own state, so the
  // world steps such drones on several threads at once. An autopilot's lock-step pauses the
  // world itself, so those drones step alone, in order.
  bool stepsIndependently() const override;
  void writeReport(ReportWriter& writer) override;
  RigidBody* asRigidBody() override { return phys_body_.get(); }
  // Handed on to the vehicle API, now and whenever `initialize` makes a new one.
  void setStepGate(std::shared_ptr<StepGate> gate) override;
  // Game thread, under the physics world's lock: a copy of the body's state, no more.
  void updateRenderedState(float dt) override;
  void prefetchRenderedState(int depth) const override;
  void prefetchRendering(int stage) const override;
  // Game thread, outside the lock. After a copy of the body's state, the vehicle API gets its
  // rotor states, remote control and status lines. A failure is shown on screen and the frame
  // goes on.
  void updateRendering(float dt) override;
  // The sim mode drives both steps from its own tick: the pawn's tick has nothing to do here.
  void pawnTick(float dt) override;
  void setPose(const Pose3D& pose, bool ignore_collision) override;
  void setKinematics(const BodyKinematics& state, bool ignore_collision) override;
  VehicleApiBase* getVehicleApi() const override { return vehicle_api_.get(); }

  MultirotorApiBase* getMultirotorApi() const { return vehicle_api_.get(); }
  MultiRotorPhysicsBody* getPhysicsBody() const { return phys_body_.get(); }
  // A copy of the rotor records of the last copy of the body's state, which the frame hands the
  // pawn.
  std::vector<RotorActuatorInfo> getRotorActuatorInfo() const;

  // Physics thread, for the body's every step: the pawn's shape swept along the body's move
  // through the world as the game thread last published it. A contact is filed as the
  // vehicle's collision; its on-screen line follows with the next frame.
  bool findContact(const Pose3D& from, const Pose3D& to, CollisionInfo& info) override;

 protected:
  bool hearsPawnTicks() const override { return false; }
  void doReset() override;
  // Also keeps the hit for the physics body, whatever clients read and clear meanwhile.
  void onCollision(engine::AActor* other, const engine::FHitResult& hit) override;

 private:
  // Game thread: the drone's count of collisions on the board's line for them.
  static void showCollisionCount(uint32_t collisions);
  void writeBodyKinematics(const BodyKinematics& state, bool ignore_collision);
  // Moves the pawn, level at its heading, onto the ground below it; false when there is none.
  bool settleOnGround();
  // Game thread, the physics world's lock held (or the body not yet stepped). Unless forced,
  // only when the base's revision of them moved: they change rarely, and every frame of every
  // drone took the base's lock twice to copy the same.
  void copyContactSettings(bool force = true);

  MultirotorPawnEvents::ActuatorSignal* rotor_events_;
  std::unique_ptr<MultirotorAirframe> vehicle_params_;
  std::unique_ptr<MultirotorApiBase> vehicle_api_;
  std::unique_ptr<MultiRotorPhysicsBody> phys_body_;
  std::shared_ptr<StepGate> step_gate_;
  bool rests_on_ground_ = false;
  std::optional<PawnShapeSweep> shape_sweep_;
  // What the physics step sweeps with, copied from the base's state on the game thread under
  // the physics world's lock, which the step holds too: the step then needs not the base's lock,
  // which the game thread holds through whole moves of the pawn.
  std::optional<GlobalNedTransform> contact_frame_;
  bool contacts_stop_moves_ = false;
  uint64_t contact_settings_revision_copied_ = 0;
  std::atomic<bool> contact_to_show_{false};

  // Guards the state the game thread, RPC threads and the physics copy share.
  mutable std::mutex render_mutex_;
  // The frame's copies of the rotors, written by the copy of the body's state under the lock
  // and read by the game thread's frame outside it: kept, so that a frame of every drone
  // allocates no list for them. The body's outputs come in first, before the lock.
  std::vector<RotorPhysicsOutput> body_rotors_;
  std::vector<RotorActuatorInfo> frame_rotors_;
  RotorStates frame_rotor_states_;
  Pose3D last_phys_pose_;
  // The last hit as the body sees it: a client's clearing read of the collision must not make a
  // landing drone miss the ground it hit.
  CollisionInfo phys_collision_;
  bool pending_pose_collisions_ = false;
  bool pending_pose_status_ = false;
  uint32_t non_resting_collisions_ = 0;
  // Set by the copy of the body's state, taken by the next updateRendering.
  bool rendered_state_new_ = false;
  // Whether the frame's copy found the pose of the copy before, game thread only: a pawn set to
  // where it is moves nothing, and its move reads no collision record.
  bool pose_as_before_ = false;
};

}  // namespace qalt
