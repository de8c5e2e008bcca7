/*
 * Keeps one pawn and the core library's view of it in step: pose, ground truth, hits, cameras and
 * remote control. Nothing is live until `initialize` has built the starting state, made the
 * ground-truth holders and subscribed to the pawn's events and the world's origin. After that a
 * tick turns the pawn's pose into kinematics, and an engine hit becomes a collision record.
 * Requests for the pose, a move or a line of sight are handed to the game thread, while shared
 * state is copied under `mutex_`. Changes to the collision record are published apart, and a
 * revision counter tells holders of copied contact settings when to copy again.
 */
#include "Source/Vehicles/pawn_sim_adapter.h"

#include <bitset>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "Source/Camera/pip_camera_spawn.h"
#include "Source/Vehicles/pawn_collision_record.h"
#include "Source/Vehicles/pawn_events.h"
#include "Source/Vehicles/scene_world_tracer.h"
#include "Source/Vehicles/traced_sensor_factory.h"
#include "Source/Vehicles/vehicle_pose_setter.h"
#include "Source/World/line_of_sight.h"
#include "Source/game_thread_dispatch.h"
#include "Source/log_messages.h"
#include "Source/ned_helpers.h"
#include "corelib/control/vehicle_api_base.h"
#include "corelib/foundation/geodesy.h"
#include "corelib/foundation/settings/simulator_settings.h"
#include "corelib/foundation/string_utils.h"
#include "corelib/physics/report_writer.h"
#include "engine/core/color.h"
#include "engine/core/prefetch.h"
#include "engine/framework/debug_draw.h"
#include "engine/framework/game_framework.h"
#include "engine/framework/world.h"
#include "engine/framework/world_scene.h"

namespace qalt {

namespace {

// Without a shared transform the vehicle gets a frame built on a default engine transform, still
// tied to its own pawn.
GlobalNedTransform vehicleTransform(const PawnSimAdapterParams& params) {
  if (params.global_transform != nullptr)
    return GlobalNedTransform(*params.global_transform, params.pawn);
  return GlobalNedTransform(engine::FTransform(), params.pawn, 100);
}

// NaN marks a coordinate left unset in the settings. Left in place it would survive the scaling
// and the sign flip and end up in a camera's transform.
float numberOrZero(float value) {
  return std::isnan(value) ? 0.0f : value;
}

// Floats are compared exactly, so a NaN in either reading makes them differ. The caller then
// simply writes the reading again.
bool sameReading(const RCData& a, const RCData& b) {
  return a.timestamp == b.timestamp && a.pitch == b.pitch && a.roll == b.roll &&
         a.throttle == b.throttle && a.yaw == b.yaw && a.left_z == b.left_z &&
         a.right_z == b.right_z && a.switches == b.switches && a.vendor_id == b.vendor_id &&
         a.is_initialized == b.is_initialized && a.is_valid == b.is_valid;
}

}  // namespace

PawnSimAdapter::PawnSimAdapter(const PawnSimAdapterParams& params)
    : PawnSimAdapter(params, makeJoystickReader()) {}

// `getVehicleSetting` runs here while members are still being built. It reads `params_`, so
// `params_` must stay declared ahead of `remote_control_id_`; likewise `cameras_` must stay ahead
// of `image_capture_`, which is built from it.
PawnSimAdapter::PawnSimAdapter(const PawnSimAdapterParams& params,
                               std::unique_ptr<JoystickReader> joystick)
    : params_(params),
      image_capture_(std::make_unique<SceneImageCapture>(cameras_)),
      ned_transform_(vehicleTransform(params)),
      joystick_(std::move(joystick)),
      remote_control_id_(getVehicleSetting().rc.remote_control_id) {}

PawnSimAdapter::~PawnSimAdapter() {
  // The pawn's signals and the world's delegate hold lambdas that capture `this`, so they must be
  // cut before the members go.
  unsubscribeFromPawnEvents();
  if (origin_world_ != nullptr)
    origin_world_->OnWorldOriginShifted.Remove(origin_handle_);
}

void PawnSimAdapter::update() {
  VehicleSimInterface::update();
  // Without the adapter's lock, which the game thread's moves take every frame: the holders are
  // made by `initialize` before the vehicle steps, and each guards its own state.
  if (kinematics_ == nullptr || environment_ == nullptr)
    return;
  environment_->moveTo(kinematics_->getState().position);
}

void PawnSimAdapter::writeReport(ReportWriter& writer) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (kinematics_ != nullptr)
    kinematics_->writeReport(writer);
  if (environment_ != nullptr)
    environment_->writeReport(writer);
  const engine::FVector location =
      params_.pawn != nullptr ? params_.pawn->GetActorLocation() : engine::FVector();
  // This is the raw engine location, in engine units with Z up, unlike the NED values the holders
  // above write.
  writer.writeValue("unreal pos", Vec3f(location.X, location.Y, location.Z));
}

// Depth 1 follows the pointer whose line depth 0 asked for, so calling it too early waits for the
// memory it was meant to hide. Other depths do nothing.
void PawnSimAdapter::prefetchKinematics(int depth) const {
  if (depth == 0) {
    __builtin_prefetch(&kinematics_);
    __builtin_prefetch(&contact_settings_revision_);
  } else if (depth == 1 && kinematics_) {
    engine::PrefetchLines(kinematics_.get(), sizeof(Kinematics));
  }
}

void PawnSimAdapter::prefetchRendering(int stage) const {
  if (stage == 0) {
    __builtin_prefetch(&params_.pawn);
    __builtin_prefetch(&mutex_);
    __builtin_prefetch(&ned_transform_);
    // Asks for as many bytes as the `PawnMoveState` that `movePawn` copies out of `state_`, not
    // for the whole state.
    engine::PrefetchLines(&state_, sizeof(PawnMoveState));
  } else if (params_.pawn != nullptr) {
    // The pawn counts its own steps from 0, so stages 1, 2 and 3 here become its steps 0, 1 and 2.
    params_.pawn->PrefetchMove(stage - 1);
  }
}

void PawnSimAdapter::updateRenderedState(float dt) {
  updateKinematics(dt);
}

// Pose and linear velocity are read from the pawn, while angular velocity and both accelerations
// come from the change since the last stored state. The pawn is read before the lock is taken, to
// hold the lock only for the arithmetic and the store.
void PawnSimAdapter::updateKinematics(float dt) {
  const Pose3D pose = readPawnPose();
  const engine::FVector velocity =
      params_.pawn != nullptr ? params_.pawn->GetVelocity() : engine::FVector();
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (kinematics_ == nullptr)
    return;
  const BodyKinematics previous = kinematics_->getState();
  // Starting from the previous state means that whatever is not recomputed below keeps its last
  // value.
  BodyKinematics next = previous;
  next.position = pose.position;
  next.orientation = pose.orientation;
  next.linear_velocity = ned_transform_.toRelativeNed(velocity);
  next.angular_velocity =
      angularVelocityFromOrientations(previous.orientation, next.orientation, dt);
  // A zero step would divide by zero, so the accelerations then stay as they were. Otherwise a
  // velocity going from 2 to 3 over a `dt` of 0.5 gives an acceleration of 2.
  if (dt > 0) {
    next.linear_acceleration = (next.linear_velocity - previous.linear_velocity) / dt;
    next.angular_acceleration = (next.angular_velocity - previous.angular_velocity) / dt;
  }
  kinematics_->setState(next);
  kinematics_->update();
}

// Fills local records first and installs them together under the lock, so another thread sees
// either the old state or the whole new one. Cameras and subscriptions follow once the state is in
// place, since a hit may be recorded as soon as the pawn's signal is connected.
void PawnSimAdapter::initialize() {
  engine::APawn* pawn = params_.pawn;
  const Pose3D pose = readPawnPose();
  BodyKinematics initial_kinematics;
  initial_kinematics.position = pose.position;
  initial_kinematics.orientation = pose.orientation;
  PawnSimState initial;
  const engine::FVector location = pawn != nullptr ? pawn->GetActorLocation() : engine::FVector();
  // The start relative to the global origin, not the vehicle's own ground point.
  const engine::FVector global_origin = ned_transform_.getGlobalTransform().Translation;
  // Engine units become metres and Z changes sign, as NED counts down. With a scale of 100 and the
  // global origin at zero, a location of (1000, 200, 300) gives a start of (10, 2, -3).
  const float s = ned_transform_.getWorldToMetersScale();
  const Vec3f start_ned((location.X - global_origin.X) / s, (location.Y - global_origin.Y) / s,
                        -(location.Z - global_origin.Z) / s);
  const GeoPoint home = nedToGeoPoint(start_ned, getSettings().origin_geopoint);

  LocalEnvironment initial_environment;
  initial_environment.position = pose.position;
  // The environment places NED positions about the geo point of the vehicle's NED origin, which
  // lies below the start by half the vehicle's bounds; the home point is the start's own (where
  // the vehicle stands now, a drone having settled on the ground), so the origin's is the home
  // point moved back by the start's NED position.
  initial_environment.geo_point = nedToGeoPoint(-pose.position, home);

  if (pawn != nullptr)
    pawn->GetActorBounds(true, initial.mesh_origin, initial.mesh_bounds);
  // The Z bound is half the height, so taking it from the location gives the point under the pawn.
  // A location at Z 150 with a bound of 50 puts the transformation offset at Z 100.
  initial.ground_offset = engine::FVector(0, 0, initial.mesh_bounds.Z);
  initial.transformation_offset = location - initial.ground_offset;
  initial.start_location = location;
  initial.current_position = location;
  initial.last_debug_position = location;
  initial.start_rotation = pawn != nullptr ? pawn->GetActorRotation() : engine::FRotator();

  const VehicleSettings& vehicle = getVehicleSetting();
  remote_control_id_ = vehicle.rc.remote_control_id;
  initial.tracing_enabled = vehicle.enable_trace;
  initial.collisions_enabled = vehicle.enable_collisions;
  initial.passthrough_enabled = vehicle.enable_collision_passthrough;
  initial.collision_info = CollisionInfo();
  initial.was_last_move_teleport = false;
  // Asked last, because the answer is the state's own and the record must already hold the
  // collision and passthrough switches from the settings.
  initial.was_last_move_teleport = initial.canTeleportWhileMove();

  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    kinematics_ = std::make_unique<Kinematics>(initial_kinematics);
    environment_ = std::make_unique<EnvironmentModel>(initial_environment);
    // When this runs again, the trace colour and thickness chosen through `setTraceLine` carry
    // over. They are read under the lock because that setter may run on another thread.
    const engine::FColor color = state_.trace_color;
    const float thickness = state_.trace_thickness;
    initial.trace_color = color;
    initial.trace_thickness = thickness;
    // `doReset` copies this record back, so it must be complete by now. Afterwards only an origin
    // shift changes it.
    initial_state_ = initial;
    state_ = initial;
    ++contact_settings_revision_;
    // Must follow the assignment to `state_`, whose collision record it publishes.
    publishCollision();
    home_geo_point_ = home;
  }

  setUpCamerasFromSettings();
  subscribeToPawnEvents();
  followWorldOrigin();
}

std::shared_ptr<TracedSensorBuilder> PawnSimAdapter::makeTracedSensors() {
  // The old tracer goes before the world is checked, so when this throws the adapter is left with
  // no tracer.
  tracer_.reset();
  engine::UWorld* world = params_.pawn != nullptr ? params_.pawn->GetWorld() : nullptr;
  if (world == nullptr)
    throw std::logic_error("The pawn of vehicle \"" + getVehicleName() + "\" is in no world");
  tracer_ = std::make_unique<SceneWorldTracer>(world->GetCollisionScene().GetScene());
  return makeTracedSensorFactory(*tracer_, params_.pawn, ned_transform_);
}

// The earlier handler is removed first. Otherwise a second `initialize` would leave two, and each
// origin move would be added twice.
void PawnSimAdapter::followWorldOrigin() {
  if (origin_world_ != nullptr)
    origin_world_->OnWorldOriginShifted.Remove(origin_handle_);
  origin_world_ = params_.pawn != nullptr ? params_.pawn->GetWorld() : nullptr;
  if (origin_world_ != nullptr) {
    origin_handle_ = origin_world_->OnWorldOriginShifted.Add([this](const engine::FVector& offset) {
      onWorldOriginShifted(offset);
    });
  }
}

void PawnSimAdapter::onWorldOriginShifted(const engine::FVector& offset) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // The initial state moves too, or a later reset would teleport the pawn to where its start lay
  // before the shift. With an offset of -4000 in X, a start at 5000 becomes 1000. The bounds and
  // the ground offset are sizes, not places, and stay.
  for (PawnSimState* state : {&state_, &initial_state_}) {
    state->start_location += offset;
    state->current_position += offset;
    state->last_debug_position += offset;
    state->mesh_origin += offset;
    state->transformation_offset += offset;
  }
  ned_transform_ = ned_transform_.shifted(offset);
  // The NED frame is part of what the revision covers, so threads holding a copy of it must fetch
  // the new one.
  ++contact_settings_revision_;
}

void PawnSimAdapter::setUpCamerasFromSettings() {
  // Starts over from the cameras passed in with the parameters, then adds those the settings name.
  cameras_ = params_.cameras;
  const VehicleSettings& vehicle = getVehicleSetting();
  engine::APawn* pawn = params_.pawn;
  engine::UWorld* world = pawn != nullptr ? pawn->GetWorld() : nullptr;
  const float s = ned_transform_.getWorldToMetersScale();
  for (const auto& entry : vehicle.cameras) {
    if (world == nullptr)
      break;
    // Settings positions are NED metres relative to the pawn. With a scale of 100, (0.5, 0, -0.1)
    // becomes (50, 0, 10) in engine units, a little ahead and above.
    const CameraSettings& camera = entry.second;
    // Unset coordinates put the camera at the pawn's origin, facing its way.
    const engine::FVector location(s * numberOrZero(camera.position.x()),
                                   s * numberOrZero(camera.position.y()),
                                   -s * numberOrZero(camera.position.z()));
    const engine::FRotator rotation(numberOrZero(camera.rotation.pitch),
                                    numberOrZero(camera.rotation.yaw),
                                    numberOrZero(camera.rotation.roll));
    APIPCamera* spawned =
        spawnPipCamera(*world, params_.pip_camera_class, entry.first, "",
                       engine::FTransform(rotation, location), pawn->GetRootComponent());
    if (spawned != nullptr)
      cameras_.insert(entry.first, spawned);
  }
  // A second pass, so that the pawn's own cameras get settings as well as the spawned ones: the
  // vehicle's entry of the same name if there is one, else the general camera defaults.
  for (const std::string& name : cameras_.names()) {
    APIPCamera* camera = cameras_.findOrNull(name);
    if (camera == nullptr)
      continue;
    auto own = vehicle.cameras.find(name);
    camera->applyCameraSettings(
        own != vehicle.cameras.end() ? own->second : getSettings().camera_defaults, ned_transform_);
  }
}

void PawnSimAdapter::subscribeToPawnEvents() {
  // Dropping the old connections first keeps a repeated `initialize` from recording each hit
  // twice.
  unsubscribeFromPawnEvents();
  if (params_.pawn_events == nullptr)
    return;
  collision_connection_ = params_.pawn_events->collision.connect(
      [this](engine::UPrimitiveComponent*, engine::AActor* other, engine::UPrimitiveComponent*,
             bool, const engine::FVector&, const engine::FVector&, const engine::FVector&,
             const engine::FHitResult& hit) {
        onCollision(other, hit);
      });
  if (!hearsPawnTicks())
    return;
  tick_connection_ = params_.pawn_events->pawn_tick.connect([this](float dt) {
    pawnTick(dt);
  });
}

void PawnSimAdapter::unsubscribeFromPawnEvents() {
  if (params_.pawn_events == nullptr)
    return;
  if (collision_connection_ != 0)
    params_.pawn_events->collision.disconnect(collision_connection_);
  if (tick_connection_ != 0)
    params_.pawn_events->pawn_tick.disconnect(tick_connection_);
  // Zero stands for not connected, which makes a second call harmless: `subscribeToPawnEvents`
  // calls this before any connection exists.
  collision_connection_ = tick_connection_ = 0;
}

void PawnSimAdapter::doReset() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // The trace colour is the client's choice and survives a reset.
  const engine::FColor color = state_.trace_color;
  const float thickness = state_.trace_thickness;
  // The whole record is replaced, so the collision count, the passthrough switch and the tracing
  // switch also go back to their starting values. That is why the revision and the published
  // collision are renewed next.
  state_ = initial_state_;
  ++contact_settings_revision_;
  publishCollision();
  state_.trace_color = color;
  state_.trace_thickness = thickness;
  // Only the outgoing reading is cleared. The last joystick message stays, and the next
  // `getRCData` fills this again from it.
  rc_data_ = RCData();
  if (params_.pawn != nullptr) {
    params_.pawn->SetActorLocationAndRotation(initial_state_.start_location,
                                              initial_state_.start_rotation, false, nullptr,
                                              engine::ETeleportType::TeleportPhysics);
  }
  if (kinematics_ != nullptr)
    kinematics_->reset();
  if (environment_ != nullptr)
    environment_->reset();
}

// Must run on the game thread, since it reads the pawn and `ned_transform_` without the lock.
// Without a pawn or root component it gives the pose of the engine's zero point in the vehicle's
// frame.
Pose3D PawnSimAdapter::readPawnPose() const {
  if (params_.pawn == nullptr || params_.pawn->GetRootComponent() == nullptr)
    return ned_transform_.toLocalNed(engine::FVector(), engine::FQuat::Identity());
  return ned_transform_.toLocalNed(params_.pawn->GetActorLocation(), params_.pawn->GetActorQuat());
}

Pose3D PawnSimAdapter::getPose() const {
  Pose3D pose;
  // The lambda writes to a local by reference, which works because the dispatch returns only after
  // it has run.
  dispatchToGameThread([&] {
    pose = readPawnPose();
  });
  return pose;
}

void PawnSimAdapter::setPose(const Pose3D& pose, bool ignore_collision) {
  dispatchToGameThread([&] {
    movePawn(pose, ignore_collision);
  });
}

void PawnSimAdapter::movePawn(const Pose3D& pose, bool ignore_collision) {
  if (params_.pawn == nullptr)
    return;
  // The move runs on a copy, outside the lock: its sweep is scene work, and the physics step
  // takes the lock every step. A hit met on the way records itself under the lock meanwhile.
  PawnMoveState move;
  // State and frame are copied under one hold of the lock, so both belong to the same world
  // origin.
  const GlobalNedTransform ned = [this, &move] {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    move = state_;
    return ned_transform_;
  }();
  setVehiclePose(*params_.pawn, ned, move, pose, ignore_collision);
  // Only what the move itself changes goes back.
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Copying the whole of `move` back would undo a passthrough toggle or a trace setting changed
  // meanwhile.
  state_.current_position = move.current_position;
  state_.last_debug_position = move.last_debug_position;
  state_.was_last_move_teleport = move.was_last_move_teleport;
}

void PawnSimAdapter::onCollision(engine::AActor* other, const engine::FHitResult& hit) {
  if (params_.pawn == nullptr)
    return;
  CollisionInfo info;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    recordPawnCollision(state_.collision_info, *params_.pawn, ned_transform_, other, hit,
                        getClock()->nowNanos());
    publishCollision();
    // Copied under the lock so that the message is made from this hit's record after the lock is
    // released.
    info = state_.collision_info;
  }
  showCollision(info);
}

CollisionInfo PawnSimAdapter::recordCollision(CollisionInfo info) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // The count the caller put in is ignored: with 4 hits filed so far, this one becomes number 5.
  // The numbered record is returned so that the caller can show it later.
  info.collision_count = state_.collision_info.collision_count + 1;
  state_.collision_info = info;
  publishCollision();
  return info;
}

void PawnSimAdapter::showCollision(const CollisionInfo& info) const {
  logMessageText("Collision",
                 common_utils::Utils::formatString("#%d with %s - ObjID %d", info.collision_count,
                                                   info.object_name.c_str(), info.object_id),
                 LogDebugLevel::Informational, 60);
}

bool PawnSimAdapter::movesStopAtCollisions() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return state_.collisions_enabled && !state_.passthrough_enabled;
}

GlobalNedTransform PawnSimAdapter::nedTransformNow() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return ned_transform_;
}

BodyKinematics PawnSimAdapter::getGroundTruthKinematics() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return kinematics_ != nullptr ? kinematics_->getState() : BodyKinematics();
}

void PawnSimAdapter::setKinematics(const BodyKinematics& state, bool) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (kinematics_ != nullptr)
    kinematics_->setState(state);
}

LocalEnvironment PawnSimAdapter::getGroundTruthEnvironment() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return environment_ != nullptr ? environment_->getState() : LocalEnvironment();
}

CollisionInfo PawnSimAdapter::getCollisionInfo() const {
  // Reads the published copy without `mutex_`, so any new code that changes
  // `state_.collision_info` must call `publishCollision`, or clients go on seeing the old record.
  return collision_.get();
}

CollisionInfo PawnSimAdapter::getCollisionInfoAndReset() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  CollisionInfo info = state_.collision_info;
  // Only the flag is cleared, after the copy to return was taken. The count stays, so the next hit
  // carries on the numbering.
  state_.collision_info.has_collided = false;
  publishCollision();
  return info;
}

RCData PawnSimAdapter::getRCData() const {
  const int id = getRemoteControlID();
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // A negative id means no remote control, so the reading is marked invalid whatever the last
  // message held. For other ids the first call always reads the device, as `read_index_` starts at
  // a value no such id can equal.
  if (id < 0) {
    joystick_state_.is_initialized = false;
    joystick_state_.is_valid = false;
  } else if (joystick_ != nullptr && (id != read_index_ || joystick_->readsAnew(id))) {
    // Every drone asks at every frame: one whose device is not there would copy the same
    // message each time.
    joystick_->getJoystickState(id, joystick_state_);
    read_index_ = id;
  }
  rc_data_.is_initialized = joystick_state_.is_initialized;
  rc_data_.is_valid = joystick_state_.is_valid;
  // An invalid reading passes on only its two flags; the sticks and switches keep their last
  // values.
  if (rc_data_.is_valid) {
    // Maps the stick's -1 to 1 onto 0 to 1: -1 gives 0, the centre gives 0.5 and 1 gives full
    // throttle.
    rc_data_.throttle = (joystick_state_.left_y + 1) * 0.5f;
    rc_data_.yaw = joystick_state_.left_x;
    rc_data_.roll = joystick_state_.right_x;
    // The sign is turned, so a stick at 0.3 gives a pitch of -0.3.
    rc_data_.pitch = -joystick_state_.right_y;
    rc_data_.left_z = joystick_state_.left_z;
    rc_data_.right_z = joystick_state_.right_z;
    rc_data_.switches = joystick_state_.buttons;
    // Keeps the part before the first '&', so "A&B" gives "A". With no '&' the search returns
    // `npos` and the whole string is kept.
    rc_data_.vendor_id = joystick_state_.pid_vid.substr(0, joystick_state_.pid_vid.find('&'));
    logMessageText("Joystick (T,R,P,Y,Buttons): ",
                   common_utils::Utils::formatString(
                       "%f, %f, %f %f, %s", rc_data_.throttle, rc_data_.roll, rc_data_.pitch,
                       rc_data_.yaw, std::bitset<16>(rc_data_.switches).to_string().c_str()),
                   LogDebugLevel::Informational, 60);
    // The lowest switch bit picks the mode shown: switches of 5 show "Rate", 4 shows "Angle".
    logMessageText("RC Mode: ", (rc_data_.switches & 1) != 0 ? "Rate" : "Angle",
                   LogDebugLevel::Informational, 60);
  }
  return rc_data_;
}

void PawnSimAdapter::writeRemoteControl(VehicleApiBase& api) {
  const RCData rc = getRCData();
  // An API that keeps no count gives an empty value here. Nothing is then remembered below, and
  // every reading is written.
  const std::optional<uint64_t> before = api.countRCWrites();
  // A valid reading is always written: the firmware may count on one every frame.
  if (!rc.is_valid && rc_written_count_ && before == rc_written_count_ &&
      sameReading(rc, rc_written_))
    return;
  api.writeRCData(rc);
  // Two more than before, the write's own start and end: nobody else's write came beside it.
  const std::optional<uint64_t> after = api.countRCWrites();
  // Forgotten first, so a valid reading or a write that overlapped another leaves nothing to
  // compare with and the next reading is written. A count going from 10 to 12 is this write alone;
  // 10 to 14 means someone else wrote too.
  rc_written_count_.reset();
  if (!rc.is_valid && before && after && *after == *before + 2) {
    rc_written_ = rc;
    rc_written_count_ = after;
  }
}

void PawnSimAdapter::setJoystickForces(float centering, float rumble) {
  const int id = getRemoteControlID();
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (id < 0 || joystick_ == nullptr)
    return;
  joystick_->setRumble(id, rumble);
  joystick_->setCenteringForce(id, centering);
}

std::string PawnSimAdapter::getRecordFileLine(bool is_header_line) const {
  if (is_header_line)
    return "VehicleName\tTimeStamp\tPOS_X\tPOS_Y\tPOS_Z\tQ_W\tQ_X\tQ_Y\tQ_Z\t";
  const BodyKinematics kinematics = getGroundTruthKinematics();
  std::ostringstream line;
  // The columns must keep the order of the header line above, and both end in a tab so that more
  // columns can follow. The clock's nanoseconds become whole milliseconds: 1500000000 is written
  // as 1500.
  line << getVehicleName() << '\t'
       << static_cast<uint64_t>(static_cast<double>(getClock()->nowNanos()) * 1e-6) << '\t'
       << kinematics.position.x() << '\t' << kinematics.position.y() << '\t'
       << kinematics.position.z() << '\t' << kinematics.orientation.w() << '\t'
       << kinematics.orientation.x() << '\t' << kinematics.orientation.y() << '\t'
       << kinematics.orientation.z() << '\t';
  return line.str();
}

void PawnSimAdapter::toggleTrace() {
  bool now_on = false;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    state_.tracing_enabled = !state_.tracing_enabled;
    now_on = state_.tracing_enabled;
    // The trace starts where the pawn is now, not where it was last drawn.
    if (now_on)
      state_.last_debug_position = state_.current_position;
  }
  // Done after the lock is released, since clearing lines is engine work that needs none of the
  // shared state.
  if (!now_on && params_.pawn != nullptr)
    engine::FlushPersistentDebugLines(params_.pawn->GetWorld());
}

void PawnSimAdapter::setTraceLine(const std::vector<float>& color_rgba, float thickness) {
  // Missing components read as opaque black's.
  auto component = [&](size_t i, float fallback) {
    return i < color_rgba.size() ? color_rgba[i] : fallback;
  };
  // A short list is completed from the fallbacks: {1, 0.5} becomes (1, 0.5, 0, 1).
  const engine::FLinearColor linear(component(0, 0), component(1, 0), component(2, 0),
                                    component(3, 1));
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  state_.trace_color = linear.ToFColor(true);
  state_.trace_thickness = thickness;
}

void PawnSimAdapter::pawnTick(float dt) {
  // This comes before the pawn's new pose is read, so the environment moves to the position stored
  // up to the previous tick.
  update();
  updateRenderedState(dt);
  updateRendering(dt);
}

void PawnSimAdapter::togglePassthrough() {
  bool enabled = false;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    state_.passthrough_enabled = !state_.passthrough_enabled;
    // Passthrough is half of what `movesStopAtCollisions` answers, so threads that cached the
    // answer must ask again.
    ++contact_settings_revision_;
    enabled = state_.passthrough_enabled;
  }
  logMessageText("enable_passthrough_on_collisions: ", enabled ? "1" : "0",
                 LogDebugLevel::Informational, 60);
}

bool PawnSimAdapter::testLineOfSightToPoint(const GeoPoint& point) const {
  bool clear = false;
  dispatchToGameThread([&] {
    if (params_.pawn == nullptr)
      throw std::runtime_error("Line of sight of " + getVehicleName() +
                               ": the vehicle has no pawn");
    const SimulatorSettings& settings = getSettings();
    // The namespace is spelled out because the member function of the same name would otherwise
    // hide the free one.
    clear = qalt::testLineOfSightToPoint(*params_.pawn, ned_transform_,
                                         settings.origin_geopoint.home_point(), point,
                                         settings.show_los_debug_lines);
  });
  return clear;
}

const VehicleSettings& PawnSimAdapter::getVehicleSetting() const {
  const VehicleSettingsMap& vehicles = getSettings().vehicles;
  auto it = vehicles.find(params_.vehicle_name);
  // The fallback applies only when the name is absent. An entry that is present but null goes
  // straight to the defaults, which are static so that the returned reference stays valid.
  if (it == vehicles.end())
    it = vehicles.find("SimpleFlight");
  if (it != vehicles.end() && it->second != nullptr)
    return *it->second;
  static const VehicleSettings defaults;
  return defaults;
}

GeoPoint PawnSimAdapter::getHomeGeoPoint() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return home_geo_point_;
}

PawnSimState PawnSimAdapter::getState() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return state_;
}

}  // namespace qalt
