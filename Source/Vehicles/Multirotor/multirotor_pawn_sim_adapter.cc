#include "Source/Vehicles/Multirotor/multirotor_pawn_sim_adapter.h"

#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <optional>
#include <stdexcept>
#include <utility>

#include "Source/Vehicles/Multirotor/ground_rest.h"
#include "Source/Vehicles/Multirotor/multirotor_airframe_makers.h"
#include "Source/World/vonr_blueprint_lib.h"
#include "Source/log_messages.h"
#include "corelib/foundation/global_clock.h"
#include "corelib/foundation/settings/simulator_settings.h"
#include "engine/collision/eigen_conversions.h"
#include "engine/framework/actor.h"
#include "engine/framework/game_framework.h"
#include "engine/runtime/engine.h"

namespace qalt {

namespace {

Pose3D nanPose() {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  return Pose3D(Vec3f(nan, nan, nan), Quatf(nan, nan, nan, nan));
}

bool sameBits(const Pose3D& a, const Pose3D& b) {
  return std::memcmp(a.position.data(), b.position.data(), sizeof(float) * 3) == 0 &&
         std::memcmp(a.orientation.coeffs().data(), b.orientation.coeffs().data(),
                     sizeof(float) * 4) == 0;
}

bool hasNan(const Pose3D& pose) {
  return pose.position.hasNaN() || pose.orientation.coeffs().hasNaN();
}

// The heading kept, roll and pitch dropped.
Quatf yawOnly(const Quatf& q) {
  const float yaw =
      std::atan2(2 * (q.w() * q.z() + q.x() * q.y()), 1 - 2 * (q.y() * q.y() + q.z() * q.z()));
  return Quatf(Eigen::AngleAxisf(yaw, Vec3f::UnitZ()));
}

// A contact with a surface that faces up (within 45 degrees), met at no more than a landing's
// speed along its normal (NED; the normal points away from the surface).
bool isTouchDown(const Vec3f& normal, const Vec3f& velocity) {
  constexpr float kFacesUp = -0.7071f;
  constexpr float kTouchDownSpeed = 1.0f;  // m/s
  return normal.z() <= kFacesUp && -velocity.dot(normal) <= kTouchDownSpeed;
}

// Whether the physics engine holds a landed body still, as the settings choose it.
bool groundLockHolds() {
  const SimulatorSettings& settings = getSettings();
  return settings.physics_engine_name == "FastPhysicsEngine" && settings.fast_physics_ground_lock;
}

}  // namespace

MultirotorPawnSimAdapter::MultirotorPawnSimAdapter(
    const PawnSimAdapterParams& params, MultirotorPawnEvents::ActuatorSignal* rotor_events)
    : PawnSimAdapter(params), rotor_events_(rotor_events), last_phys_pose_(nanPose()) {}

// The body refers to the API and the airframe: it goes first. The base's tracer outlives the
// airframe's sensors.
MultirotorPawnSimAdapter::~MultirotorPawnSimAdapter() {
  phys_body_.reset();
  vehicle_api_.reset();
  vehicle_params_.reset();
}

void MultirotorPawnSimAdapter::initialize() {
  // The start the base records is where the drone rests.
  rests_on_ground_ = settleOnGround();
  PawnSimAdapter::initialize();
  phys_body_.reset();
  vehicle_api_.reset();
  // The old sensors trace through the old tracer: they go before it is replaced.
  vehicle_params_.reset();
  std::shared_ptr<const SensorFactory> sensors = makeTracedSensors();
  vehicle_params_ =
      makeMultirotorVehicleConfig(multirotorAirframeMakers(), getVehicleSetting(), sensors);
  std::unique_ptr<VehicleActuationApi> api = vehicle_params_->makeVehicleApi();
  auto* multirotor_api = dynamic_cast<MultirotorApiBase*>(api.get());
  if (multirotor_api == nullptr)
    throw std::logic_error("The airframe of vehicle \"" + getVehicleName() +
                           "\" made no multirotor API");
  api.release();
  vehicle_api_.reset(multirotor_api);
  vehicle_api_->setStepGate(step_gate_);
  phys_body_ = std::make_unique<MultiRotorPhysicsBody>(vehicle_params_.get(), vehicle_api_.get(),
                                                       getKinematics(), getEnvironment());
  shape_sweep_.reset();
  if (getPawn() != nullptr)
    shape_sweep_ = PawnShapeSweep::ofPawn(*getPawn());
  copyContactSettings();
  phys_body_->setContactFinder(this);
  phys_body_->setStepsIndependently(stepsIndependently());
  {
    std::lock_guard<std::mutex> lock(render_mutex_);
    frame_rotors_.assign(phys_body_->getRotorCount(), RotorActuatorInfo());
    frame_rotor_states_ = RotorStates();
    frame_rotor_states_.rotors.assign(phys_body_->getRotorCount(), RotorOutput());
    last_phys_pose_ = nanPose();
    pending_pose_collisions_ = pending_pose_status_ = false;
  }
  vehicle_api_->setSimulatedGroundTruth(getKinematics(), getEnvironment());
  Pose3D start = getPose();
  start.orientation = yawOnly(start.orientation);
  setPose(start, false);
}

bool MultirotorPawnSimAdapter::settleOnGround() {
  engine::APawn* pawn = getPawn();
  // Without collisions nothing would stop its fall.
  if (pawn == nullptr || pawn->GetRootComponent() == nullptr ||
      !getVehicleSetting().enable_collisions)
    return false;
  const engine::FQuat level = engine::FRotator(0, pawn->GetActorRotation().Yaw, 0).Quaternion();
  const std::optional<engine::FVector> rest = findGroundRest(*pawn, level);
  if (!rest)
    return false;
  pawn->SetActorLocationAndRotation(*rest, level, false, nullptr,
                                    engine::ETeleportType::TeleportPhysics);
  return true;
}

void MultirotorPawnSimAdapter::copyContactSettings(bool force) {
  // Read before the copy: a change during it moves the revision again for the next frame.
  const uint64_t revision = contactSettingsRevision();
  if (!force && contact_frame_ && revision == contact_settings_revision_copied_)
    return;
  contact_settings_revision_copied_ = revision;
  contact_frame_ = nedTransformNow();
  contacts_stop_moves_ = movesStopAtCollisions();
}

void MultirotorPawnSimAdapter::setStepGate(std::shared_ptr<StepGate> gate) {
  step_gate_ = std::move(gate);
  if (vehicle_api_)
    vehicle_api_->setStepGate(step_gate_);
}

void MultirotorPawnSimAdapter::update() {
  PawnSimAdapter::update();
  if (phys_body_)
    phys_body_->update();
}

bool MultirotorPawnSimAdapter::stepsIndependently() const {
  return getVehicleSetting().vehicle_type == kVehicleTypeSimpleFlight;
}

void MultirotorPawnSimAdapter::writeReport(ReportWriter& writer) {
  PawnSimAdapter::writeReport(writer);
  if (phys_body_)
    phys_body_->writeReport(writer);
}

void MultirotorPawnSimAdapter::doReset() {
  PawnSimAdapter::doReset();
  copyContactSettings();
  if (vehicle_api_)
    vehicle_api_->reset();
  if (phys_body_) {
    phys_body_->reset();
    // Resting where it starts, held as a landed body is: no fall to the ground first.
    if (rests_on_ground_ && groundLockHolds()) {
      std::lock_guard<std::mutex> body_lock(phys_body_->getMutex());
      phys_body_->setGrounded(true);
    }
  }
  std::lock_guard<std::mutex> lock(render_mutex_);
  rendered_state_new_ = false;
  phys_collision_ = CollisionInfo();
}

void MultirotorPawnSimAdapter::onCollision(engine::AActor* other, const engine::FHitResult& hit) {
  PawnSimAdapter::onCollision(other, hit);
  const CollisionInfo info = getCollisionInfo();
  std::lock_guard<std::mutex> lock(render_mutex_);
  phys_collision_ = info;
}

void MultirotorPawnSimAdapter::prefetchRenderedState(int depth) const {
  prefetchKinematics(depth);
  if (depth == 0) {
    __builtin_prefetch(&phys_body_);
    __builtin_prefetch(&contact_frame_);
    __builtin_prefetch(&render_mutex_);
    __builtin_prefetch(&frame_rotor_states_);
    __builtin_prefetch(&phys_collision_);
    __builtin_prefetch(&rendered_state_new_);
  } else if (phys_body_ && depth == 1) {
    phys_body_->prefetchRotorOutputs(false);
    __builtin_prefetch(&phys_body_->getCollisionInfo());
    __builtin_prefetch(&phys_body_->getCollisionTally());
    __builtin_prefetch(body_rotors_.data());
    __builtin_prefetch(frame_rotors_.data());
    __builtin_prefetch(frame_rotor_states_.rotors.data());
  } else if (phys_body_ && depth == 2) {
    phys_body_->prefetchRotorOutputs(true);
  }
}

void MultirotorPawnSimAdapter::prefetchRendering(int stage) const {
  // Beside the pawn's move: the vehicle API's lines the frame's calls read, and the rotor
  // signal's handlers, a step of each chain a stage.
  if (stage == 0) {
    __builtin_prefetch(&render_mutex_);
    __builtin_prefetch(&last_phys_pose_);
    __builtin_prefetch(&vehicle_api_);
    __builtin_prefetch(&rotor_events_);
  } else if (stage == 1) {
    __builtin_prefetch(vehicle_api_.get());
    __builtin_prefetch(rotor_events_);
  } else if (stage == 2) {
    if (vehicle_api_)
      vehicle_api_->prefetchFrame(0);
    if (rotor_events_ != nullptr)
      rotor_events_->prefetchHandlers();
  } else if (vehicle_api_) {
    vehicle_api_->prefetchFrame(1);
  }
  // The last stage asks for the pawn's collision record, which only a move that changes the
  // pawn's place reads.
  if (stage == kLastRenderingPrefetchStage && pose_as_before_)
    return;
  PawnSimAdapter::prefetchRendering(stage);
}

void MultirotorPawnSimAdapter::updateRenderedState(float) {
  if (!phys_body_)
    return;
  copyContactSettings(false);
  // The body's holder is the base's: read without the body's line that points at it.
  const BodyKinematics kinematics = getKinematics()->getState();
  phys_body_->getRotorOutputs(body_rotors_);
  {
    std::lock_guard<std::mutex> lock(render_mutex_);
    // The body may have met something itself since the pawn's last hit: that hit is old news.
    if (phys_collision_.time_stamp > phys_body_->getCollisionInfo().time_stamp)
      phys_body_->setCollisionInfo(phys_collision_);
    const Pose3D pose(kinematics.position, kinematics.orientation);
    pose_as_before_ = sameBits(pose, last_phys_pose_);
    last_phys_pose_ = pose;
    non_resting_collisions_ = phys_body_->getCollisionTally().collision_with_speed_count;
    const size_t count = body_rotors_.size();
    frame_rotors_.resize(count);
    frame_rotor_states_.rotors.resize(count);
    for (size_t i = 0; i < count; ++i) {
      const RotorPhysicsOutput& output = body_rotors_[i];
      frame_rotor_states_.rotors[i] =
          RotorOutput{output.speed, output.thrust, output.torque_scaler};
      frame_rotors_[i] = RotorActuatorInfo{output.speed, output.turning_direction, output.thrust,
                                           output.control_signal_filtered};
    }
    frame_rotor_states_.timestamp = getGlobalClock()->nowNanos();
    // The rotor states, the remote control and the status lines go to the vehicle API after
    // the lock, each under its own lock: the steps wait only for the copy of the body's state.
    rendered_state_new_ = true;
  }
}

void MultirotorPawnSimAdapter::updateRendering(float) {
  try {
    Pose3D pose;
    bool ignore_collision = false;
    std::vector<std::string> messages;
    uint32_t collisions = 0;
    bool states_new = false;
    {
      std::lock_guard<std::mutex> lock(render_mutex_);
      pose = last_phys_pose_;
      if (pending_pose_status_)
        ignore_collision = pending_pose_collisions_;
      if (!hasNan(pose))
        pending_pose_status_ = false;
      // The rotors' frame copies were made by the copy of the body's state, on this thread.
      states_new = rendered_state_new_;
      rendered_state_new_ = false;
      collisions = non_resting_collisions_;
    }
    // Only after a frame's copy of the body's state, as that copy would have done it.
    if (states_new && vehicle_api_) {
      vehicle_api_->drainStatusMessages(messages);
      if (getRemoteControlID() >= 0)
        writeRemoteControl(*vehicle_api_);
      vehicle_api_->setRotorStates(frame_rotor_states_);
    }
    if (!hasNan(pose))
      movePawn(pose, ignore_collision);
    if (contact_to_show_.exchange(false))
      showCollision(getCollisionInfo());
    showCollisionCount(collisions);
    // A connector that logs its lines has put them on the console already.
    const bool logged = vehicle_api_ && vehicle_api_->logsStatusMessages();
    for (const std::string& message : messages) {
      if (logged)
        showLoggedMessageText(message, "", LogDebugLevel::Success, 30);
      else
        UVonrBlueprintLib::LogMessage(message, "", LogDebugLevel::Success, 30);
    }
    if (vehicle_api_)
      vehicle_api_->pollTelemetry();
    if (rotor_events_ != nullptr)
      rotor_events_->emit(frame_rotors_);
  } catch (const std::exception& error) {
    UVonrBlueprintLib::LogMessage(error.what(), "", LogDebugLevel::Failure, 30);
  }
}

void MultirotorPawnSimAdapter::showCollisionCount(uint32_t collisions) {
  // Every drone's count goes to one line of the board, which ends the frame with the last one.
  // A count the line was given this frame already, by this drone or another, would leave it as
  // it is: at 500 drones most frames give every drone's the same.
  struct Shown {
    uint64_t frame = ~uint64_t{0};
    uint32_t count = 0;
  };
  static Shown shown;  // game thread
  const uint64_t frame = engine::UEngine::GetFrameCounter();
  if (shown.frame == frame && shown.count == collisions)
    return;
  UVonrBlueprintLib::LogMessage("Collision Count:", std::to_string(collisions),
                                LogDebugLevel::Informational, 60);
  shown = Shown{frame, collisions};
}

void MultirotorPawnSimAdapter::pawnTick(float) {}

void MultirotorPawnSimAdapter::writeBodyKinematics(const BodyKinematics& state,
                                                   bool ignore_collision) {
  {
    std::lock_guard<std::mutex> body_lock(phys_body_->getMutex());
    phys_body_->getKinematicsHolder().setState(state);
    phys_body_->setGrounded(false);
  }
  std::lock_guard<std::mutex> lock(render_mutex_);
  pending_pose_collisions_ = ignore_collision;
  pending_pose_status_ = true;
}

void MultirotorPawnSimAdapter::setPose(const Pose3D& pose, bool ignore_collision) {
  if (!phys_body_)
    return PawnSimAdapter::setPose(pose, ignore_collision);
  BodyKinematics state = phys_body_->getKinematics();
  state.position = pose.position;
  state.orientation = pose.orientation;
  writeBodyKinematics(state, ignore_collision);
}

void MultirotorPawnSimAdapter::setKinematics(const BodyKinematics& state, bool ignore_collision) {
  if (!phys_body_)
    return PawnSimAdapter::setKinematics(state, ignore_collision);
  writeBodyKinematics(state, ignore_collision);
}

bool MultirotorPawnSimAdapter::findContact(const Pose3D& from, const Pose3D& to,
                                           CollisionInfo& info) {
  if (!shape_sweep_ || !contact_frame_ || !contacts_stop_moves_ || from.position == to.position)
    return false;
  const GlobalNedTransform& ned = *contact_frame_;
  engine::collision::HitResult hit;
  if (!shape_sweep_->sweep(ned.fromLocalNed(from.position), ned.fromLocalNed(to.position),
                           GlobalNedTransform::convertOrientation(to.orientation), hit))
    return false;
  // As the pawn's hits are recorded, with the stop of the sweep for where the body was.
  info.has_collided = true;
  info.normal =
      Vec3f(static_cast<float>(hit.impact_normal.x()), static_cast<float>(hit.impact_normal.y()),
            -static_cast<float>(hit.impact_normal.z()));
  info.impact_point = ned.toLocalNed(engine::collision::ToFVector(hit.impact_point));
  info.position = ned.toLocalNed(engine::collision::ToFVector(hit.location));
  info.penetration_depth = ned.unitsToMeters(static_cast<float>(hit.penetration_depth));
  info.time_stamp = globalClockNow();
  info.object_name = hit.actor_name.empty() ? "(null)" : hit.actor_name;
  info.object_id = hit.stencil;
  info = recordCollision(info);
  // Every contact is recorded; a touch-down or a rest on the ground is no collision to tell.
  if (!isTouchDown(info.normal, phys_body_->getKinematics().linear_velocity))
    contact_to_show_ = true;
  return true;
}

std::vector<RotorActuatorInfo> MultirotorPawnSimAdapter::getRotorActuatorInfo() const {
  std::lock_guard<std::mutex> lock(render_mutex_);
  return frame_rotors_;
}

}  // namespace qalt
