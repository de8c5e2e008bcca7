#pragma once

#include <functional>

#include "corelib/control/car_vehicle_api.h"
#include "corelib/physics/kinematics.h"

namespace engine {
class APawn;
class UWheeledVehicleMovementComponent;
}  // namespace engine

namespace qalt {

// The car pawn's driver: hands a controls record to the engine's wheeled-vehicle movement and
// reads the car's state back from it for the vehicle API.
class CarPawnApi {
 public:
  using GroundTruth = std::function<BodyKinematics()>;

  // None is owned. `ground_truth` returns a copy of the pawn's ground-truth kinematics.
  CarPawnApi(engine::APawn* pawn, engine::UWheeledVehicleMovementComponent* movement,
             GroundTruth ground_truth, CarVehicleApi* vehicle_api);
  virtual ~CarPawnApi() = default;

  // Game thread. A change from manual to automatic gears leaves reverse for neutral; with
  // automatic gears the movement's box turns into reverse for a negative throttle from rest. A
  // manual gear is asked for only when it differs from the current one.
  void updateMovement(const CarControls& controls);
  // Game thread: read from the movement as it is now. Other threads read the copy `update`
  // stores in the vehicle API.
  CarState getCarState() const;
  // Stores the current state in the vehicle API, then steps it.
  void update();
  // Brings the car to rest with default controls; physics is switched back on only for the
  // pawn's parts that were simulating. Game-thread steps are dispatched and waited for.
  void reset();

 private:
  engine::APawn* pawn_;
  engine::UWheeledVehicleMovementComponent* movement_;
  GroundTruth ground_truth_;
  CarVehicleApi* vehicle_api_;
  CarControls last_controls_;
};

}  // namespace qalt
