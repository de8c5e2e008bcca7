/*
 * Builds the car in its constructor, from body and wheels to camera mounts, texts and engine
 * sound, and spawns the cameras later, at start of play. The key handlers do no driving: they fill
 * a controls record that is fetched through getKeyBoardControls. Tick works the other way round,
 * reading speed, gear and engine speed from the movement into the texts and the sound. Hits and
 * frame ticks leave the pawn as events, so the pawn needs no knowledge of who listens.
 */
#include "Source/Vehicles/Car/car_pawn.h"

#include <cmath>
#include <cstdio>

#include "Source/Camera/pip_camera_class.h"
#include "Source/Vehicles/Car/car_input_bindings.h"
#include "Source/Vehicles/Car/car_wheels.h"
#include "Source/Vehicles/pawn_camera_mounts.h"
#include "Source/log_messages.h"
#include "corelib/foundation/settings/simulator_settings.h"
#include "engine/assets/asset_loader.h"
#include "engine/assets/data_assets.h"
#include "engine/assets/static_mesh.h"
#include "engine/framework/simple_components.h"
#include "engine/framework/static_mesh_component.h"
#include "engine/framework/wheeled_vehicle_movement_component.h"

namespace qalt {

// Camera mounts and cameras, seen by the engine and nothing else.
QALT_IMPLEMENT_CLASS(ACarPawn, "CarPawn", "Vonrel", [](::engine::UClass& c) {
  // Generic in the member type because mounts and cameras are different pointer types.
  const auto add = [&c](std::string name, auto member) {
    c.AddProperty(engine::MakeProperty(std::move(name), member, engine::EPropertyAccess::Private,
                                       engine::PropertySpecifier::None));
  };
  add("camera_front_center_base_", &ACarPawn::camera_front_center_base_);
  add("camera_front_left_base_", &ACarPawn::camera_front_left_base_);
  add("camera_front_right_base_", &ACarPawn::camera_front_right_base_);
  add("camera_driver_base_", &ACarPawn::camera_driver_base_);
  add("camera_back_center_base_", &ACarPawn::camera_back_center_base_);
  add("camera_front_center_", &ACarPawn::camera_front_center_);
  add("camera_front_left_", &ACarPawn::camera_front_left_);
  add("camera_front_right_", &ACarPawn::camera_front_right_);
  add("camera_driver_", &ACarPawn::camera_driver_);
  add("camera_back_center_", &ACarPawn::camera_back_center_);
})

namespace {

// Wheel mounts about the body's centre, in centimetres: axles 3 m apart, wheels 80 cm to either
// side and 75 cm down, so the body rests clear of the ground on its suspension.
constexpr float kHalfWheelbase = 150;
constexpr float kHalfTrack = 80;
constexpr float kWheelDrop = 75;

// Overwrites the movement's defaults with the car's tuning. The constructor calls it once the
// wheel setups are in place.
void setUpMovement(engine::UWheeledVehicleMovementComponent4W& movement) {
  movement.MinNormalizedTireLoad = 0;
  movement.MinNormalizedTireLoadFiltered = 0.2308f;
  movement.MaxNormalizedTireLoad = 2;
  movement.MaxNormalizedTireLoadFiltered = 2;

  movement.EngineSetup.MaxRPM = 5700;
  // Reset drops the keys the curve came with, so these three alone shape it: torque climbs from
  // 400 at rest to 500 at 1890 rpm and is back at 400 by 5730, just past the 5700 limit.
  engine::FRichCurve* torque = movement.EngineSetup.TorqueCurve.GetRichCurve();
  torque->Reset();
  torque->AddKey(0, 400);
  torque->AddKey(1890, 500);
  torque->AddKey(5730, 400);

  // Steering weakens as the car gets faster: all of it at a standstill, 0.7 of it at speed 40 and
  // 0.6 at 120. The old keys are cleared first here too.
  engine::FRichCurve* steering = movement.SteeringCurve.GetRichCurve();
  steering->Reset();
  steering->AddKey(0, 1);
  steering->AddKey(40, 0.7f);
  steering->AddKey(120, 0.6f);

  movement.DifferentialSetup.DifferentialType = engine::EVehicleDifferential4W::LimitedSlip_4W;
  movement.DifferentialSetup.FrontRearSplit = 0.65f;

  // Automatic gears are the starting state; a controls record that asks for a manual gear switches
  // them off later.
  movement.TransmissionSetup.bUseGearAutoBox = true;
  movement.TransmissionSetup.GearSwitchTime = 0.15f;
  movement.TransmissionSetup.GearAutoBoxLatency = 1.0f;

  movement.InertiaTensorScale = engine::FVector(1.0f, 1.333f, 1.2f);
}

// Read from the driver's seat: turned to face backwards, a tenth of full size.
engine::UTextRenderComponent* makeInCarText(ACarPawn& pawn, const std::string& name,
                                            const engine::FVector& location) {
  // Default subobjects can be made only while the actor is being constructed, so this helper
  // belongs to the constructor.
  auto* text = pawn.CreateDefaultSubobject<engine::UTextRenderComponent>(name);
  text->AttachToComponent(pawn.GetRootComponent(),
                          engine::FAttachmentTransformRules::KeepRelativeTransform());
  text->SetRelativeLocation(location);
  text->SetRelativeRotation(engine::FRotator(0, 180, 0));
  text->SetRelativeScale3D(engine::FVector(0.1f, 0.1f, 0.1f));
  return text;
}

// The car's surfaces from the "DefaultCar" pawn path, which settings without one gain.
void loadCarMaterials(engine::UPhysicalMaterial*& slippery,
                      engine::UPhysicalMaterial*& non_slippery) {
  // emplace leaves an existing entry alone, so configured paths win; otherwise a default PawnPath
  // is filed and used. A material that fails to load is reported and left null, and construction
  // goes on.
  const PawnPath& path = getSettings().pawn_paths.emplace("DefaultCar", PawnPath()).first->second;
  slippery = engine::LoadObject<engine::UPhysicalMaterial>(path.slippery_mat);
  if (slippery == nullptr)
    logMessageText("Failed to load Slippery physics material", "", LogDebugLevel::Failure, 60);
  non_slippery = engine::LoadObject<engine::UPhysicalMaterial>(path.non_slippery_mat);
  if (non_slippery == nullptr)
    logMessageText("Failed to load NonSlippery physics material", "", LogDebugLevel::Failure, 60);
}

}  // namespace

// The sign is dropped, so reversing shows a positive speed. With a factor of 1, 1234 cm/s becomes
// 12.34, then 123 tenths, and shows as "12.3". Rounding comes before the test for a whole number:
// 998 cm/s gives 99.8, rounds to 100 tenths and shows as "10", not "10.0".
std::string carSpeedText(float forward_speed_cm_per_s, float unit_factor,
                         const std::string& unit_label) {
  const float tenths = std::round(std::fabs(forward_speed_cm_per_s * 0.01f) * unit_factor * 10);
  // snprintf is given the size, so an extremely large speed is cut short instead of running past
  // the buffer.
  char number[32];
  if (std::fmod(tenths, 10.0f) == 0) {
    std::snprintf(number, sizeof(number), "%.0f", tenths / 10);
  } else {
    std::snprintf(number, sizeof(number), "%.1f", tenths / 10);
  }
  return std::string(number) + " " + unit_label;
}

std::string carGearText(int32_t gear) {
  if (gear < 0)
    return "R";
  if (gear == 0)
    return "N";
  return std::to_string(gear);
}

// The order matters: the body must exist before the wheel mounts attach to it, and the camera
// class is loaded now so that setUpPawnCameras has it at start of play.
ACarPawn::ACarPawn() {
  PrimaryActorTick.bCanEverTick = true;
  // After the frame's physics step: the car's state, sensors and time stamps are where the step
  // left it, and the controls it takes reach the next step.
  PrimaryActorTick.TickGroup = engine::TG_PostPhysics;
  pip_camera_class_ = loadPipCameraClass();
  loadCarMaterials(slippery_mat_, non_slippery_mat_);
  engine::UStaticMeshComponent* body = GetMesh();
  body->SetStaticMesh(engine::LoadObject<engine::UStaticMesh>("/Game/Meshes/CarBody"));
  // Moves the centre of mass 8 cm towards the front of the car.
  body->BodyInstance.COMNudge = engine::FVector(8, 0, 0);

  // Each name serves twice, as the mount component's name and as the bone in the wheel setup, so
  // the two cannot drift apart. Negative Y is the left side: PhysWheel_FL sits at (150, -80, -75).
  // Its extra offset of -8 has the same sign as its place, which moves the wheel outwards; the
  // right wheels mirror this with +8.
  const struct {
    const char* bone;
    engine::FVector place;
    bool front;
    float offset_y;
  } wheels[] = {
      {"PhysWheel_FL", {kHalfWheelbase, -kHalfTrack, -kWheelDrop}, true, -8},
      {"PhysWheel_FR", {kHalfWheelbase, kHalfTrack, -kWheelDrop}, true, 8},
      {"PhysWheel_BL", {-kHalfWheelbase, -kHalfTrack, -kWheelDrop}, false, -8},
      {"PhysWheel_BR", {-kHalfWheelbase, kHalfTrack, -kWheelDrop}, false, 8},
  };
  engine::UWheeledVehicleMovementComponent4W* movement = GetVehicleMovement();
  for (const auto& wheel : wheels) {
    auto* mount = CreateDefaultSubobject<engine::USceneComponent>(wheel.bone);
    mount->AttachToComponent(body, engine::FAttachmentTransformRules::KeepRelativeTransform());
    mount->SetRelativeLocation(wheel.place);
    engine::FWheelSetup setup;
    setup.WheelClass = wheel.front ? UCarWheelFront::StaticClass() : UCarWheelRear::StaticClass();
    setup.BoneName = wheel.bone;
    setup.AdditionalOffset = engine::FVector(0, wheel.offset_y, 0);
    // Setups are appended in table order, which fixes the wheel indices: front left 0, front right
    // 1, back left 2, back right 3. Reordering the table renumbers the wheels.
    movement->WheelSetups.push_back(setup);
  }
  setUpMovement(*movement);

  // Mount places are in centimetres from the body's centre. The front left and right mounts lie
  // 12.5 cm to either side of the middle one, so their cameras are 25 cm apart.
  camera_front_center_base_ = makeCameraMount(*this, "camera_front_center_base_", {200, 0, 100});
  camera_front_left_base_ = makeCameraMount(*this, "camera_front_left_base_", {200, -12.5f, 100});
  camera_front_right_base_ = makeCameraMount(*this, "camera_front_right_base_", {200, 12.5f, 100});
  camera_driver_base_ = makeCameraMount(*this, "camera_driver_base_", {0, -25, 125});
  camera_back_center_base_ = makeCameraMount(*this, "camera_back_center_base_", {-200, 0, 100});
  incar_speed_ = makeInCarText(*this, "IncarSpeed", {35, -6, 20});
  incar_gear_ = makeInCarText(*this, "IncarGear", {35, 5, 20});
  engine_sound_ = CreateDefaultSubobject<engine::UAudioComponent>("EngineSound");
  engine_sound_->SetSound(engine::LoadObject<engine::USoundBase>(
      "/Vonrel/VehicleAdv/Sound/Engine_Loop_Cue.Engine_Loop_Cue"));
  engine_sound_->AttachToComponent(GetRootComponent(),
                                   engine::FAttachmentTransformRules::KeepRelativeTransform());
}

void ACarPawn::BeginPlay() {
  engine::AWheeledVehicle::BeginPlay();
  engine_sound_->Play(0);
}

// Call this after BeginPlay, which starts the sound unconditionally; a Stop made earlier would be
// undone by it.
void ACarPawn::initializeForBeginPlay(bool engine_sound) {
  if (engine_sound)
    engine_sound_->Play(0);
  else
    engine_sound_->Stop();
  setUpPawnCameras();
  bindCarInputs(*this);
}

void ACarPawn::setUpPawnCameras() {
  // The suffix is what tells the pawn's cameras apart, so each call needs its own.
  auto spawn = [this](const char* suffix, const engine::FRotator& rotation,
                      engine::USceneComponent* mount) {
    return spawnPawnCamera(*this, pip_camera_class_, suffix, rotation, mount);
  };
  camera_front_center_ = spawn("_camera_front_center", {0, 0, 0}, camera_front_center_base_);
  camera_front_left_ = spawn("_camera_front_left", {0, 0, 0}, camera_front_left_base_);
  camera_front_right_ = spawn("_camera_front_right", {0, 0, 0}, camera_front_right_base_);
  camera_driver_ = spawn("_camera_driver", {0, 0, 0}, camera_driver_base_);
  // The angles are pitch, yaw and roll, so this is a half turn about the vertical axis.
  camera_back_center_ = spawn("_camera_back_center", {0, -180, 0}, camera_back_center_base_);
}

// Several names lead to the same camera. The digits do not follow the left-to-right order of the
// mounts: "1" is the right camera and "2" the left. Before setUpPawnCameras has run, and after
// EndPlay, the names are still there but lead to null.
NamedObjectMap<APIPCamera> ACarPawn::getCameras() const {
  NamedObjectMap<APIPCamera> cameras;
  for (const char* name : {"front_center", "0", ""}) cameras.insert(name, camera_front_center_);
  for (const char* name : {"front_right", "1"}) cameras.insert(name, camera_front_right_);
  for (const char* name : {"front_left", "2"}) cameras.insert(name, camera_front_left_);
  for (const char* name : {"3", "fpv"}) cameras.insert(name, camera_driver_);
  for (const char* name : {"back_center", "4"}) cameras.insert(name, camera_back_center_);
  return cameras;
}

// Pressing Down sends -1 and puts the record in manual gear -1. Letting go sends 0, which counts
// as forward and returns it to automatic with gear 0. Repeated calls with the same sign change the
// throttle but not the gear.
void ACarPawn::setThrottleInput(float value) {
  keyboard_controls_.throttle = value;
  if (value >= 0)
    selectForwardGear();
  else
    selectReverseGear();
}

void ACarPawn::selectReverseGear() {
  // The stored gear doubles as the memory of the last direction: once it is -1, further negative
  // throttle skips this block.
  if (keyboard_controls_.manual_gear >= 0) {
    keyboard_controls_.is_manual_gear = true;
    keyboard_controls_.manual_gear = -1;
    keyboard_controls_.gear_immediate = true;
  }
}

void ACarPawn::selectForwardGear() {
  // Acts only when coming out of reverse. Zero is a placeholder here, as the automatic box picks
  // the gear once is_manual_gear is false.
  if (keyboard_controls_.manual_gear < 0) {
    keyboard_controls_.is_manual_gear = false;
    keyboard_controls_.manual_gear = 0;
    keyboard_controls_.gear_immediate = true;
  }
}

void ACarPawn::setSteeringInput(float value) {
  keyboard_controls_.steering = value;
}

void ACarPawn::setBrakeInput(float value) {
  keyboard_controls_.brake = value;
}

void ACarPawn::pressHandbrake() {
  keyboard_controls_.handbrake = true;
}

void ACarPawn::releaseHandbrake() {
  keyboard_controls_.handbrake = false;
}

void ACarPawn::Tick(float delta_seconds) {
  engine::AWheeledVehicle::Tick(delta_seconds);
  // The up vector points below the horizon once the car has tipped past its side. The first such
  // frame gives the slippery surface and sets the flag, the next gives the gripping one and clears
  // it. A car that comes upright keeps the surface it was given last.
  if (GetRootComponent()->GetUpVector().Z < 0) {
    GetMesh()->SetPhysMaterialOverride(is_low_friction_ ? non_slippery_mat_ : slippery_mat_);
    is_low_friction_ = !is_low_friction_;
  }
  const engine::UWheeledVehicleMovementComponent4W* movement = GetVehicleMovement();
  const SimulatorSettings& settings = getSettings();
  speed_display_string_ = carSpeedText(movement->GetForwardSpeed(), settings.speed_unit_factor,
                                       settings.speed_unit_label);
  // Stored before the colour is asked for below, since getGearDisplayColor goes by this field and
  // not by the movement.
  displayed_gear_ = movement->GetCurrentGear();
  gear_display_string_ = carGearText(displayed_gear_);
  if (IsPlayerControlled() && incar_speed_ != nullptr && incar_gear_ != nullptr) {
    incar_speed_->SetText(speed_display_string_);
    incar_gear_->SetText(gear_display_string_);
    incar_gear_->SetTextRenderColor(getGearDisplayColor());
  }
  // The sound's parameter runs from 0 to 2500 whatever the engine's limit: with a maximum of 5700,
  // 2850 rpm gives 1250. The check avoids dividing by zero when no maximum is reported.
  const float max_rpm = movement->GetEngineMaxRotationSpeed();
  if (max_rpm > 0)
    engine_sound_->SetFloatParameter("RPM", 2500 / max_rpm * movement->GetEngineRotationSpeed());
  // Emitted last, so listeners find this frame's speed and gear texts already in place.
  pawn_events_.pawn_tick.emit(delta_seconds);
}

// Clearing the pointers keeps getCameras from handing out cameras once play has ended.
void ACarPawn::EndPlay(engine::EEndPlayReason::Type) {
  camera_front_center_ = camera_front_left_ = camera_front_right_ = nullptr;
  camera_driver_ = camera_back_center_ = nullptr;
  camera_front_center_base_ = camera_front_left_base_ = camera_front_right_base_ = nullptr;
  camera_driver_base_ = camera_back_center_base_ = nullptr;
}

// Reflects the gear of the latest Tick; before the first one the gear is 0 and the colour is the
// forward one.
engine::FColor ACarPawn::getGearDisplayColor() const {
  return displayed_gear_ < 0 ? gear_display_reverse_color_ : gear_display_color_;
}

// Listeners run inside the engine's hit callback and receive its arguments unchanged.
void ACarPawn::NotifyHit(engine::UPrimitiveComponent* my_comp, engine::AActor* other,
                         engine::UPrimitiveComponent* other_comp, bool self_moved,
                         const engine::FVector& hit_location, const engine::FVector& hit_normal,
                         const engine::FVector& normal_impulse, const engine::FHitResult& hit) {
  pawn_events_.collision.emit(my_comp, other, other_comp, self_moved, hit_location, hit_normal,
                              normal_impulse, hit);
}

}  // namespace qalt
