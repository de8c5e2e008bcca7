#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Source/Vehicles/Car/car_pawn_api.h"
#include "Source/Vehicles/pawn_sim_adapter.h"
#include "corelib/control/car_vehicle_api.h"

namespace qalt {

class ACarPawn;

// A car vehicle: the pawn adapter plus the car's vehicle API and the driver of its wheeled
// movement. Each frame, on the pawn's tick, it picks the controls — a client's under API
// control, else the wheel or joystick when one is configured, else the keyboard — drives the
// car with them and keeps the vehicle API's car state current.
class CarPawnSimAdapter : public PawnSimAdapter {
 public:
  // The pawn must be an ACarPawn; it and its events outlive the adapter.
  explicit CarPawnSimAdapter(const PawnSimAdapterParams& params);
  CarPawnSimAdapter(const PawnSimAdapterParams& params, std::unique_ptr<JoystickReader> joystick);
  ~CarPawnSimAdapter() override;

  // Game thread. The base set-up, then the vehicle API the vehicle's type selects and the pawn
  // driver. A type without a maker throws, naming the vehicle.
  void initialize() override;
  // Stores the car's state in the vehicle API and steps it, then the base update.
  void update() override;
  void writeReport(ReportWriter& writer) override;
  // Ground truth from the pawn and the vehicle API's status texts kept for showing.
  void updateRenderedState(float dt) override;
  // Hands the remote control to the vehicle API, drives the car with this frame's controls and
  // shows them. A failure is shown on screen and the frame goes on.
  void updateRendering(float dt) override;
  // The base columns, then throttle, steering, brake, gear, handbrake, rpm and speed.
  std::string getRecordFileLine(bool is_header_line) const override;
  VehicleApiBase* getVehicleApi() const override { return vehicle_api_.get(); }

  CarVehicleApi* getCarApi() const { return vehicle_api_.get(); }
  // A copy of the controls the car was last driven with.
  CarControls getCurrentControls() const;

 protected:
  // The base reset, then the car brought to rest with default controls.
  void doReset() override;

 private:
  void updateCarControls();
  // Turns the wheel or joystick reading into controls; false when the device reads invalid.
  bool readJoystickControls(const RCData& rc);
  void updateForceFeedback(const RCData& rc);

  ACarPawn* car_pawn_;
  std::unique_ptr<CarVehicleApi> vehicle_api_;
  std::unique_ptr<CarPawnApi> pawn_api_;
  CarControls joystick_controls_;

  // Guards what the recording thread reads and the status texts.
  mutable std::mutex controls_mutex_;
  CarControls current_controls_;
  std::vector<std::string> status_messages_;
};

}  // namespace qalt
