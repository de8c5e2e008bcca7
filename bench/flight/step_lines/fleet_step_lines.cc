// Hovering drones in one world stepped in turn on one thread, for callgrind's cache simulation:
// with a last-level cache the size of one core's L2, every line a drone's step touches that no
// other drone shares comes in from beyond it, as it does for a drone stepped after a sleep or
// after the hundreds of others its thread steps. Only `measuredSteps` is collected (see run.sh).
//   fleet_step_lines <drones> <steps>
#include <cstdio>
#include <cstdlib>

#include "corelib/firmware/tests/simulated_quad.h"

namespace {

using qalt::flight_testing::FlightWorld;

void steps(FlightWorld& world, int count) {
  for (int i = 0; i < count; ++i) {
    world.world().lock();
    world.world().worldUpdateCallback(0);
    world.world().unlock();
  }
}

// Not inlined: run.sh collects the simulation's counts inside this function alone.
__attribute__((noinline)) void measuredSteps(FlightWorld& world, int count) {
  steps(world, count);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: fleet_step_lines <drones> <steps>\n");
    return 2;
  }
  const int drones = atoi(argv[1]);
  const int count = atoi(argv[2]);
  FlightWorld world(drones, std::chrono::nanoseconds(0), true);
  world.takeOffAll();
  world.world().stopAsyncUpdator();
  world.world().lock();
  world.world().setStepThreads(1, false);
  world.world().unlock();
  steps(world, 300);
  measuredSteps(world, count);
  printf("hovering: %d\n", world.vehicle(drones - 1).position().z() < -1);
}
