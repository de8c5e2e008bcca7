/*
 * Converts a local NED pose to engine space, picks a sweep or a teleport, moves the pawn and then
 * extends the debug trace.
 */
#include "Source/Vehicles/vehicle_pose_setter.h"

#include "Source/global_ned_transform.h"
#include "engine/framework/actor.h"
#include "engine/framework/debug_draw.h"

namespace qalt {

namespace {
// Squared engine units a move must exceed before the trace draws it.
constexpr float kTraceMinSquaredDistance = 0.25f;
}  // namespace

void setVehiclePose(engine::AActor& pawn, const GlobalNedTransform& ned, PawnMoveState& state,
                    const Pose3D& pose, bool ignore_collision) {
  const engine::FVector location = ned.fromLocalNed(pose.position);
  // This is the requested location; a sweep may stop the pawn short of it.
  state.current_position = location;
  const engine::FQuat rotation = GlobalNedTransform::convertOrientation(pose.orientation);

  const bool teleport = ignore_collision || state.canTeleportWhileMove();
  // Stored after canTeleportWhileMove() has answered, so that call still sees the state left by
  // the previous move.
  state.was_last_move_teleport = teleport;
  if (teleport) {
    pawn.SetActorLocationAndRotation(location, rotation, false, nullptr,
                                     engine::ETeleportType::TeleportPhysics);
  } else {
    pawn.SetActorLocationAndRotation(location, rotation, true, nullptr,
                                     engine::ETeleportType::None);
  }

  if (!state.tracing_enabled) {
    state.last_debug_position = location;
  } else if (engine::FVector::DistSquared(state.last_debug_position, location) >
             kTraceMinSquaredDistance) {
    engine::DrawDebugLine(pawn.GetWorld(), state.last_debug_position, location, state.trace_color,
                          true, -1, 0, state.trace_thickness);
    // Advances only with a drawn line, so short moves add up: two of 0.4 units reach 0.64 squared,
    // over the limit.
    state.last_debug_position = location;
  }
}

}  // namespace qalt
