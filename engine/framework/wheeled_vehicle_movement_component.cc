/*
 * Turns wheel, engine, gearbox and steering settings into one vehicle setup and hands it, with a
 * shared link, to the rigid bodies of the world's collision scene. From then on inputs go out
 * through the link and readings come back through it; the driving itself is not computed here.
 * BeginPlay makes the vehicle if it can, and the tick tries again while there is none or when the
 * chassis has a new id. The base class fills in the wheels first, then the subclass checks them
 * and adds the drivetrain in BuildSetup.
 */
#include "engine/framework/wheeled_vehicle_movement_component.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "engine/collision/eigen_conversions.h"
#include "engine/core/engine_log.h"
#include "engine/framework/actor.h"
#include "engine/framework/primitive_component.h"
#include "engine/framework/vehicle_wheel.h"
#include "engine/framework/world.h"
#include "engine/framework/world_scene.h"

namespace engine {

QALT_IMPLEMENT_ABSTRACT_CLASS(UWheeledVehicleMovementComponent, "WheeledVehicleMovementComponent",
                              "Engine", [](UClass&) {})
QALT_IMPLEMENT_CLASS(UWheeledVehicleMovementComponent4W, "WheeledVehicleMovementComponent4W",
                     "Engine", [](UClass&) {})

namespace {

// Not a number reads as no input; the rest is held to its range.
float InRange(float value, float low, float high) {
  // Infinity also reads as 0, not as the end of the range. Clamp alone would let a NaN through,
  // since comparisons with it are false.
  return std::isfinite(value) ? std::clamp(value, low, high) : 0.0f;
}

collision::PiecewiseLinear ToPiecewise(const FRichCurve& curve) {
  collision::PiecewiseLinear points;
  // Only the time and value of each key are carried over, in the order of the curve's keys.
  for (const FRichCurve::FKey& key : curve.GetKeys()) points.emplace_back(key.Time, key.Value);
  return points;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The movement

void UWheeledVehicleMovementComponent::ReportSetupError(const std::string& why) {
  // Set-up is tried again every tick until it works; one line says why it does not.
  if (why == reported_error_)
    return;
  // Kept so that a different reason is logged at once; MakeVehicle clears it on success, so the
  // same failure later is logged again.
  reported_error_ = why;
  const AActor* owner = GetOwner();
  EngineLog(LogEngine, ELogVerbosity::Error,
            "Wheeled vehicle " + (owner != nullptr ? owner->GetName() : std::string("?")) + "." +
                GetName() + " cannot drive: " + why);
}

// The link is made here and kept from one vehicle to the next, so setters and getters can use it
// before there is a vehicle and the inputs last through a remake.
UWheeledVehicleMovementComponent::UWheeledVehicleMovementComponent()
    : link_(std::make_shared<collision::VehicleLink>()) {
  // Without ticks, a set-up that was incomplete at BeginPlay would not be tried again.
  bCanEverTick = true;
}

UPrimitiveComponent* UWheeledVehicleMovementComponent::Chassis() const {
  // A set component that is not a primitive gives null; the owner's root is not tried in its
  // place.
  if (UpdatedComponent != nullptr)
    return Cast<UPrimitiveComponent>(UpdatedComponent);
  return GetOwner() != nullptr ? Cast<UPrimitiveComponent>(GetOwner()->GetRootComponent())
                               : nullptr;
}

void UWheeledVehicleMovementComponent::BeginPlay() {
  UActorComponent::BeginPlay();
  MakeVehicle();
}

void UWheeledVehicleMovementComponent::OnUnregister() {
  // Comes before the base class unregisters, because RemoveVehicle needs the world: without one it
  // only forgets the id.
  RemoveVehicle();
  UActorComponent::OnUnregister();
}

void UWheeledVehicleMovementComponent::OnActivated(bool reset) {
  if (reset)
    SetToRestState();
}

void UWheeledVehicleMovementComponent::TickComponent(float delta_seconds) {
  UActorComponent::TickComponent(delta_seconds);
  UWorld* world = GetWorld();
  UPrimitiveComponent* chassis = Chassis();
  if (world == nullptr || chassis == nullptr)
    return;
  // A chassis registered again is a new body in the scene; the vehicle follows it.
  if (chassis_id_ != 0 && world->GetCollisionScene().IdOf(chassis) != chassis_id_)
    RemoveVehicle();
  // Also reached right after the removal above, so a chassis with a new body gets its vehicle in
  // the same tick.
  if (chassis_id_ == 0)
    MakeVehicle();
}

// Builds the wheels and the setup in locals and commits them only once BuildSetup agrees, so a
// failed attempt leaves the members and the chassis as they were. A missing world, chassis or
// scene id returns without a message, while a bad wheel class, bone or setup is reported.
void UWheeledVehicleMovementComponent::MakeVehicle() {
  UWorld* world = GetWorld();
  UPrimitiveComponent* chassis = Chassis();
  if (world == nullptr || chassis == nullptr || !chassis->IsRegistered())
    return;
  FWorldCollisionScene& scene = world->GetCollisionScene();
  const collision::ComponentId id = scene.IdOf(chassis);
  if (id == collision::kNoComponent)
    return;

  collision::VehicleSetup setup;
  std::vector<std::unique_ptr<UVehicleWheel>> wheels;
  const FTransform& frame = chassis->GetComponentTransform();
  for (const FWheelSetup& wheel_setup : WheelSetups) {
    const UClass* cls =
        wheel_setup.WheelClass != nullptr ? wheel_setup.WheelClass : UVehicleWheel::StaticClass();
    // The class is checked before it is constructed, which is what makes the static_cast below
    // valid.
    std::unique_ptr<UObject> object =
        cls->IsChildOf(UVehicleWheel::StaticClass()) ? cls->Construct() : nullptr;
    if (object == nullptr) {
      ReportSetupError("wheel class " + cls->GetName() + " is not a vehicle wheel");
      return;
    }
    wheels.emplace_back(static_cast<UVehicleWheel*>(object.release()));
    const UVehicleWheel& wheel = *wheels.back();
    // Looked up on the owner, so the component may hang anywhere on the actor, not just under the
    // chassis.
    const auto* bone = Cast<USceneComponent>(GetOwner()->FindComponentByName(wheel_setup.BoneName));
    if (bone == nullptr) {
      ReportSetupError("no bone named \"" + wheel_setup.BoneName + "\"");
      return;
    }
    collision::WheelSetup out;
    // Takes the bone's world position into the chassis's axes by undoing translation, then
    // rotation; scale is not undone, so lengths stay in world cm. With the chassis at (100, 0, 0)
    // and its X axis along world Y, a bone at (100, 150, 0) is (0, 150, 0) away and comes out as
    // (150, 0, 0). The extra offset is added after that, so it is not rotated.
    const FVector local =
        frame.Rotation.Inverse().RotateVector(bone->GetComponentLocation() - frame.Translation) +
        wheel_setup.AdditionalOffset;
    out.position = collision::ToEigen(local);
    out.radius = wheel.ShapeRadius;
    out.width = wheel.ShapeWidth;
    out.max_steer_angle = wheel.SteerAngle;
    out.affected_by_handbrake = wheel.bAffectedByHandbrake;
    out.max_brake_torque = wheel.MaxBrakeTorque;
    out.max_handbrake_torque = wheel.MaxHandBrakeTorque;
    out.suspension_max_raise = wheel.SuspensionMaxRaise;
    out.suspension_max_drop = wheel.SuspensionMaxDrop;
    out.suspension_natural_frequency = wheel.SuspensionNaturalFrequency;
    out.suspension_damping_ratio = wheel.SuspensionDampingRatio;
    out.friction_slip = vehicle_defaults::kTyreFriction;
    out.rolling_resistance_torque = vehicle_defaults::kRollingResistanceTorque;
    setup.wheels.push_back(out);
  }
  setup.drag_area = vehicle_defaults::kDragCoefficient * vehicle_defaults::kFrontalAreaM2;
  setup.air_density = vehicle_defaults::kAirDensityKgPerM3;
  std::string why;
  // Must follow the loop, since the subclass counts the wheels and writes drive shares into them.
  if (!BuildSetup(setup, why)) {
    ReportSetupError(why);
    return;
  }
  reported_error_.clear();

  // The body's mass and inertia are touched only now that the setup is known to be good.
  chassis->BodyInstance.InertiaTensorScale = InertiaTensorScale;
  chassis->SetMassOverrideInKg("", Mass);
  // Frees the wheels of an earlier vehicle, so pointers taken from Wheels() before a remake must
  // not be kept.
  owned_wheels_ = std::move(wheels);
  wheels_.clear();
  for (const auto& wheel : owned_wheels_) wheels_.push_back(wheel.get());
  scene.GetRigidBodies().SetVehicle(id, setup, link_);
  // A non-zero id marks the vehicle as made and stops the tick from making another.
  chassis_id_ = id;
}

void UWheeledVehicleMovementComponent::RemoveVehicle() {
  UWorld* world = GetWorld();
  // Uses the id the vehicle was made on, not the chassis's present one, which may have changed or
  // gone. The wheel objects stay until the next vehicle replaces them.
  if (chassis_id_ != 0 && world != nullptr)
    world->GetCollisionScene().GetRigidBodies().RemoveVehicle(chassis_id_);
  chassis_id_ = 0;
}

// ---------------------------------------------------------------------------------------------
// Inputs and outputs

void UWheeledVehicleMovementComponent::SetThrottleInput(float throttle) {
  // The link takes the controls as a whole, so controls_ keeps the last value of the others and
  // every setter sends the full set.
  controls_.throttle = InRange(throttle, -1.0f, 1.0f);
  link_->SetControls(controls_);
}

void UWheeledVehicleMovementComponent::SetSteeringInput(float steering) {
  controls_.steering = InRange(steering, -1.0f, 1.0f);
  link_->SetControls(controls_);
}

void UWheeledVehicleMovementComponent::SetBrakeInput(float brake) {
  controls_.brake = InRange(brake, 0.0f, 1.0f);
  link_->SetControls(controls_);
}

void UWheeledVehicleMovementComponent::SetHandbrakeInput(bool handbrake) {
  controls_.handbrake = handbrake;
  link_->SetControls(controls_);
}

void UWheeledVehicleMovementComponent::SetUseAutoGears(bool use_auto_gears) {
  controls_.use_auto_gears = use_auto_gears;
  link_->SetControls(controls_);
}

void UWheeledVehicleMovementComponent::SetTargetGear(int32_t gear, bool immediate) {
  // A one-off request kept out of controls_, so a later throttle or steering change does not send
  // it again.
  link_->RequestGear(gear, immediate);
}

void UWheeledVehicleMovementComponent::SetToRestState() {
  link_->RequestRest();
}

float UWheeledVehicleMovementComponent::GetForwardSpeed() const {
  return static_cast<float>(link_->Readings().forward_speed);
}

int32_t UWheeledVehicleMovementComponent::GetCurrentGear() const {
  return link_->Readings().current_gear;
}

int32_t UWheeledVehicleMovementComponent::GetTargetGear() const {
  return link_->Readings().target_gear;
}

float UWheeledVehicleMovementComponent::GetEngineRotationSpeed() const {
  return static_cast<float>(link_->Readings().engine_rpm);
}

FWheelStatus UWheeledVehicleMovementComponent::GetWheelStatus(int32_t index) const {
  // One copy serves both the bounds check and the read, so a physics step in between cannot change
  // the list under them.
  const collision::VehicleReadings readings = link_->Readings();
  FWheelStatus status;
  if (index < 0 || index >= static_cast<int32_t>(readings.wheels.size()))
    return status;
  const collision::WheelReading& wheel = readings.wheels[static_cast<size_t>(index)];
  status.SteerAngle = static_cast<float>(wheel.steer_angle);
  status.RotationSpeed = static_cast<float>(wheel.rotation_speed);
  status.SuspensionOffset = static_cast<float>(wheel.suspension_offset);
  status.bInContact = wheel.in_contact;
  return status;
}

// ---------------------------------------------------------------------------------------------
// The four-wheel vehicle

FVehicleTransmissionData::FVehicleTransmissionData() {
  // The constructor fills the list, so a subclass that wants its own gears must clear it first or
  // they are added after these.
  for (float ratio : vehicle_defaults::kGearRatios) {
    FVehicleGearData gear;
    gear.Ratio = ratio;
    ForwardGears.push_back(gear);
  }
}

UWheeledVehicleMovementComponent4W::UWheeledVehicleMovementComponent4W() {
  // Both keys hold 400 N·m, which makes the default torque flat up to the default top speed.
  EngineSetup.TorqueCurve.GetRichCurve()->AddKey(0.0f, 400.0f);
  EngineSetup.TorqueCurve.GetRichCurve()->AddKey(vehicle_defaults::kMaxRPM, 400.0f);
  SteeringCurve.GetRichCurve()->AddKey(0.0f, 1.0f);
}

void UWheeledVehicleMovementComponent4W::BeginPlay() {
  // Set before the base class makes the vehicle, so that it starts in the right gear mode. This
  // replaces an earlier call to SetUseAutoGears.
  SetUseAutoGears(TransmissionSetup.bUseGearAutoBox);
  UWheeledVehicleMovementComponent::BeginPlay();
}

bool UWheeledVehicleMovementComponent4W::BuildSetup(collision::VehicleSetup& setup,
                                                    std::string& why) const {
  if (setup.wheels.size() != 4) {
    why = "a four-wheel vehicle needs 4 wheel set-ups, not " + std::to_string(setup.wheels.size());
    return false;
  }
  // The front axle's share of the drive, from 0 to 1. A split of 0.45 gives each front wheel 0.225
  // and each rear wheel 0.275; rear drive gives 0 and 0.5. The four shares add up to 1.
  double front = 0.0;
  switch (DifferentialSetup.DifferentialType) {
    case EVehicleDifferential4W::LimitedSlip_FrontDrive:
    case EVehicleDifferential4W::Open_FrontDrive:
      front = 1.0;
      break;
    case EVehicleDifferential4W::LimitedSlip_RearDrive:
    case EVehicleDifferential4W::Open_RearDrive:
      front = 0.0;
      break;
    default:
      // Reached by the two four-wheel kinds. A split that is not a number becomes 0, which sends
      // the whole drive to the rear.
      front = InRange(DifferentialSetup.FrontRearSplit, 0.0f, 1.0f);
  }
  // Relies on the order of WheelSetups: the first two are taken as the front axle, whatever their
  // bones' positions.
  setup.wheels[0].drive_share = setup.wheels[1].drive_share = front / 2.0;
  setup.wheels[2].drive_share = setup.wheels[3].drive_share = (1.0 - front) / 2.0;

  collision::DrivetrainSetup& drive = setup.drivetrain;
  drive.max_rpm = EngineSetup.MaxRPM;
  drive.torque_curve = ToPiecewise(EngineSetup.TorqueCurve.EditorCurveData);
  for (const FVehicleGearData& gear : TransmissionSetup.ForwardGears)
    drive.forward_gears.push_back({gear.Ratio, gear.UpRatio, gear.DownRatio});
  drive.reverse_gear_ratio = TransmissionSetup.ReverseGearRatio;
  drive.reverse_max_rpm = TransmissionSetup.ReverseMaxRPM;
  drive.final_ratio = TransmissionSetup.FinalRatio;
  drive.gear_switch_time = TransmissionSetup.GearSwitchTime;
  drive.gear_auto_box_latency = TransmissionSetup.GearAutoBoxLatency;
  drive.direction_change_speed = vehicle_defaults::kDirectionChangeSpeed;
  setup.steering_curve = ToPiecewise(SteeringCurve.EditorCurveData);
  return true;
}

}  // namespace engine
