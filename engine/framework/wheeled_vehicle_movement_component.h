#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/collision/vehicle_setup.h"
#include "engine/core/rich_curve.h"
#include "engine/framework/actor_component.h"
#include "engine/framework/vehicle_tuning_defaults.h"

namespace engine {

class UClass;
class UPrimitiveComponent;
class USceneComponent;
class UVehicleWheel;

// Where a wheel sits: the wheel class whose defaults it takes, and the bone it hangs at. The
// stand-in's skinned meshes have no skeleton: a bone is the owner's scene component of that
// name, the wheel's centre at its rest mark, moved by AdditionalOffset (cm, chassis axes).
struct FWheelSetup {
  UClass* WheelClass = nullptr;
  std::string BoneName;
  FVector AdditionalOffset;
};

// One wheel as it runs: degrees, degrees per second (positive rolling forwards), cm above the
// rest mark.
struct FWheelStatus {
  float SteerAngle = 0.0f;
  float RotationSpeed = 0.0f;
  float SuspensionOffset = 0.0f;
  bool bInContact = false;
};

// Drives the owner's simulated chassis (the updated component, by default the root) as a
// wheeled vehicle in the world's dynamics: the wheels hang from the chassis on springs,
// ray-cast against what the chassis collides with and push it by tyre forces from the drive,
// brakes and steering, every fixed physics step. The chassis's own collisions (and their
// NotifyHit) are the world's as for any simulated body.
//
// Inputs and set-up belong to the game thread; the outputs (speed, gear, engine speed, wheel
// states) are copies refreshed after each physics step and may be read from any thread.
class UWheeledVehicleMovementComponent : public UActorComponent {
  QALT_DECLARE_CLASS(UWheeledVehicleMovementComponent, UActorComponent)

 public:
  UWheeledVehicleMovementComponent();

  // Set-up, read when the vehicle is made: at play's start, else at the first tick it is
  // complete (a chassis, a bone for every wheel; one error line says what is missing), and
  // again after the chassis re-registers.
  std::vector<FWheelSetup> WheelSetups;
  // The chassis: a primitive (the owner's root when unset).
  USceneComponent* UpdatedComponent = nullptr;
  float Mass = vehicle_defaults::kMassKg;
  FVector InertiaTensorScale = FVector(1.0f, 1.0f, 1.0f);
  // Recorded: the ray-cast tyres take their load as it comes.
  float MinNormalizedTireLoad = 0.0f;
  float MinNormalizedTireLoadFiltered = 0.2308f;
  float MaxNormalizedTireLoad = 2.0f;
  float MaxNormalizedTireLoadFiltered = 2.0f;
  // The wheels made from WheelSetups, in their order, once the vehicle is made.
  const std::vector<UVehicleWheel*>& Wheels() const { return wheels_; }

  // Inputs, clamped to their ranges: throttle and steering -1..1 (positive forwards, right),
  // brake 0..1. A value that is not a number reads as 0.
  void SetThrottleInput(float throttle);
  void SetSteeringInput(float steering);
  void SetBrakeInput(float brake);
  void SetHandbrakeInput(bool handbrake);
  // -1 reverse, 0 neutral, 1.. forward (clamped to the box); immediate skips the switch time.
  void SetTargetGear(int32_t gear, bool immediate);
  void SetUseAutoGears(bool use_auto_gears);
  bool GetUseAutoGears() const { return controls_.use_auto_gears; }

  // Outputs, any thread. Speed in cm/s along the chassis's forward axis.
  float GetForwardSpeed() const;
  int32_t GetCurrentGear() const;
  int32_t GetTargetGear() const;
  float GetEngineRotationSpeed() const;
  virtual float GetEngineMaxRotationSpeed() const = 0;
  // A zero status for an index that has no wheel.
  FWheelStatus GetWheelStatus(int32_t index) const;

  // Puts the wheels and the drive at rest at the next physics step: neutral, engine stopped,
  // wheels still. Activating with reset does the same.
  void SetToRestState();

  void TickComponent(float delta_seconds) override;

 protected:
  // The drive and steering set-up of the subclass; false, saying why, when it cannot drive the
  // wheel set-ups it has.
  virtual bool BuildSetup(collision::VehicleSetup& setup, std::string& why) const = 0;

  void BeginPlay() override;
  void OnUnregister() override;
  void OnActivated(bool reset) override;

 private:
  void MakeVehicle();
  void RemoveVehicle();
  UPrimitiveComponent* Chassis() const;
  void ReportSetupError(const std::string& why);

  collision::VehicleControls controls_;
  std::shared_ptr<collision::VehicleLink> link_;
  std::vector<UVehicleWheel*> wheels_;
  std::vector<std::unique_ptr<UVehicleWheel>> owned_wheels_;
  // The chassis's id in the world's collision scene the vehicle was made on (0: none).
  uint64_t chassis_id_ = 0;
  std::string reported_error_;
};

namespace EVehicleDifferential4W {
enum Type {
  LimitedSlip_4W,
  LimitedSlip_FrontDrive,
  LimitedSlip_RearDrive,
  Open_4W,
  Open_FrontDrive,
  Open_RearDrive,
};
}

// Engine torque (N·m) over engine speed (rpm).
struct FVehicleEngineData {
  FRuntimeFloatCurve TorqueCurve;
  float MaxRPM = vehicle_defaults::kMaxRPM;
};

// How the drive splits: the four-wheel kinds share it front to rear by FrontRearSplit (the
// front's share); each axle shares it equally between its wheels, so limited slip and open
// differentials drive alike.
struct FVehicleDifferential4WData {
  EVehicleDifferential4W::Type DifferentialType = EVehicleDifferential4W::LimitedSlip_4W;
  float FrontRearSplit = 0.45f;
};

struct FVehicleGearData {
  float Ratio = 1.0f;
  // Shares of the max engine speed below which the automatic box shifts down, and above which
  // up.
  float DownRatio = vehicle_defaults::kGearDownRatio;
  float UpRatio = vehicle_defaults::kGearUpRatio;
};

struct FVehicleTransmissionData {
  // Whether play starts with automatic gears.
  bool bUseGearAutoBox = true;
  // Seconds without drive while a gear changes, and the least time between automatic shifts.
  float GearSwitchTime = vehicle_defaults::kGearSwitchTime;
  float GearAutoBoxLatency = vehicle_defaults::kGearAutoBoxLatency;
  float FinalRatio = vehicle_defaults::kFinalRatio;
  std::vector<FVehicleGearData> ForwardGears;
  float ReverseGearRatio = vehicle_defaults::kReverseGearRatio;
  // The engine speed (rpm) at which the limiter cuts the drive in reverse (MaxRPM if lower).
  float ReverseMaxRPM = vehicle_defaults::kReverseMaxRPM;
  FVehicleTransmissionData();
};

// The four-wheel vehicle: exactly four wheel set-ups, front left, front right, rear left, rear
// right. Steering reach falls with speed along SteeringCurve (km/h to a share of each wheel's
// steer angle).
class UWheeledVehicleMovementComponent4W : public UWheeledVehicleMovementComponent {
  QALT_DECLARE_CLASS(UWheeledVehicleMovementComponent4W, UWheeledVehicleMovementComponent)

 public:
  UWheeledVehicleMovementComponent4W();

  FVehicleEngineData EngineSetup;
  FVehicleDifferential4WData DifferentialSetup;
  FVehicleTransmissionData TransmissionSetup;
  FRuntimeFloatCurve SteeringCurve;

  float GetEngineMaxRotationSpeed() const override { return EngineSetup.MaxRPM; }

 protected:
  // Starts with automatic gears as the transmission set-up says.
  void BeginPlay() override;
  bool BuildSetup(collision::VehicleSetup& setup, std::string& why) const override;
};

}  // namespace engine
