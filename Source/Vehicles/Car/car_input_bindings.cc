/*
 * Keeps the car's keys as one table of rows and hands it to the shared row binder together with
 * the pawn that receives the input.
 */
#include "Source/Vehicles/Car/car_input_bindings.h"

#include <vector>

#include "Source/Input/input_binding_tables.h"
#include "Source/Vehicles/Car/car_pawn.h"

namespace qalt {

namespace {

using Row = InputBindingRow<ACarPawn>;

// In binding order: the arrow keys, the handbrake, then the space bar and the gamepad.
std::vector<Row> carBindingRows() {
  // The number in an axis row scales what its handler receives: Down sends -1 to setThrottleInput,
  // which selects reverse, and Left sends -0.5, half the stick's full steering. End needs two rows
  // because press and release go to different handlers.
  return {
      axisRow<ACarPawn>("MoveForward", "Up", 1.0f, &ACarPawn::setThrottleInput),
      axisRow<ACarPawn>("MoveForward", "Down", -1.0f, &ACarPawn::setThrottleInput),
      axisRow<ACarPawn>("MoveRight", "Right", 0.5f, &ACarPawn::setSteeringInput),
      axisRow<ACarPawn>("MoveRight", "Left", -0.5f, &ACarPawn::setSteeringInput),
      actionRow<ACarPawn>("Handbrake", "End", &ACarPawn::pressHandbrake, true),
      actionRow<ACarPawn>("Handbrake", "End", &ACarPawn::releaseHandbrake),
      axisRow<ACarPawn>("Footbrake", "SpaceBar", 1.0f, &ACarPawn::setBrakeInput),
      axisRow<ACarPawn>("MoveRight", "Gamepad_LeftX", 1.0f, &ACarPawn::setSteeringInput),
      axisRow<ACarPawn>("MoveForward", "Gamepad_RightTriggerAxis", 1.0f,
                        &ACarPawn::setThrottleInput),
      axisRow<ACarPawn>("Footbrake", "Gamepad_LeftTriggerAxis", 1.0f, &ACarPawn::setBrakeInput),
  };
}

}  // namespace

void bindCarInputs(ACarPawn& pawn) {
  bindInputRows(&pawn, carBindingRows());
}

}  // namespace qalt
