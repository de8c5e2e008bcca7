// Hovering simple-flight drones in one world with the fast engine, stepped in a hot loop on the
// calling thread and the world's stepping threads, each drone with its body on one thread as in
// the multirotor mode: the processor time per drone and step, beside that of one drone stepped
// alone on one thread in the same run (the reference: the same step with every cache warm, no
// thread to wake or wait for). Counters: cpu_us_per_drone_step (processor microseconds of the
// whole process per drone-step), wall_us_per_drone_step, one_drone_us_per_step (the reference)
// and of_one_drone (the first over it). Cases: drones, stepping threads (0: one per core),
// whether the stepping threads are kept on cores of their own, and whether the steps are paced:
// made by the world's own thread one every 3 ms of wall time, each sized to end within half of
// that, as the running process's at ClockSpeed 1 (the threads sleep between steps), measured
// over 2 s of simulated time.
//
// What it showed (500 drones, load 4-12 on 15 cores): one thread 3.7-5.4 us per drone-step
// against 2.5-2.8 for one drone; on every core 6.1-9.6 us, the task itself (timed inside each
// drone's step, in thread time) as long, so the extra is work done slower, not the threads'
// waits; as many drones shared out among fifteen separate processes, one thread each, cost
// 2.9-4.4, so it comes from what the threads of one process share, not from the machine alone.
//
// What the threads of one process share, measured (500 drones on every core, load 10-23 on 15
// cores; the VM has no hardware counters). Fifteen processes of 33 drones on one thread each,
// side by side: 3.0-4.7 us per drone-step; one process of 500 in the same minute: 8.5. In the
// steady hover no stepping thread allocates (a malloc counter preloaded: none between timings),
// there are no page faults past the take-off (8,316 in the whole run, all before) and the system
// calls are the pool's futex waits and wakes, about one sleep per thread per step (346,000
// context switches in a run). Two things differ from separate processes. First, the heap: the
// stepping threads had allocated 15,400 blocks still live (and the world's thread 2,000, the
// take-off threads 1,500), about 38 a drone, nearly all under 512 bytes: each axis's flight
// controller with its PID loops and integrators, built anew when the axis's goal mode changes
// (take-off, hover) on whichever thread steps the drone then, and the GPS's delay ring grown
// there; 2,280 cache lines held blocks allocated by different threads. Second, the run's work:
// 43-45 % of the drone-steps ran on another thread than their share's owner (counted in the
// pool: 3.1 M of 6.8 M in the measured world), a drone whose state then sits in another core's
// caches, and the owner's again the step after. The profile agrees: the functions that grow most
// from 33 drones on one thread to 500 on every core are those that first touch each object
// (SensorSet's update 1.9 % of the samples to 9.9 %, SteppedObject's 1.7 % to 4.0 %,
// RigidBody's 2.3 % to 4.0 %). Now the cascade builds each axis's controller, its inner loops
// included, in its own room (no heap block on a mode change; 322 allocations before over the same
// changes); beside the build before, five runs in turns at a load of 13-19: 5.9-8.2 us per
// drone-step on every core (before 7.4-8.3). Tried and left out: a thread done with its share
// taking from another only while that share's owner stood still for three of its own indices' time
// cut the work run off its owner to 14-27 %, but was no cheaper (6.7-8.4 us) and lost wall time
// (the runs waited for owners taken off their cores); and counting the gap a worker stays awake for
// to the run's start, not to its own wake-up, left the context switches as they were (328,000).
//
// Which cache lines the threads share, counted exactly (a scratch build of this world with gcc's
// thread-sanitizer hooks fed to a runtime of our own that keeps, for every 64-byte line, the
// threads and the drones' steps that read and wrote it, and counts a miss where a line another
// thread wrote, or one this thread never had, is read or written; 500 drones on fifteen threads,
// 20 steps of the steady hover). A drone's step touched 223-235 lines outside the stack (about
// 15 kB) and 27-29 on it, and wrote 129 of them; a hovering drone's world touched 836 lines over
// 1,000 steps. Of the lines a step wrote, 46 were each stepped object's flag that it had been
// updated, stored again every step beside the object's vtable pointer, and the state of the eight
// noise engines among the sensors (std::mt19937, whose 624 words are 64-bit on this platform)
// was the largest part of the lines a drone cycles through. Per drone-step the misses another
// thread caused were 28-90 on lines of the same drone (its step run on another thread than the
// step before: the work taken from another share), 1.7 on another drone's lines (heap neighbours:
// a rotor's block beside the next vehicle's object) and 3.5 on the world's thread outside the
// drones' steps, 2 of them its check of every vehicle and body before the run, reading their
// first lines and the body's flag, which the drones' last steps had written, and the rest the
// pool's own shares and count. Now the flags are stored once, the engines keep their words in
// 32 bits (the same draws; half the state), and a body's and a rotor's per-step state sits on
// lines of its own: a step writes 83-87 lines, a hovering drone's world touches 588 over 1,000
// steps, and per drone-step the world's thread meets 1.2 misses (the pool's alone), other drones'
// lines 0.7; written lines touched by several drones or outside their steps, in 20 steps, 2,119
// before and 368 now. What is left is the work taken off its owner, 28-45 misses per drone-step
// in the scratch build (whose slower steps change how much is taken). Beside the build before,
// in turns (six runs each, the first three before the bodies' and rotors' lines were parted,
// load 8-26 on 15 cores): every core 4.2-6.9 us per drone-step
// (before 4.6-7.5), one thread 3.5-5.1 (3.4-5.7), fifteen processes 2.6-3.7 (2.6-3.1): within
// the load's spread here. In the running process (many_drones_process_bench with the build before
// as its reference, three runs, load 10-16): 500 x 10 4.8-5.4 us per drone-step (before 5.1-6.6),
// 2.0-2.2 x the in-process step (2.2-2.7); 200 x 10 5.5-5.9 (6.0-6.6); 500 x 1 11.9-14.3
// (10.5-11.8), and in four more runs with the builds' order swapped 12.6-18.1 against 11.7-15.0.
//
// Why a drone-step costs more when the steps are paced (500 drones, load 5-33 on 15 cores, a
// scratch build timing each drone's step with the time-stamp counter). Paced: 5.2-7.9 us per
// drone-step, against 4.0-5.5 in the hot loop on every core and 3.1 on one thread (one drone
// alone 2.3-3.9). Timed inside the steps, a paced drone's step takes 11,000-14,000 counter cycles
// and the hot loop's 7,000-9,000: not the wake-up (only the first drone of a thread's run after
// a sleep is dearer, 27,000-31,000; from the second on they cost the same to the end of the run)
// and not the core's clock (a chain of dependent multiplies timed at each wake and after the
// run took the same cycles paced and in the hot loop), but every drone's step slower, its lines
// further away after the 2-3 ms between steps. Smaller shares do not bring them back: capping a
// paced thread's share at 34, 63 or 125 drones (15, 8 and 4 threads) cost 6.0-6.5, 6.4-6.7 and
// 5.4-7.0 us against 6.2-6.7 as sized, and one or two threads 4.4 and 4.5 (one run each), so
// fewer, longer runs are no dearer per drone; with 500 drones on every core each share's
// per-step lines (about 33 x 15 kB) already fill a core's 512 kB of L2, and its code shares it.
// Tried and left out: asking the memory, while a thread steps a drone, for the stepped objects
// (about 60, noted in one step of 256) of the drone it steps next. Timed with the prefetches
// outside the step it looked like 9-20 % off a drone's step; with them inside, in alternate
// steps of one run, 1, 2, 4 and 8 lines an object cost the same or more (8 lines: 14,400 cycles
// against 13,800; 14,200 against 13,400; 14,300 against 14,600), since the list of objects is
// itself met cold and the lines asked for are more than a step reads; in the process beside the
// build before (three runs each, load 18-30) 500 x 1 spent 10.8-12.6 us in the stepping threads
// (before 8.3-9.7) and 500 x 10 7.5-9.1 (5.6-7.0). Nor did huge pages for the heap pay
// (glibc.malloc.hugetlb=1: one thread 3.6-4.7 us against 3.1, every core within the spread).
//
// Less work and fewer lines a drone-step (perf of the running process at 500 drones, cpu-clock,
// load 17-24 on 15 cores; this world's lines with the line sharing tool, 500 drones on fifteen
// threads, 20 steps). In the process the contact sweep was 12 % of the process's samples
// with what it calls at 500 x 1: each step made its convex anew (an allocation and a free), read
// the params' list of the actors passed by (0.8 % of the process's samples, that one miss) and
// every shape near it, its own body among them, to pass it by. Now a vehicle's sweep is prepared
// once, its convex, the actors it passes by and, per snapshot, only the shapes near it that may
// stop it kept: the sweep's own items fell from about 4.8 % of the process's samples to 2.9 %, what
// is left mostly the lookup after each commit (collideTV 1 %). The sensor set walked a group object
// and its own list for every kind, two lines a kind met cold after a sleep (SensorSet's update 8 %
// of the process's samples at 500 x 1): now one list in step order, and a drone's lines there over
// the 20 steps went from 15.1 to 6.0; in all a step touched 231 lines outside the stack before and
// 217 now (about 3 of the difference the noise engines' phase in the window), and wrote 89.5
// and 86.3. A seq-locked record's read went through an array of words whose wider loads waited for
// its narrower stores (Kinematics' getState 6.6 % of the process's samples at 500 x 10, a quarter
// of it that load); the words now go straight into the record. Beside the build before, in turns
// (three runs each, load 15-27): every core 3.5-5.2 us per drone-step (before 3.6-5.8), one
// thread 2.9-4.1 (3.5-4.0), paced 4.9-7.3 (4.7-6.8): within the load's spread here. In the running
// process (many_drones_process_bench with the build before as its reference, three rounds of two
// runs with the builds in either order, load 15-26; before in brackets): 500 x 1 8.7-12.0 us per
// drone-step (9.2-13.9; lower by 17-35 % in three pairs, within 2 % in three), the stepping
// threads 6.6-9.8 (7.1-11.4), 3.7-5.1 x the in-process step (4.1-6.2), real time both; 500 x
// 10 4.5-6.0 (4.5-10.5), 2.1-2.5 x (1.9-3.8), and in three rounds at a load of 11-13 before the
// seq-locked reads changed 3.9-4.8 (4.2-4.8), 1.7-2.1 x (1.8-2.1); 200 x 10 4.3-5.5 (5.0-5.8),
// lower in all six, 10.0 x real time both; 1,000 x 1 8.0-11.1 (9.5-11.8), lower in all six,
// at 1.000-1.003 x real time (0.955-1.006). The 1.5 x target is not met: what is left is spread
// over the sensors, the firmware and the body, no item above 7 % of the process's samples.
//
// The noise draws and the state checks (perf of the running process, cpu-clock samples of its
// stepping threads, load 3-17 on 15 cores; this world's lines with the line sharing tool, 500
// drones on fifteen threads, 20 steps). Before: the IMU's noise with its engine's draws and logs
// 15 % of the samples at 500 x 10 and 10 % at 500 x 1, each of a drone's eight generators
// drawing through its own engine, whose state was most of the lines a drone cycles through; and
// the kinematics limits 3-4 %, each body's step checking its current and next state field by
// field through the function that builds a fault's text. A seed fixes its whole sequence, so the
// standard draws are now made a block of 512 at a time and shared, read-only, by every generator
// at that point of it (the same draws bit for bit; a block no generator holds is let go), and a
// sane state is told by a few compares before any text is looked for. Both fall to under 2 %;
// the largest left are the kinematics copies (getState 4-5 %), the flight controller's loops and
// the pool's sleeps and wake-ups, no item above 5 %. A step touches 213 lines outside the stack
// (222 before) and writes 84 (90); the fleet's distinct lines over the 20 steps 98,000 (160,000);
// a generator crossing into a block another drone made meets its count and lock, 0.5 misses per
// drone-step. In the running process (many_drones_process_bench, each build's bench with the
// other as its reference, in turns, three rounds of each case, load 5-21): the stepping threads'
// us per drone-step lower in 25 of 26 pairs; 500 x 10 3.3-4.0 (before 3.7-4.9), 500 x 1 3.9-6.7
// (5.3-8.2), 200 x 10 2.5-4.1 (3.3-4.5), 1,000 x 1 4.2-6.4 (5.3-8.2), the same real time. The
// in-process step of one drone fell as much (1.9-2.0 us in those runs, before 2.2-2.4), so the
// process's cost over it stays 1.9-2.1 x at 500 x 10 (1.8-2.0): the 1.5 x target is not met.
//
// One copy of the ground truth a step for the flight controller (perf of the running process,
// cpu-clock samples at 500 x 10, load 5-12; the line sharing tool, 500 drones on fifteen
// threads, 20 steps). Before, Kinematics' getState was the largest single item (5.1 % of the
// process's samples), a score of copies of its 76-byte seq-locked record a drone-step: every
// question each axis's loops asked of the estimator (a position, a velocity, the angles, two
// body-frame turns in each velocity loop) copied the whole record, and each angle question
// converted the orientation to Euler angles again. Now the controller reads one copy taken as
// the firmware's step begins, its angles worked out at the first question (the channel, which
// command threads reach, keeps the estimator's own answers): getState 2.9 % (most of what is
// left the adapter's first read of the record, a line met cold), the body-frame turns 3.1 to
// 2.3 %. The copy is two lines of the vehicle's API object: a step touches 215 lines outside
// the stack (213 before) and 23 on it (29), and writes 84 (83). Every stepped value stays the
// same bit for bit beside the build before (the stepped-replay cases run on both: 6.9 million
// values). One drone stepped alone here, in turns with the build before (three runs each, load
// 28-39): 2.21-2.50 us (2.48-2.81); 500 on one thread 2.00-2.29 (2.23-3.12). In the running
// process (many_drones_process_bench, each build's bench with the other as its reference, in
// turns, load 12-38; before in brackets): 500 x 10 the stepping threads 3.5-7.3 us per
// drone-step (3.6-5.0), lower in 4 of 9 pairs, both of the two at a load of 12 (3.5 and 3.5
// against 3.7 and 3.6); 500 x 1 5.2-8.4 (5.6-9.2), lower in 6 of 7, real time both; 200 x 10
// 3.3-5.3 (4.4-5.8), 10.0 x real time both. The in-process step of one drone fell with it
// (1.9-2.1 us in most of those runs, before 1.9-2.2, both up to 3.5-4.0 at the load's peaks),
// so the process's cost over it at 500 x 10 is 1.8-1.9 x at a load of 12 and 1.5-2.9 x over the
// runs: the 1.5 x target is not met. Left: the two lines the copy writes, which a drone-step run
// on another thread than its last takes from that thread's cache.
//
// The lines a drone-step brings in, and asking for the next drone's ahead (flight/step_lines/
// run.sh: 100 drones stepped in turn on one thread under callgrind, its last level the size of
// one core's L2, 20 steps). A drone-step brings in 169.8 lines from beyond L2 (147.7 read, 22.0
// written) and runs 12,400 instructions. Through what calls them: the firmware 73 (the axis
// cascade 53 of them), the sensors 33, the vehicle's own update with the rotors and drag faces
// 44, the rest (about 17) the body's integration and the world's loop. No item dominates: by
// function, the force points' first lines 10.0 (RigidBody's update), the PID loops 9.7 and their
// integrators 8.3, the position and velocity controllers 8.8 and 8.6, the rotors 8.0, every other
// stepped object's first line 7.4 (SteppedObject's update), the drag faces 6.0, the sensor set 4.9,
// the rate limiters 4.4. Tried and left out: each vehicle's objects gathering the lines its step
// reads and writes (about 220: the small objects whole, the parts of the large ones a step uses,
// the next noise draw and delay slot; gathered between runs, each vehicle again every 512 steps),
// the thread stepping a vehicle asking for the next one's, four at each stepped object's update,
// and a thread's first vehicle of a run asking for its own at once. In turns with the build before
// (before in brackets): 500 drones on one thread 5.03 and 5.59 us per drone-step (6.78, 9.16;
// load 18-29), but on every core 7.35 and 6.46 (5.72, 6.04; load 5-11) and paced 10.3, 12.6,
// 12.6, 11.0, 10.2 (11.0, 11.2, 11.1, 10.1, 7.7; load 13-27); asking for each object's first
// line alone, one thread 7.14 (8.71), every core 7.03 (5.04), paced 10.4 (9.9; load 24-31); and
// only on a thread that takes another's share from its back, every core 7.40, 6.43, 5.80 (6.62,
// 8.04, 6.38; load 21-25). In the running process (many_drones_process_bench, the build before
// its reference): 500 x 1 the stepping threads 9.8, 17.1, 17.6 us per drone-step (10.2, 17.6,
// 13.6; load 3-17); 500 x 10 6.4 (4.7; load 4), and asking only for stolen shares 9.6 and 10.3
// (9.3, 6.0; load 17-21). The requests cost about 1,700 instructions a drone-step and the lists
// 28 lines; where a thread's drones stay in its L2 or its cores' cache, as when the drones are
// shared over the cores, that costs more than the misses it hides.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "corelib/firmware/tests/simulated_quad.h"
#include "corelib/physics/parallel_steps.h"

namespace qalt {
namespace {

using flight_testing::FlightWorld;

double processCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

double wallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// `drones` hovering, their world stepped by the caller from then on, or with `paced` by its own
// thread on its schedule of one step every 3 ms of wall time (as the running process's physics at
// ClockSpeed 1, each step sized to end within half of that).
class HoveringFleet {
 public:
  HoveringFleet(int drones, unsigned threads, bool pinned, bool paced = false)
      : world_(drones, paced ? kPacedPeriod : std::chrono::nanoseconds(0), true) {
    // Take-offs a batch at a time; paced, all at once, since each take-off then takes its
    // seconds of wall time.
    world_.takeOffAll(paced ? drones : 64);
    if (!paced)
      world_.world().stopAsyncUpdator();
    world_.world().lock();
    world_.world().setStepThreads(threads != 0 ? threads : ParallelSteps::configuredThreads(),
                                  pinned);
    world_.world().unlock();
    if (paced) {
      flight_testing::waitSimSeconds(2);
    } else {
      steps(500);
    }
  }

  static constexpr std::chrono::nanoseconds kPacedPeriod{3000000};

  void steps(int count) {
    for (int i = 0; i < count; ++i) {
      world_.world().lock();
      world_.world().worldUpdateCallback(0);
      world_.world().unlock();
    }
  }

  bool hovering() { return world_.vehicle(world_.vehicleCount() - 1).position().z() < -1; }

 private:
  FlightWorld world_;
};

struct Cost {
  double cpu_us = 0;
  double wall_us = 0;
};

// Per drone-step, over the steps the world's own thread makes in `seconds` of simulated time.
Cost measurePaced(int drones, double seconds) {
  const double cpu = processCpuSeconds();
  const double wall = wallSeconds();
  const double sim = flight_testing::simNowSec();
  flight_testing::waitSimSeconds(seconds);
  const double drone_steps =
      (flight_testing::simNowSec() - sim) / flight_testing::kPhysicsStepSec * drones;
  return {(processCpuSeconds() - cpu) * 1e6 / drone_steps,
          (wallSeconds() - wall) * 1e6 / drone_steps};
}

// Per drone-step, over `count` steps.
Cost measure(HoveringFleet& fleet, int drones, int count) {
  const double cpu = processCpuSeconds();
  const double wall = wallSeconds();
  fleet.steps(count);
  const double drone_steps = static_cast<double>(count) * drones;
  return {(processCpuSeconds() - cpu) * 1e6 / drone_steps,
          (wallSeconds() - wall) * 1e6 / drone_steps};
}

void BM_HoveringFleet(benchmark::State& state) {
  const int drones = static_cast<int>(state.range(0));
  const unsigned threads = static_cast<unsigned>(state.range(1));
  const bool pinned = state.range(2) != 0;
  const bool paced = state.range(3) != 0;
  double one_drone_us = 0;
  {
    HoveringFleet one(1, 1, false);
    one_drone_us = measure(one, 1, 100000).cpu_us;
  }
  HoveringFleet fleet(drones, threads, pinned, paced);
  const int count = std::max(200, 300000 / drones);
  Cost total;
  for (auto _ : state) {
    const Cost cost = paced ? measurePaced(drones, 2) : measure(fleet, drones, count);
    total.cpu_us += cost.cpu_us;
    total.wall_us += cost.wall_us;
  }
  if (!fleet.hovering()) {
    state.SkipWithError("the drones did not hover");
    return;
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["cpu_us_per_drone_step"] = total.cpu_us / runs;
  state.counters["wall_us_per_drone_step"] = total.wall_us / runs;
  state.counters["one_drone_us_per_step"] = one_drone_us;
  state.counters["of_one_drone"] = total.cpu_us / runs / one_drone_us;
}
BENCHMARK(BM_HoveringFleet)
    ->Args({1, 1, 0, 0})
    ->Args({33, 1, 0, 0})
    ->Args({500, 1, 0, 0})
    ->Args({500, 0, 0, 0})
    ->Args({500, 0, 1, 0})
    ->Args({500, 0, 1, 1})
    ->ArgNames({"drones", "threads", "pinned", "paced"})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace qalt
