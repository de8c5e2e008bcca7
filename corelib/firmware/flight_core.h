#pragma once

#include <memory>
#include <vector>

#include "corelib/firmware/api_control_channel.h"
#include "corelib/firmware/api_control_port.h"
#include "corelib/firmware/board.h"
#include "corelib/firmware/flight_controller.h"
#include "corelib/firmware/flight_core_params.h"
#include "corelib/firmware/message_sink.h"
#include "corelib/firmware/motor_mixer.h"
#include "corelib/firmware/state_source.h"
#include "corelib/firmware/step_object.h"

namespace simple_flight {

// The firmware: the API control channel (with the remote control), one flight controller chosen
// by `controller_type`, and the mixer. Each step updates the board, the channel and the
// controller, turns the controller output into motor outputs and writes them to the board.
//
// Threads: `reset` and `update` run on the thread that steps the vehicle's physics; command
// threads reach the firmware only through `apiControl`.
class FlightCore : public StepObject {
 public:
  // All are shared, not owned, and outlive the core. The controller reads `controller_state`
  // (only ever from `update`; the estimator when null), the channel the estimator, which command
  // threads reach through it. Throws std::invalid_argument for an unknown `controller_type`
  // ("Cannot recognize controller specified by params->controller_type") and for a default
  // vehicle state the arming state machine cannot start from.
  FlightCore(FlightCoreParams* params, Board* board, MessageSink* message_sink,
             const StateSource* state_estimator, const StateSource* controller_state = nullptr);
  ~FlightCore() override;

  // Resets the board, the message link, the controller and the channel; motors become zeros.
  void reset() override;
  // Exceptions of the channel and the controller pass through; the board then keeps its
  // previous motor outputs.
  void update() override;

  ApiControlPort& apiControl() { return api_control_; }

  const std::vector<float>& getMotorOutputs() const { return motor_outputs_; }

 private:
  // Each step reads all of these; the channel's hot fields follow them.
  FlightCoreParams* params_;
  Board* board_;
  MessageSink* message_sink_;
  std::unique_ptr<FlightController> controller_;
  std::vector<float> motor_outputs_;
  MotorMixer mixer_;
  const StateSource* state_estimator_;
  ApiControlChannel api_control_;
};

}  // namespace simple_flight
