// Steps per second of one generic quadrotor carrying its default sensors (IMU, barometer,
// magnetometer, GPS) in a physics world on a steppable clock, stepped as fast as it goes, with
// the heap allocations made per step (counted by a replaced operator new).

#include <memory>

#include <benchmark/benchmark.h>

#include "corelib/foundation/global_clock.h"
#include "corelib/foundation/settings/sensor_settings.h"
#include "corelib/foundation/steppable_clock.h"
#include "corelib/physics/multirotor_frames.h"
#include "corelib/physics/tests/allocation_counter.h"
#include "corelib/physics/tests/multirotor_test_support.h"
#include "corelib/sensors/sensor_builder.h"

namespace qalt {
namespace {

constexpr float kHoverActuation = 0.5935f;  // at the default origin

VehicleSettings quadWithDefaultSensors() {
  VehicleSettings vehicle("Drone1", "simpleflight");
  createDefaultSensorSettings("Multirotor", vehicle.sensors);
  return vehicle;
}

// One world step under the world's lock, as its thread runs it: clock, report collector, the
// vehicle (environment, rotors, drag faces), then the engine (integration, sensors, API, rotor
// inputs).
void BM_GenericQuadWithDefaultSensors(benchmark::State& state) {
  getGlobalClock(std::make_shared<SteppableClock>(0.003));
  testing::MultirotorRig rig(std::make_unique<testing::TestAirframe>(
                                 setupFrameGenericQuad, std::make_shared<SensorBuilder>()),
                             testing::defaultOrigin(), quadWithDefaultSensors());
  rig.api.setAll(4, kHoverActuation);
  rig.startWorld();
  PhysicsWorld& world = *rig.world;
  // Past the GPS start-up and latency, so every sensor runs its full pipeline.
  for (int i = 0; i < 2000; ++i) {
    world.lock();
    world.worldUpdateCallback(0);
    world.unlock();
  }

  const long before = testing::heapAllocations();
  for (auto _ : state) {
    world.lock();
    world.worldUpdateCallback(0);
    world.unlock();
  }
  const long made = testing::heapAllocations() - before;
  if (!rig.log.messages().empty()) {
    state.SkipWithError(rig.log.messages().front().second.c_str());
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["steps_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["allocs_per_step"] =
      benchmark::Counter(static_cast<double>(made) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_GenericQuadWithDefaultSensors);

}  // namespace
}  // namespace qalt
