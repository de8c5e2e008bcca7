#pragma once

#include <cstdint>
#include <string>

#include "Source/Camera/pip_camera.h"
#include "Source/Vehicles/pawn_events.h"
#include "corelib/api/named_object_map.h"
#include "corelib/control/car_api_types.h"
#include "engine/core/color.h"
#include "engine/framework/wheeled_vehicle.h"

namespace engine {
class UAudioComponent;
class UClass;
class UPhysicalMaterial;
class USceneComponent;
class UTextRenderComponent;
}  // namespace engine

namespace qalt {

// The speed shown in the car: |speed| in the settings' unit, to a tenth, and the unit label.
std::string carSpeedText(float forward_speed_cm_per_s, float unit_factor,
                         const std::string& unit_label);
// "R" for reverse, "N" for neutral, otherwise the gear's number.
std::string carGearText(int32_t gear);

// The body of a car: the engine's four-wheel vehicle tuned as the simulator's car, its wheel
// and camera mounts, the controls the keyboard sets, and the speed and gear texts it shows, also
// inside the car while a player drives it. Its adapter hears of its hits and frame ticks through
// its pawn events. Game thread.
class ACarPawn : public engine::AWheeledVehicle {
  QALT_DECLARE_CLASS(ACarPawn, engine::AWheeledVehicle)

 public:
  ACarPawn();

  // The engine sound starts playing.
  void BeginPlay() override;
  // Refreshes the speed and gear texts and the engine sound's pitch, then tells the adapter of
  // the frame. Lying on its roof, the body's surface swaps between slippery and gripping each
  // frame, so that it can rock off its roof.
  void Tick(float delta_seconds) override;
  // Forgets the cameras and their mounts; the actor's own end of play is not run, so the
  // cameras are left to the level.
  void EndPlay(engine::EEndPlayReason::Type reason) override;
  void NotifyHit(engine::UPrimitiveComponent* my_comp, engine::AActor* other,
                 engine::UPrimitiveComponent* other_comp, bool self_moved,
                 const engine::FVector& hit_location, const engine::FVector& hit_normal,
                 const engine::FVector& normal_impulse, const engine::FHitResult& hit) override;

  // Start of play: the engine sound on or off, the cameras on their mounts, then the car's keys
  // bound on the first player controller.
  void initializeForBeginPlay(bool engine_sound);
  // One camera of the pawn's camera class on each mount, named after the pawn; the back one
  // looks backwards. A mount whose camera cannot be made stays empty.
  void setUpPawnCameras();
  // The cameras by the names clients use for them ("front_center", "0", "fpv", ...); a mount
  // without a camera is filed as null.
  NamedObjectMap<APIPCamera> getCameras() const;

  // The keyboard's handlers. A throttle below zero selects reverse, zero or above forward; the
  // gear changes only when the sign does.
  void setThrottleInput(float value);
  void setSteeringInput(float value);
  void setBrakeInput(float value);
  void pressHandbrake();
  void releaseHandbrake();

  PawnEvents& getPawnEvents() { return pawn_events_; }
  CarControls& getKeyBoardControls() { return keyboard_controls_; }
  const std::string& getSpeedDisplayString() const { return speed_display_string_; }
  const std::string& getGearDisplayString() const { return gear_display_string_; }
  // The gear text's colour: red in reverse, white otherwise.
  engine::FColor getGearDisplayColor() const;
  // The texts shown inside the car; empty until a player drives it.
  const engine::UTextRenderComponent* getInCarSpeedText() const { return incar_speed_; }
  const engine::UTextRenderComponent* getInCarGearText() const { return incar_gear_; }
  const engine::UAudioComponent* getEngineSound() const { return engine_sound_; }
  // The surfaces of the "DefaultCar" pawn path; null when that asset did not load.
  engine::UPhysicalMaterial* getSlipperyMaterial() const { return slippery_mat_; }
  engine::UPhysicalMaterial* getNonSlipperyMaterial() const { return non_slippery_mat_; }

 private:
  void selectReverseGear();
  void selectForwardGear();

  engine::UClass* pip_camera_class_ = nullptr;
  PawnEvents pawn_events_;
  // Whether the slippery surface was the last one given.
  bool is_low_friction_ = false;
  engine::UPhysicalMaterial* slippery_mat_ = nullptr;
  engine::UPhysicalMaterial* non_slippery_mat_ = nullptr;
  engine::USceneComponent* camera_front_center_base_ = nullptr;
  engine::USceneComponent* camera_front_left_base_ = nullptr;
  engine::USceneComponent* camera_front_right_base_ = nullptr;
  engine::USceneComponent* camera_driver_base_ = nullptr;
  engine::USceneComponent* camera_back_center_base_ = nullptr;
  APIPCamera* camera_front_center_ = nullptr;
  APIPCamera* camera_front_left_ = nullptr;
  APIPCamera* camera_front_right_ = nullptr;
  APIPCamera* camera_driver_ = nullptr;
  APIPCamera* camera_back_center_ = nullptr;
  engine::UTextRenderComponent* incar_speed_ = nullptr;
  engine::UTextRenderComponent* incar_gear_ = nullptr;
  engine::UAudioComponent* engine_sound_ = nullptr;
  CarControls keyboard_controls_;
  std::string speed_display_string_;
  std::string gear_display_string_;
  int32_t displayed_gear_ = 0;
  engine::FColor gear_display_reverse_color_{255, 0, 0, 255};
  engine::FColor gear_display_color_{255, 255, 255, 255};
};

}  // namespace qalt
