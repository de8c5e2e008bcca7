// Hovering drones in one world stepped on `threads` threads, with the line recording of
// line_sharing_runtime.cc on for `steps` steps of the steady hover.
//   line_sharing <drones> <threads> <steps> <lines file>
#include <cstdio>
#include <cstdlib>

#include "corelib/firmware/tests/simulated_quad.h"
extern "C" void linetrace_start();
extern "C" void linetrace_stop();
extern "C" void linetrace_dump(const char*, uint64_t);
using namespace qalt;
using flight_testing::FlightWorld;
int main(int argc, char** argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: line_sharing <drones> <threads> <steps> <lines file>\n");
    return 2;
  }
  const int drones = atoi(argv[1]);
  const unsigned threads = atoi(argv[2]);
  const int steps = atoi(argv[3]);
  FlightWorld world(drones, std::chrono::nanoseconds(0), true);
  world.takeOffAll();
  world.world().stopAsyncUpdator();
  world.world().lock();
  world.world().setStepThreads(threads, false);
  world.world().unlock();
  auto run = [&](int n) {
    for (int i = 0; i < n; ++i) {
      world.world().lock();
      world.world().worldUpdateCallback(0);
      world.world().unlock();
    }
  };
  run(300);
  linetrace_start();
  run(steps);
  linetrace_stop();
  printf("hovering: %d\n", world.vehicle(drones - 1).position().z() < -1);
  linetrace_dump(argv[4], (uint64_t)steps * drones);
}
