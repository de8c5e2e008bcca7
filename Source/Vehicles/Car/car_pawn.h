#pragma once

#include <cstdint>
#include <string>

#include "Source/pawn_events.h"
#include "corelib/control/car_api_types.h"
#include "engine/core/color.h"
#include "engine/framework/wheeled_vehicle.h"

namespace qalt {

// The speed shown in the car: |speed| in the settings' unit, to a tenth, and the unit label.
std::string carSpeedText(float forward_speed_cm_per_s, float unit_factor,
                         const std::string& unit_label);
// "R" for reverse, "N" for neutral, otherwise the gear's number.
std::string carGearText(int32_t gear);

// The body of a car: the engine's four-wheel vehicle tuned as the simulator's car, its wheel
// mounts, the controls the keyboard sets, and the speed and gear texts it shows. Its adapter hears
// of its hits and frame ticks through its pawn events. Game thread.
class ACarPawn : public engine::AWheeledVehicle {
  QALT_DECLARE_CLASS(ACarPawn, engine::AWheeledVehicle)

 public:
  ACarPawn();

  // Refreshes the speed and gear texts, then tells the adapter of the frame.
  void Tick(float delta_seconds) override;
  void NotifyHit(engine::UPrimitiveComponent* my_comp, engine::AActor* other,
                 engine::UPrimitiveComponent* other_comp, bool self_moved,
                 const engine::FVector& hit_location, const engine::FVector& hit_normal,
                 const engine::FVector& normal_impulse, const engine::FHitResult& hit) override;

  PawnEvents& getPawnEvents() { return pawn_events_; }
  CarControls& getKeyBoardControls() { return keyboard_controls_; }
  const std::string& getSpeedDisplayString() const { return speed_display_string_; }
  const std::string& getGearDisplayString() const { return gear_display_string_; }
  // The gear text's colour: red in reverse, white otherwise.
  engine::FColor getGearDisplayColor() const;

 private:
  PawnEvents pawn_events_;
  CarControls keyboard_controls_;
  std::string speed_display_string_;
  std::string gear_display_string_;
  int32_t displayed_gear_ = 0;
  engine::FColor gear_display_reverse_color_{255, 0, 0, 255};
  engine::FColor gear_display_color_{255, 255, 255, 255};
};

}  // namespace qalt
