// Wheeled-vehicle movement on Bullet: one fixed dynamics step of 1 and of 20 cars driving on a
// ground plane, each with four ray-cast wheels, its drivetrain and automatic gearbox.

#include <algorithm>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/collision/rigid_body_world.h"
#include "engine/collision/vehicle_setup.h"

namespace engine::collision {
namespace {

VehicleSetup CarSetup() {
  VehicleSetup setup;
  const double places[4][2] = {{150, -88}, {150, 88}, {-150, -88}, {-150, 88}};
  for (int i = 0; i < 4; ++i) {
    WheelSetup wheel;
    wheel.position = Eigen::Vector3d(places[i][0], places[i][1], -75);
    wheel.radius = 18;
    wheel.max_steer_angle = i < 2 ? 40 : 0;
    wheel.affected_by_handbrake = i >= 2;
    wheel.max_brake_torque = 1500;
    wheel.max_handbrake_torque = 3000;
    wheel.suspension_natural_frequency = 9;
    wheel.suspension_damping_ratio = 1.05;
    wheel.friction_slip = 1.1;
    wheel.rolling_resistance_torque = 10;
    wheel.drive_share = i < 2 ? 0.325 : 0.175;
    setup.wheels.push_back(wheel);
  }
  setup.drivetrain.max_rpm = 5700;
  setup.drivetrain.torque_curve = {{0, 400}, {1890, 500}, {5730, 400}};
  setup.drivetrain.forward_gears = {
      {3.5, 0.9, 0.45}, {2.2, 0.9, 0.45}, {1.5, 0.9, 0.45}, {1.1, 0.9, 0.45}, {0.9, 0.9, 0.45}};
  setup.drivetrain.gear_switch_time = 0.15;
  setup.drivetrain.gear_auto_box_latency = 1.0;
  setup.steering_curve = {{0, 1}, {40, 0.7}, {120, 0.6}};
  return setup;
}

// Each car circles at about 10 m/s (half steering, about 12 m across), its throttle held by the
// driver the way a pawn sets it each frame.
void Drive(const std::vector<std::shared_ptr<VehicleLink>>& links) {
  for (const auto& link : links) {
    VehicleControls controls;
    controls.steering = 0.5;
    controls.throttle = std::clamp((1000.0 - link->Readings().forward_speed) / 500.0, 0.0, 1.0);
    link->SetControls(controls);
  }
}

// One fixed step of the world with `cars` cars under way, 30 m apart on a 400 m ground plane.
void BM_VehicleStep(benchmark::State& state) {
  const int cars = static_cast<int>(state.range(0));
  RigidBodyWorld world;
  RigidBodyDesc ground;
  ground.shape = PlaneShape{{20000, 20000}};
  world.SetBody(1, ground);
  std::vector<std::shared_ptr<VehicleLink>> links;
  for (int i = 0; i < cars; ++i) {
    RigidBodyDesc chassis;
    chassis.shape = BoxShape{{225, 90, 70}};
    chassis.simulated = true;
    chassis.object_type = CollisionChannel::kPawn;
    chassis.mass_kg = 1500;
    chassis.transform = FTransform(FVector(3000.0f * (i % 5), 3000.0f * (i / 5), 100));
    const ComponentId id = static_cast<ComponentId>(10 + i);
    world.SetBody(id, chassis);
    links.push_back(std::make_shared<VehicleLink>());
    world.SetVehicle(id, CarSetup(), links.back());
  }
  // Settled on the wheels and up to speed.
  for (int step = 0; step < 600; ++step) {
    Drive(links);
    world.Step(RigidBodyWorld::kStepSeconds);
  }
  for (auto _ : state) {
    Drive(links);
    world.Step(RigidBodyWorld::kStepSeconds);
  }
  // Still circling on the ground, not crashed or fallen off.
  const VehicleReadings last = links.front()->Readings();
  if (last.forward_speed < 500.0 || !last.wheels[0].in_contact)
    state.SkipWithError("the car left its circle");
  state.SetItemsProcessed(state.iterations() * cars);
  state.counters["steps_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_VehicleStep)->Arg(1)->Arg(20);

}  // namespace
}  // namespace engine::collision
