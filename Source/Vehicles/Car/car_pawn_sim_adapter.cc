/*
 * Chooses who drives the car and connects the pawn, its driver and the vehicle API. Each rendered
 * frame, updateCarControls takes the wheel or joystick, the keyboard or an API client as the
 * source, publishes the choice and passes it to the driver. Status messages take two steps,
 * collected in updateRenderedState and shown in updateRendering. The chosen controls and the
 * waiting messages are shared between threads under controls_mutex_, while the joystick record
 * carries over from frame to frame.
 */
#include "Source/Vehicles/Car/car_pawn_sim_adapter.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <initializer_list>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "Source/Vehicles/Car/car_pawn.h"
#include "Source/Vehicles/Car/car_vehicle_api_makers.h"
#include "Source/log_messages.h"
#include "corelib/foundation/string_utils.h"
#include "corelib/physics/report_writer.h"
#include "engine/framework/wheeled_vehicle_movement_component.h"
#include "engine/object/class.h"

namespace qalt {

namespace {

// The steering wheel whose pedals and force feedback the car knows.
constexpr char kWheelVendor[] = "VID_044F";

// True if at least one listed bit is set, counting from 0: switches of 0x20 has bit 5 set, so {5,
// 6} matches and {1, 8} does not.
bool anyBit(uint16_t switches, std::initializer_list<int> bits) {
  for (int bit : bits) {
    if ((switches >> bit) & 1u)
      return true;
  }
  return false;
}

void showControlMode(const char* mode) {
  logMessageText("Control Mode: ", mode, LogDebugLevel::Informational, 60);
}

ACarPawn* carPawnOf(const PawnSimAdapterParams& params) {
  auto* car = engine::Cast<ACarPawn>(params.pawn);
  // Throwing here, during construction, means that an adapter that exists has a non-null
  // car_pawn_.
  if (car == nullptr)
    throw std::invalid_argument("Vehicle \"" + params.vehicle_name + "\" has no car pawn");
  return car;
}

}  // namespace

CarPawnSimAdapter::CarPawnSimAdapter(const PawnSimAdapterParams& params)
    : PawnSimAdapter(params), car_pawn_(carPawnOf(params)) {}

CarPawnSimAdapter::CarPawnSimAdapter(const PawnSimAdapterParams& params,
                                     std::unique_ptr<JoystickReader> joystick)
    : PawnSimAdapter(params, std::move(joystick)), car_pawn_(carPawnOf(params)) {}

// The driver refers to the vehicle API; the base's tracer outlives the API's sensors.
CarPawnSimAdapter::~CarPawnSimAdapter() {
  pawn_api_.reset();
  vehicle_api_.reset();
}

// Can be repeated: the driver goes first because it points to the vehicle API, and it is rebuilt
// last because it needs the new one.
void CarPawnSimAdapter::initialize() {
  PawnSimAdapter::initialize();
  pawn_api_.reset();
  // The old sensors trace through the old tracer: they go before it is replaced.
  vehicle_api_.reset();
  std::shared_ptr<SensorFactory> sensors = makeTracedSensors();
  vehicle_api_ = makeCarVehicleConfig(carVehicleApiMakers(), getVehicleSetting(), sensors,
                                      getKinematics(), getEnvironment());
  pawn_api_ = std::make_unique<CarPawnApi>(
      car_pawn_, car_pawn_->GetVehicleMovement(),
      [this] {
        // Capturing this is sound because the adapter owns the driver that holds the function.
        return getGroundTruthKinematics();
      },
      vehicle_api_.get());
  joystick_controls_ = CarControls();
}

void CarPawnSimAdapter::update() {
  // Before initialize there is no driver, and the base steps alone.
  if (pawn_api_)
    pawn_api_->update();
  PawnSimAdapter::update();
}

void CarPawnSimAdapter::writeReport(ReportWriter& writer) {
  PawnSimAdapter::writeReport(writer);
  if (vehicle_api_)
    vehicle_api_->writeReport(writer);
}

void CarPawnSimAdapter::doReset() {
  PawnSimAdapter::doReset();
  if (pawn_api_)
    pawn_api_->reset();
  // Taken only after the driver's reset, which waits for the game thread. That thread locks the
  // same mutex while rendering, so holding it during the wait could leave both stuck.
  std::lock_guard<std::mutex> lock(controls_mutex_);
  current_controls_ = CarControls();
  status_messages_.clear();
}

void CarPawnSimAdapter::updateRenderedState(float dt) {
  PawnSimAdapter::updateRenderedState(dt);
  if (!vehicle_api_)
    return;
  std::vector<std::string> messages;
  // Drained into a local list first, so the mutex is held just for the move into the shared queue.
  vehicle_api_->drainStatusMessages(messages);
  {
    std::lock_guard<std::mutex> lock(controls_mutex_);
    for (std::string& message : messages) status_messages_.push_back(std::move(message));
  }
}

void CarPawnSimAdapter::updateRendering(float) {
  // An exception becomes an on-screen message and ends this frame's work, not the game loop. If
  // the controls step throws, the queued messages stay for the next frame.
  try {
    if (!vehicle_api_)
      return;
    updateCarControls();
    std::vector<std::string> messages;
    {
      std::lock_guard<std::mutex> lock(controls_mutex_);
      // The swap empties the queue in one short step, and the logging below runs without the lock.
      messages.swap(status_messages_);
    }
    for (const std::string& message : messages)
      logMessageText(message, "", LogDebugLevel::Success, 30);
    vehicle_api_->pollTelemetry();
  } catch (const std::exception& error) {
    logMessageText(error.what(), "", LogDebugLevel::Failure, 30);
  }
}

// Returns false for an invalid reading and leaves joystick_controls_ as it was. The two device
// kinds use different axes for the same pedals.
bool CarPawnSimAdapter::readJoystickControls(const RCData& rc) {
  if (!rc.is_valid) {
    showControlMode("[INVALID] Wheel/Joystick");
    return false;
  }
  showControlMode("Wheel/Joystick");
  if (rc.vendor_id == kWheelVendor) {
    joystick_controls_.steering = rc.yaw;
    // Turns an axis from 1 down to -1 into a throttle from 0 up to 1: right_z at 0 gives 0.5.
    joystick_controls_.throttle = 0.5f - rc.right_z * 0.5f;
    // The wheel's brake pedal is the stick's throttle axis.
    joystick_controls_.brake = rc.throttle;
    updateForceFeedback(rc);
  } else {
    // Here the throttle axis steers: 0.5 is straight ahead, while 0 and 1 give -1.25 and 1.25.
    // Roll at -1 is full throttle, and right_z at 1 leaves the brake off.
    joystick_controls_.steering = (rc.throttle * 2 - 1) * 1.25f;
    joystick_controls_.throttle = 0.5f - rc.roll * 0.5f;
    joystick_controls_.brake = 1 - rc.right_z;
  }
  joystick_controls_.handbrake = anyBit(rc.switches, {5, 6});
  // The gear is latched: with none of these switches held, the earlier choice stays. Reverse wins
  // if both groups are pressed.
  if (anyBit(rc.switches, {1, 8})) {
    joystick_controls_.manual_gear = -1;
    joystick_controls_.is_manual_gear = true;
    joystick_controls_.gear_immediate = true;
  } else if (anyBit(rc.switches, {0, 9})) {
    joystick_controls_.manual_gear = 0;
    joystick_controls_.is_manual_gear = false;
    joystick_controls_.gear_immediate = true;
  }
  return true;
}

void CarPawnSimAdapter::updateForceFeedback(const RCData& rc) {
  const CarState state = vehicle_api_->getCarState();
  // The centring force grows with speed. At full yaw the pull is 0.333; at rest the damped part
  // equals it and the force is 0, while at 30 m/s it is 0.333 / 1.25 = 0.267, leaving about 0.067.
  const float pull = rc.yaw * 0.33333334f;
  const float damped = pull / (std::fabs(state.speed * 0.008333334f) + 1);
  // A car that reports no maximum rpm rumbles at its idle strength rather than at NaN.
  const float rpm_share = state.maxrpm > 0 ? state.rpm / state.maxrpm : 0;
  // Ranges from 0.66 with the engine at zero rpm to about 0.99 at its maximum.
  const float rumble = rpm_share * 0.33333334f + 0.66f;
  setJoystickForces(std::clamp(pull - damped, -1.0f, 1.0f), std::clamp(rumble, 0.0f, 1.0f));
}

void CarPawnSimAdapter::updateCarControls() {
  // The device is read once a frame, here; the vehicle API gets the same reading.
  const RCData rc = getRCData();
  // A negative ID means no device is assigned, so the vehicle API is not sent a reading.
  if (getRemoteControlID() >= 0)
    vehicle_api_->writeRCData(rc);
  const bool api_control = vehicle_api_->isApiControlEnabled();
  CarControls controls;
  if (rc.is_initialized) {
    // An invalid device freezes the person's controls; a client's still drive.
    if (!readJoystickControls(rc) && !api_control)
      return;
    controls = joystick_controls_;
  } else {
    showControlMode("Keyboard");
    controls = car_pawn_->getKeyBoardControls();
  }
  // Under API control the client's record replaces the person's. Otherwise the person's is written
  // back, so that the vehicle API reports what really drives the car.
  if (api_control) {
    showControlMode("API");
    controls = vehicle_api_->getCarControls();
  } else {
    vehicle_api_->setCarControls(controls);
  }
  {
    std::lock_guard<std::mutex> lock(controls_mutex_);
    current_controls_ = controls;
  }
  // Called outside the lock, which guards the shared copy and not the movement.
  pawn_api_->updateMovement(controls);

  namespace Utils = common_utils::Utils;
  logMessageText("Accel: ", Utils::formatString("%f", controls.throttle),
                 LogDebugLevel::Informational, 60);
  logMessageText("Break: ", Utils::formatString("%f", controls.brake), LogDebugLevel::Informational,
                 60);
  logMessageText("Steering: ", Utils::formatString("%f", controls.steering),
                 LogDebugLevel::Informational, 60);
  logMessageText("Handbrake: ", controls.handbrake ? "1" : "0", LogDebugLevel::Informational, 60);
  logMessageText("Target Gear: ", std::to_string(controls.manual_gear),
                 LogDebugLevel::Informational, 60);
}

// Returns a copy made under the lock, since the recording thread calls this while the game thread
// may be storing new controls.
CarControls CarPawnSimAdapter::getCurrentControls() const {
  std::lock_guard<std::mutex> lock(controls_mutex_);
  return current_controls_;
}

std::string CarPawnSimAdapter::getRecordFileLine(bool is_header_line) const {
  std::string line = PawnSimAdapter::getRecordFileLine(is_header_line);
  if (is_header_line)
    return line + "Throttle\tSteering\tBrake\tGear\tHandbrake\tRPM\tSpeed\t";
  const CarControls controls = getCurrentControls();
  // The state stored this frame, a whole copy: the recording thread must not read the engine's
  // movement, which the game thread is changing.
  const CarState state = vehicle_api_ ? vehicle_api_->getCarState() : CarState();
  std::ostringstream columns;
  // The order must match the header line above, and each value ends in a tab as each heading does.
  // Gear and handbrake come from the reported state, the pedals and steering from the controls.
  columns << controls.throttle << '\t' << controls.steering << '\t' << controls.brake << '\t'
          << state.gear << '\t' << (state.handbrake ? 1 : 0) << '\t' << state.rpm << '\t'
          << state.speed << '\t';
  return line + columns.str();
}

}  // namespace qalt
