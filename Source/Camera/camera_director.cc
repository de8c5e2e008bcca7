/*
 * Switches the player's view between four camera pointers and moves the external camera while the
 * mode calls for following. A view handler calls switchTo, which looks up the slot's camera, lets
 * setMode undo the old mode and set up the new one, then activates that camera and hides the rest.
 * view_mode_ ties the halves together: setMode writes it, and Tick and refreshViewportRendering
 * read it to choose what to do. initializeForBeginPlay has to run first, because it supplies the
 * cameras, the followed actor, the offset and the pose controller.
 */
#include "Source/Camera/camera_director.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "Source/Camera/game_viewport_lookup.h"
#include "Source/Camera/pip_camera.h"
#include "Source/Input/input_binding_tables.h"
#include "Source/Input/manual_pose_controller.h"
#include "Source/log_messages.h"
#include "engine/framework/engine_types.h"
#include "engine/framework/game_framework.h"
#include "engine/framework/simple_components.h"
#include "engine/framework/world.h"
#include "engine/framework/world_scene.h"
#include "engine/runtime/game_viewport.h"

namespace qalt {
namespace {

using Mode = ECameraDirectorMode;

constexpr float kDegreesPerRadian = 57.29577951308232F;
// The arm hangs this far above the followed actor's root (engine units).
const engine::FVector kSpringArmOffset(0, 0, 34);
// What a missing camera is reported as, in the order of the director's slots.
const char* const kSlotCameraNames[] = {"fpv_camera", "backup_camera", "ExternalCamera",
                                        "front_camera"};

// The rotation whose forward axis points along `direction` (no roll).
engine::FRotator rotationAlong(const engine::FVector& direction) {
  // Pitch is measured against the length in the ground plane, so it stays within -90 to 90 degrees
  // and yaw alone carries the heading. A direction of (1, 0, 1) gives pitch 45 and yaw 0, and (0,
  // 0, 1) gives pitch 90.
  const float ground = std::sqrt(direction.X * direction.X + direction.Y * direction.Y);
  return engine::FRotator(std::atan2(direction.Z, ground) * kDegreesPerRadian,
                          std::atan2(direction.Y, direction.X) * kDegreesPerRadian, 0);
}

}  // namespace

QALT_IMPLEMENT_CLASS(ACameraDirector, "CameraDirector", "Vonrel", [](engine::UClass& c) {
  using engine::EPropertyAccess;
  using engine::PropertySpecifier;
  constexpr uint32_t kVisible =
      PropertySpecifier::VisibleDefaultsOnly | PropertySpecifier::BlueprintReadOnly;
  c.AddProperty(engine::MakeProperty("SpringArm", &ACameraDirector::SpringArm,
                                     EPropertyAccess::Public, kVisible));
  c.AddProperty(engine::MakeProperty("ExternalCamera", &ACameraDirector::ExternalCamera,
                                     EPropertyAccess::Public, kVisible));
  c.AddProperty(engine::MakeProperty("manual_pose_controller_",
                                     &ACameraDirector::manual_pose_controller_,
                                     EPropertyAccess::Private, PropertySpecifier::None));
  c.AddFunction(engine::MakeFunction("getMode", &ACameraDirector::getMode));
  c.AddFunction(engine::MakeFunction("setMode", &ACameraDirector::setMode, {"mode"}));
})

ACameraDirector::ACameraDirector() {
  PrimaryActorTick.bCanEverTick = true;
  SetRootComponent(CreateDefaultSubobject<engine::USceneComponent>("SceneRoot"));
  SpringArm = CreateDefaultSubobject<engine::USpringArmComponent>("SpringArm");
  // The arm starts under the director's own root. Chase mode later moves it to the followed
  // actor's root and sets the same offset again.
  SpringArm->AttachToComponent(GetRootComponent(),
                               engine::FAttachmentTransformRules::KeepRelativeTransform());
  SpringArm->SetRelativeLocation(kSpringArmOffset);
  SpringArm->SetRelativeRotation(engine::FRotator(-20, 0, 0));
  SpringArm->TargetArmLength = 125.0F;
  SpringArm->bEnableCameraLag = false;
  SpringArm->bEnableCameraRotationLag = false;
  // Matters only once chase mode copies a true chase_rotation_lag into bEnableCameraRotationLag,
  // which starts off.
  SpringArm->CameraRotationLagSpeed = 10.0F;
  SpringArm->bInheritPitch = true;
  SpringArm->bInheritYaw = true;
  SpringArm->bInheritRoll = true;
}

void ACameraDirector::EndPlay(engine::EEndPlayReason::Type reason) {
  // Cleared before the base class ends play; the null checks in Tick, setMode and
  // setSpringArmAttached then skip work on these objects.
  manual_pose_controller_ = nullptr;
  SpringArm = nullptr;
  ExternalCamera = nullptr;
  engine::AActor::EndPlay(reason);
}

void ACameraDirector::initializeForBeginPlay(ECameraDirectorMode view_mode,
                                             engine::AActor* followed, APIPCamera* fpv,
                                             APIPCamera* front, APIPCamera* backup) {
  // The controller has to exist before the view handler at the end runs, since manual mode hands
  // it the external camera through setMode.
  manual_pose_controller_ = makeManualPoseController(this, "CameraDirector_ManualPoseController");
  setupCameraDirectorInputBindings(this);

  fpv_camera_ = fpv;
  front_camera_ = front;
  backup_camera_ = backup;
  // Stored before the handler runs, so setMode compares the new mode with itself and undoes
  // nothing on this first switch. If the mode's camera is missing, switchTo leaves this value
  // standing and Tick works in the requested mode.
  view_mode_ = view_mode;
  followed_actor_ = followed;

  // Without an external camera the start pose stays at zero.
  external_start_location_ = engine::FVector();
  external_start_rotation_ = engine::FRotator();
  if (ExternalCamera != nullptr && ExternalCamera->GetRootComponent() != nullptr) {
    // Read before any view handler runs, because chase mode hangs the camera on the arm and
    // changes its pose.
    external_start_location_ = ExternalCamera->GetActorLocation();
    external_start_rotation_ = ExternalCamera->GetActorRotation();
  }
  const engine::USceneComponent* followed_root =
      followed_actor_ != nullptr ? followed_actor_->GetRootComponent() : nullptr;
  // The offset that following keeps: a camera starting at (-300, 0, 200) with the actor's root at
  // (0, 0, 50) gives (-300, 0, 150). Without a followed root it is the camera's start location
  // itself.
  follow_offset_ =
      external_start_location_ -
      (followed_root != nullptr ? followed_root->GetComponentLocation() : engine::FVector());

  // A value that matches no enumerator falls out of the switch to the throw, by which time the
  // fields above are already stored.
  switch (view_mode) {
    case Mode::CAMERA_DIRECTOR_MODE_FPV:
      return inputEventFpvView();
    case Mode::CAMERA_DIRECTOR_MODE_GROUND_OBSERVER:
      return inputEventGroundView();
    case Mode::CAMERA_DIRECTOR_MODE_FLY_WITH_ME:
      return inputEventFlyWithView();
    case Mode::CAMERA_DIRECTOR_MODE_MANUAL:
      return inputEventManualView();
    case Mode::CAMERA_DIRECTOR_MODE_SPRINGARM_CHASE:
      return inputEventSpringArmChaseView();
    case Mode::CAMERA_DIRECTOR_MODE_BACKUP:
      return inputEventBackupView();
    case Mode::CAMERA_DIRECTOR_MODE_NODISPLAY:
      return inputEventNoDisplayView();
    case Mode::CAMERA_DIRECTOR_MODE_FRONT:
      return inputEventFrontView();
  }
  throw std::out_of_range(
      "Unsupported view mode specified in CameraDirector::initializeForBeginPlay");
}

// ---- Modes ----------------------------------------------------------------------------------

bool ACameraDirector::externalOnSpringArm() const {
  // The final test matters when there is no arm: a camera root without a parent would otherwise
  // match, null being equal to null.
  return ExternalCamera != nullptr && ExternalCamera->GetRootComponent() != nullptr &&
         ExternalCamera->GetRootComponent()->GetAttachParent() == SpringArm && SpringArm != nullptr;
}

// Handles only a mode's side effects: the arm, the rendering flag and the controller. Putting a
// camera on screen is switchTo's part, so a direct call activates and hides none. Repeating the
// current mode undoes nothing but runs its setup again.
void ACameraDirector::setMode(ECameraDirectorMode mode) {
  // Undo what the old mode set up.
  if (view_mode_ == Mode::CAMERA_DIRECTOR_MODE_SPRINGARM_CHASE &&
      mode != Mode::CAMERA_DIRECTOR_MODE_SPRINGARM_CHASE) {
    setSpringArmAttached(false);
  }
  if (view_mode_ == Mode::CAMERA_DIRECTOR_MODE_NODISPLAY &&
      mode != Mode::CAMERA_DIRECTOR_MODE_NODISPLAY) {
    setViewportRenderingFlag(true);
  }
  // Only a controller on the external camera is taken back; one given another actor stays.
  if (mode != Mode::CAMERA_DIRECTOR_MODE_MANUAL && ExternalCamera != nullptr &&
      manual_pose_controller_ != nullptr &&
      manual_pose_controller_->getControlledActor() == ExternalCamera) {
    manual_pose_controller_->controlActor(nullptr);
  }

  switch (mode) {
    case Mode::CAMERA_DIRECTOR_MODE_MANUAL:
      if (manual_pose_controller_ != nullptr)
        manual_pose_controller_->controlActor(ExternalCamera);
      break;
    case Mode::CAMERA_DIRECTOR_MODE_SPRINGARM_CHASE:
      setSpringArmAttached(true);
      break;
    case Mode::CAMERA_DIRECTOR_MODE_NODISPLAY:
      setViewportRenderingFlag(false);
      break;
    default:
      break;
  }
  // Written last, because the undo tests above need the old mode.
  view_mode_ = mode;
}

void ACameraDirector::setSpringArmAttached(bool attach) {
  if (ExternalCamera == nullptr || ExternalCamera->GetRootComponent() == nullptr ||
      SpringArm == nullptr)
    return;
  engine::USceneComponent* external_root = ExternalCamera->GetRootComponent();
  if (!attach) {
    // Goes back only from the arm, to the parent remembered on the way in; a camera that was
    // attached elsewhere in the meantime is left there.
    if (external_parent_ != nullptr && externalOnSpringArm()) {
      external_root->AttachToComponent(external_parent_,
                                       engine::FAttachmentTransformRules::KeepRelativeTransform());
    }
    return;
  }
  // Skipped when the camera is already on the arm. A second pass would record the arm itself as
  // external_parent_, and leaving chase mode could no longer find the real parent.
  if (followed_actor_ != nullptr && !externalOnSpringArm()) {
    SpringArm->bEnableCameraRotationLag = chase_rotation_lag;
    SpringArm->AttachToComponent(followed_actor_->GetRootComponent(),
                                 engine::FAttachmentTransformRules::KeepRelativeTransform());
    SpringArm->SetRelativeLocation(kSpringArmOffset);
    // Has to be read before the detach, which clears the parent.
    external_parent_ = external_root->GetAttachParent();
    external_root->DetachFromComponent();
    external_root->AttachToComponent(SpringArm,
                                     engine::FAttachmentTransformRules::KeepRelativeTransform());
  }
  // Also runs when the camera was already on the arm, so choosing chase again picks up a changed
  // follow_distance. A value of 2 becomes an X of 200 units.
  external_root->SetRelativeLocation(engine::FVector(follow_distance * 100.0F, 0, 0));
  external_root->SetRelativeRotation(engine::FRotator(10, 0, 0));
}

void ACameraDirector::setViewportRenderingFlag(bool on) {
  if (engine::UGameViewportClient* viewport = gameViewportOf(GetWorld()))
    viewport->EngineShowFlags.SetRendering(on);
}

// Derives the viewport's world switch from view_mode_, so it has to run after setMode. It is
// separate from the show flag that setViewportRenderingFlag sets on entering and leaving the
// no-display mode.
void ACameraDirector::refreshViewportRendering() {
  if (engine::UGameViewportClient* viewport = gameViewportOf(GetWorld()))
    viewport->bDisableWorldRendering = view_mode_ == Mode::CAMERA_DIRECTOR_MODE_NODISPLAY;
}

// Each true argument hides that slot's camera; a null camera is skipped, so callers need not know
// which ones exist.
void ACameraDirector::disableMainViews(bool fpv, bool backup, bool external, bool front) {
  const std::pair<bool, APIPCamera*> cameras[] = {{fpv, fpv_camera_},
                                                  {backup, backup_camera_},
                                                  {external, ExternalCamera},
                                                  {front, front_camera_}};
  for (const auto& [hide, camera] : cameras) {
    if (hide && camera != nullptr)
      camera->disableMainView();
  }
}

APIPCamera* ACameraDirector::cameraIn(Slot slot) const {
  switch (slot) {
    case Slot::Fpv:
      return fpv_camera_;
    case Slot::Backup:
      return backup_camera_;
    case Slot::External:
      return ExternalCamera;
    case Slot::Front:
      return front_camera_;
  }
  return nullptr;
}

// Checks for the camera first, then sets up the mode, activates the camera, hides the others and
// refreshes the viewport. The result tells the handlers whether they may go on to change follow
// state or use the camera.
bool ACameraDirector::switchTo(ECameraDirectorMode mode, Slot slot) {
  APIPCamera* required = cameraIn(slot);
  if (required == nullptr) {
    logMessageText("Camera is not available: ", kSlotCameraNames[static_cast<int>(slot)],
                   LogDebugLevel::Failure);
    // view_mode_ is untouched here, so this applies the switch for the mode that stays in force.
    refreshViewportRendering();
    return false;
  }
  setMode(mode);
  const bool shown = mode != Mode::CAMERA_DIRECTOR_MODE_NODISPLAY;
  if (shown)
    required->activateOnScreen();
  // With the front slot shown, this is false for Front and true for the other three. With nothing
  // shown it is true for all four, the given slot included.
  auto hidden = [shown, slot](Slot other) {
    return !shown || other != slot;
  };
  disableMainViews(hidden(Slot::Fpv), hidden(Slot::Backup), hidden(Slot::External),
                   hidden(Slot::Front));
  refreshViewportRendering();
  return true;
}

void ACameraDirector::inputEventFpvView() {
  switchTo(Mode::CAMERA_DIRECTOR_MODE_FPV, Slot::Fpv);
}

void ACameraDirector::inputEventGroundView() {
  // The flag changes only after a successful switch; a failed one leaves the current following
  // style as it was.
  if (switchTo(Mode::CAMERA_DIRECTOR_MODE_GROUND_OBSERVER, Slot::External))
    follow_fixed_height_ = true;
}

void ACameraDirector::inputEventFlyWithView() {
  if (!switchTo(Mode::CAMERA_DIRECTOR_MODE_FLY_WITH_ME, Slot::External))
    return;
  // Jumps straight to the follow position with the start rotation, so the camera does not have to
  // drift there from wherever the last mode left it. Without a followed actor it stays where it
  // is.
  if (followed_actor_ != nullptr) {
    ExternalCamera->SetActorLocationAndRotation(
        followed_actor_->GetActorLocation() + follow_offset_, external_start_rotation_);
  }
  follow_fixed_height_ = false;
}

void ACameraDirector::inputEventManualView() {
  switchTo(Mode::CAMERA_DIRECTOR_MODE_MANUAL, Slot::External);
}

void ACameraDirector::inputEventSpringArmChaseView() {
  switchTo(Mode::CAMERA_DIRECTOR_MODE_SPRINGARM_CHASE, Slot::External);
}

void ACameraDirector::inputEventBackupView() {
  switchTo(Mode::CAMERA_DIRECTOR_MODE_BACKUP, Slot::Backup);
}

void ACameraDirector::inputEventNoDisplayView() {
  // Shows no camera, yet still passes the external slot, so without an external camera the switch
  // is refused like any other.
  switchTo(Mode::CAMERA_DIRECTOR_MODE_NODISPLAY, Slot::External);
}

void ACameraDirector::inputEventFrontView() {
  switchTo(Mode::CAMERA_DIRECTOR_MODE_FRONT, Slot::Front);
}

// ---- Following ------------------------------------------------------------------------------

void ACameraDirector::Tick(float delta_seconds) {
  engine::AActor::Tick(delta_seconds);
  // In manual mode the controller moves the camera, and in chase mode its attachment to the arm
  // does. Following it here as well would fight with both.
  switch (view_mode_) {
    case Mode::CAMERA_DIRECTOR_MODE_MANUAL:
      if (manual_pose_controller_ != nullptr)
        manual_pose_controller_->updateActorPose(delta_seconds);
      break;
    case Mode::CAMERA_DIRECTOR_MODE_SPRINGARM_CHASE:
    case Mode::CAMERA_DIRECTOR_MODE_NODISPLAY:
      break;
    default:
      // Reached in the first-person, backup and front modes too, so the external camera keeps up
      // with the actor while another camera is on screen.
      if (ExternalCamera != nullptr) {
        // Two metres above the world origin: the ground observer's height.
        const engine::UWorld* world = GetWorld();
        // The world's own scale is used when it has settings, else 100 units per metre, which puts
        // the fixed height at 200.
        const float units_per_meter = world != nullptr && world->GetWorldSettings() != nullptr
                                          ? world->GetWorldSettings()->WorldToMeters
                                          : 100.0F;
        followActorSmoothly(ExternalCamera, followed_actor_, follow_offset_, follow_fixed_height_,
                            2.0F * units_per_meter);
      }
      break;
  }
}

void ACameraDirector::followActorSmoothly(engine::AActor* follower, engine::AActor* followee,
                                          const engine::FVector& offset, bool fixed_height,
                                          float height) {
  if (followee == nullptr || follower == nullptr)
    return;
  // Aims 4 units above the actor's location, and the goal is built from that raised point.
  const engine::FVector aim = followee->GetActorLocation() + engine::FVector(0, 0, 4);
  engine::FVector goal = aim + offset;
  if (fixed_height)
    goal.Z = height;

  // Keep the followee in sight: come in front of what blocks the view, then beside it.
  if (engine::UWorld* world = follower->GetWorld()) {
    // Both actors are ignored, or the trace would hit the camera's or the followee's own body and
    // report a blocked view.
    engine::FCollisionQueryParams params;
    params.AddIgnoredActor(follower);
    params.AddIgnoredActor(followee);
    engine::FHitResult hit;
    if (world->LineTraceSingleByChannel(hit, goal, aim, engine::ECC_Visibility, params)) {
      goal = hit.ImpactPoint + offset;
      // Traces again from the shifted goal. If that is blocked too, X and Y move to the opposite
      // side of the new impact point, while Z keeps the value from the first shift.
      if (world->LineTraceSingleByChannel(hit, goal, aim, engine::ECC_Visibility, params)) {
        goal.X = hit.ImpactPoint.X - offset.X;
        goal.Y = hit.ImpactPoint.Y - offset.Y;
      }
    }
  }

  const engine::FVector current = follower->GetActorLocation();
  // The weight grows with the square of how far the distance to the goal differs from the offset
  // length d. At a distance of d, e is 0 and the step is 1 percent of the way; at 4d, e is 3 and
  // it is 10 percent; at 11d the result is 1.01, clamped to the whole way.
  const float d = offset.Size();
  const float e = ((current - goal).Size() - d) / d;
  float weight = (e * e + 1.0F) * 0.01F;
  // A zero offset gives no finite weight: jump to the goal.
  weight = std::isfinite(weight) ? std::clamp(weight, 0.0F, 1.0F) : 1.0F;
  const engine::FVector moved = current + (goal - current) * weight;
  follower->SetActorLocation(moved);

  // Measured from the new position, so the turn matches where the camera now stands.
  const engine::FRotator toward = rotationAlong(followee->GetActorLocation() - moved);
  const engine::FRotator now = follower->GetActorRotation();
  // Normalizing the difference makes the turn take the short way round: from 170 to -170 the raw
  // difference of -340 becomes 20, and half of it leads to 180 instead of swinging back through 0.
  auto halfway = [](float from, float to) {
    return from + engine::FRotator::NormalizeAxis(to - from) * 0.5F;
  };
  follower->SetActorRotation(engine::FRotator(halfway(now.Pitch, toward.Pitch),
                                              halfway(now.Yaw, toward.Yaw),
                                              halfway(now.Roll, toward.Roll)));
}

}  // namespace qalt
