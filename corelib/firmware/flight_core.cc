/*
 * Builds the firmware's parts and runs them one step at a time. An update refreshes the board
 * first, then the goals, then the controller, so each works on this step's data. The controller's
 * output becomes motor values, either directly or through the mixer, and these reach the board
 * last.
 */
#include "corelib/firmware/flight_core.h"

#include <stdexcept>

#include "corelib/firmware/axis_cascade_controller.h"
#include "corelib/firmware/model_integrating_controller.h"

namespace simple_flight {

FlightCore::FlightCore(FlightCoreParams* params, Board* board, MessageSink* message_sink,
                       const StateSource* state_estimator, const StateSource* controller_state)
    : params_(params),
      board_(board),
      message_sink_(message_sink),
      mixer_(params),
      state_estimator_(state_estimator),
      api_control_(params, board, board, message_sink, state_estimator) {
  switch (params->controller_type) {
    case 0:
      controller_ = std::make_unique<AxisCascadeController>(params, board, message_sink);
      break;
    case 1:
      controller_ = std::make_unique<ModelIntegratingController>();
      break;
    default:
      throw std::invalid_argument(
          "Cannot recognize controller specified by params->controller_type");
  }
  controller_->setup(&api_control_,
                     controller_state != nullptr ? controller_state : state_estimator);
}

FlightCore::~FlightCore() = default;

void FlightCore::reset() {
  StepObject::reset();
  board_->reset();
  message_sink_->reset();
  controller_->reset();
  api_control_.reset();
  // Also sizes the vector: update writes its elements with at(), so reset must come before the
  // first update.
  motor_outputs_.assign(params_->motor_count, 0.0f);
}

void FlightCore::update() {
  StepObject::update();
  board_->update();
  api_control_.update();
  controller_->update();

  // Read once per step and before the mode query: the model-integrating controller advances its
  // integrals on each read and records there the modes the query reports.
  const AxisQuad<float>& output = controller_->getOutput();
  if (controller_->isLastGoalModeAllDirect()) {
    // Motor outputs straight from the goals, unmixed and unclamped.
    for (unsigned int i = 0; i < params_->motor_count; ++i) {
      motor_outputs_.at(i) = output[i];
    }
  } else {
    mixer_.getMotorOutput(output, motor_outputs_);
  }

  for (uint16_t i = 0; i < params_->motor_count; ++i) {
    board_->writeOutput(i, motor_outputs_.at(i));
  }
  message_sink_->update();
}

}  // namespace simple_flight
