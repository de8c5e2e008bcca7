// Hovering simple-flight drones in a running Qalt (the multirotor mode of the shipped world, its
// game loop at its default 60 frames per second): the simulated seconds per wall second, read from
// the drones' state time stamps over RPC, beside what the physics alone could do for as many
// drones, measured in this run (as many generic quads with their default sensors in one world,
// stepped as fast as it goes on every core, one step every 3 ms of simulated time). Counters:
// real_time_x is the simulated seconds per wall second (the slope fitted through readings every
// 7 ms of a 5 s window, since the time stamps move in whole steps: two readings alone were off by
// up to 0.0006 with the phase at which they fell; 1,000 drones at ClockSpeed 1 gave 0.99952 or
// 1.00013 that way, 0.999994 and 0.999999 fitted, load 5-8); of_clock_speed its share of the clock
// speed asked for; physics_x the physics alone's multiple of real time for that many drones;
// of_physics the first over the last, capped by the clock speed; cores the processor time the run
// used per wall second; us_per_drone_step the processor microseconds the run spent per drone and
// simulated step, stepping_us_per_drone_step those of its physics and stepping threads alone
// (named QaltPhysics and QaltStep; the game thread's work for the pawns is the rest),
// bench_us_per_drone_step one drone's world step on one thread in this process (a bare quad: no
// firmware), and stepping_of_bench the stepping threads' cost over it. The game thread (the
// process's main thread) alone: game_cores its processor time per wall second, frames_per_s the
// frames it made a wall second (counted by a client of the bench's own, whose calls the game
// thread answers at the start of a frame, one a frame), game_ms_per_frame its processor
// milliseconds a frame and game_us_per_drone_step its microseconds per drone-step. The reference
// for the cost per drone-step is the whole in-process step of a hovering simple-flight drone,
// measured in this run on one thread (its sensors, firmware and physics: all the process must do
// per step but the scene's contact sweep): firmware_us_per_step, with cost_of_firmware the
// process's us_per_drone_step over it and stepping_of_firmware the stepping threads' over it; the
// target of a process cost within 1.5 x of the in-process step at 500 drones is cost_of_firmware.
// For one drone the run is measured in rounds, each a window of the process's hovering between two
// timings of that step taken with the process paused, the process's physics thread and the
// bench's kept on one core throughout: of_firmware is the median of the rounds' real time over
// the step's multiple of real time next to it (of_firmware_min and _max their range;
// ref_of_firmware today's), firmware_x that multiple (the median of the timings beside the
// rounds). With QALT_REFERENCE_EXECUTABLE naming another build
// (today's), the same case runs on it too, in the same run: ref_real_time_x, ref_cores,
// ref_us_per_drone_step, ref_cost_of_firmware, ref_stepping_us_per_drone_step,
// ref_game_ms_per_frame, ref_game_us_per_drone_step, ref_frames_per_s and cores_of_ref, this
// build's cores over its.
// Every wait is bounded; a drone that does not take off or hover in time ends the case with an
// error that says which.
//
// Where the time went (perf of a 50-drone run at ClockSpeed 1 before the change, on this
// machine: 0.70 x real time, 1.3 cores): the game thread used a whole core and could not keep its
// frame rate. Every pawn's swept move committed the scene, building a new snapshot (Embree's
// top-level build over every instance, a new shape tree, the allocations of both: about 10 % of
// the samples in Embree and 18 % in malloc and free), once per vehicle per frame, so the work
// grew with the square of the drones; the physics thread waited on each adapter's lock, which
// the game thread held through those moves (futex waits), a late step was never made up, and
// between steps the runner yielded through each 3 ms period (a fifth of all samples in
// sched_yield).
// Where it goes now (the same run: 1.0 x real time, 0.6 cores): the game thread about 70 % of
// the samples, most of it the drones' component transforms (UpdateComponentToWorld and its
// quaternion work for their cameras and rotors, about a quarter of all samples) and the cameras'
// capture bookkeeping; Embree under 1 %, the swept moves about 1 % (they meet the staged scene
// through a shape tree the scene moves leaf by leaf; the world commits once per frame); the
// physics thread about 30 % (sensors, rigid bodies, simple-flight), on a fixed schedule that
// makes up late steps, asleep between them; the pawns move outside the adapters' locks.
//
// Beside today's build (main before flight commands waited in the step gate), in the same runs
// on a shared machine at load 14-76: 50 drones 0.98-1.00 x real time at 0.34-0.38 cores (today's
// 1.00 at 0.47-0.57); 100 drones 0.96-0.98 at 0.70-0.80 cores (today's 1.00 at 0.86-0.88); 10
// drones at ClockSpeed 10, 9.1-10.0 x (three repetitions of one run: 9.91, 9.99, 10.00) at
// 0.26-0.28 cores (today's 10.0 at 0.26-0.43). The waits no longer poll, so the cores are lower;
// the real-time figures move with the machine's load by as much as they differ.
//
// Stepping the drones on every core (a run at a load of 7-17 on 15 cores, beside the build
// before, both on the same world): real time at ClockSpeed 1 for 200, 500 and 1,000 drones
// (before 1.0, 0.90, 0.22), 8.1 x at ClockSpeed 10 for 200 (4.4), 6.3 x for 500 (0.83), 0.77 x
// for 1,000 (the build before needed 50 s to end that run); one drone at ClockSpeed 10,000 runs
// at 1,270 x (1,065), 0.57 of its step alone. Beyond 500 drones at ClockSpeed 10 the game
// thread's frames for the pawns, not the physics, set the pace.
//
// Each stepping thread keeping its own drones, woken as a tree, one run per step with every
// body stepped after its vehicle, the step's clock read once (three runs each at a load of 11-15
// on 15 cores, beside the build before in the same runs): 200 drones at ClockSpeed 10 keep
// 9.89-9.97 x (0.99-1.00 of the clock; before 9.82-9.97) at 4.6-5.2 processor us per
// drone-step (5.5-7.1), the physics alone on every core 64-95 x (12-18 before); 500 at
// ClockSpeed 10 8.1-9.6 x (5.3-8.1), 1,000 3.1-7.5 x (2.4-3.3); 500 and 1,000 at ClockSpeed 1
// keep real time at 2.3-2.6 and 3.6-4.0 cores (2.6-3.3 and 4.2-5.2). One drone at ClockSpeed
// 10,000: 1,090-1,280 x, 0.86-0.89 of its whole in-process step (before 930-1,190, 0.64-0.93).
// At 500 drones the stepping threads spend 4.5-5.0 us per drone-step at ClockSpeed 10 and
// 8.4-9.4 at ClockSpeed 1 against 1.2-1.9 for the bench's bare quad: its simple-flight firmware
// and the scene's contact sweep (about a tenth) are work the bench does not do, and between
// steps far apart the threads sleep and meet cold caches; the game thread's pawn transforms
// (UpdateComponentToWorld) are a third of the process's samples at 500 x 1.
//
// Profiled (perf, at a load of 17-21 on 15 cores): one drone at ClockSpeed 10,000 spends its
// physics thread's time in the same sensors, firmware and body as the in-process step (the
// runner, the step gate and the clock reads under 3 %); at 500 drones the stepping threads'
// largest single item was the contact sweep's search of the scene's whole shape tree (Bullet's
// collideTV 7-8 % of the process's samples, the sweep 14 % of the stepping threads'), then a
// lock per drone-step each in the flight board's remote-control input, the gains, the body, the
// adapter and the environment (3 % together), and cold caches between steps (the sensors' and
// bodies' virtual updates); the game thread's pawn moves and component transforms a fifth to a
// quarter of all samples at 500 x 1. Now each vehicle's sweep keeps the shapes found near its
// last one in the same snapshot (looked up again after each commit or when it leaves them), and
// the board and the gains take no lock on a step with nothing new. Beside the build before, in
// the same runs (three each, load 14-17, the in-process step 2.6-4.4 us at that load): at 500 x
// 10 the stepping threads spend 6.5-9.4 us per drone-step (before 7.1-10.8), the whole process
// 6.6-9.7 (7.4-11.2), 2.4-3.4 x the in-process step (2.7-4.0), at 4.2-7.1 x real time (3.4-5.3);
// at 500 x 1, real time both, the stepping threads 11.9-12.6 us (12.1-13.3), the process
// 17.9-18.6 (17.5-19.2), 4.1-7.0 x the in-process step (4.1-7.2). One drone at ClockSpeed
// 10,000 (another three runs at load 15-17): 1,009-1,117 x real time (908-1,124), 1.00-1.09 of
// its in-process step of 2.9-3.0 us (0.90-1.10). The 1.5 x target is not met at 500 drones: at
// this load the threads' wait for one another and their cold caches, and at ClockSpeed 1 the
// game thread's pawn work, cost more than the step itself.
//
// Where passes went missing (a scratch build counting the runner's passes, 1,000 drones at
// ClockSpeed 1 at a load of 10-15): no wake was late by more than half a period, and the step
// gate's settle waits came only during the take-offs; but 247 of 7,510 passes began over half a
// period late, after one whose step ran long or whose wait for the world's lock did (the game
// thread holds it each frame while it copies every drone's state: up to 12.6 ms), and each such
// pass moved the whole schedule on by the rest of its lateness (300 ms of the 7.5 s), since the
// floor of half a period between made-up passes was counted from the late one. Now the schedule
// is kept and late passes are made up (a lag past 200 ms is still dropped). Beside main's build
// in the same runs (five each, at a load of 9-26 on 15 cores, where the other helpers' work kept
// the physics alone on every core at 9-49 x for 200 drones, 1.2-15 x for 500 and 1,000): 1,000
// drones at ClockSpeed 1 1.000, 0.999, 0.998, 0.84, 0.89 x (main 0.97, 0.78, 0.97, 0.69, 0.98);
// 200 at ClockSpeed 10 10.3, 7.3, 8.3, 6.0, 10.3 (9.6, 6.4, 8.0, 5.1, 7.2); 500 at ClockSpeed 10
// 9.4, 2.2, 4.2, 1.9, 3.4 (8.9, 1.6, 3.9, 1.7, 3.8). Where the work does not fit, the machine
// sets the pace; a window that begins while the steps are behind may see them catch up (the
// 10.3 x). One drone at ClockSpeed 10,000 measured in rounds beside its step: the medians of
// eleven runs at a load of 9-26 0.81-0.94 of it (within a run at worst 0.67-1.18), main's build
// in the same runs 0.86-0.94; measured as before (the reference timed once, seconds before, on
// whichever core), six runs of main's build at a load of 11-14 gave 0.76-1.00.
//
// Where the cost per drone-step goes at 500 drones (perf, cpu-clock samples of the whole process
// for 5 s of hovering, load 14-31 on 15 cores): at ClockSpeed 1 and at 10 alike the stepping
// threads (QaltStep and QaltPhysics) take 86 % of the samples, the game thread 13-14 % and
// everything else (RPC, the capture feed) under 1 %. Of the stepping threads' share, the pool's
// own spinning, wake-ups and waits are about 3 % of all samples (the caller's wait for the last
// indices 0.3-0.4 %, the futex and scheduler work and the workers' loop the rest); the rest is
// the drones' own steps, a quarter of all samples in the sensors (the IMU's Gaussian noise a
// tenth), then the bodies, simple-flight and the contact sweep. Of the game thread's share the
// pawns' moves are 8-9 % of all samples, 7-8 % of them the component transforms passed down
// each body's tree (its five cameras' actors with their camera and ten captures each: 66
// components a pawn a frame, each a cache miss or more), 1 % the swept move. Measured from
// outside (load 6-18), the game thread is busy all the time at 500 drones: a core, 5.7-6.0 us
// per drone-step at 500 x 1 and 0.2-0.4 at 500 x 10, for only 24-25 frames a second at 500 x 1
// and 5.6 at 500 x 10 (counted at the engine's tick).
// The transforms below a move are now worked out when read: a subtree with no primitive is not
// visited when its parent moves, each component keeping which of its parent's transforms its
// own came from (a read gives the same bits as before). Beside the build before (main before
// late passes were made up, as every "before" below), in turns at load 6-15: 27-37 frames a second
// at 500 x 1 (24-25), 9.0 at 500 x 10 (5.6), 58 at 200 x 10 (56); the game thread still uses a
// core, spending what it saves on more frames, so the cost per drone-step moves within the runs'
// spread (500 x 1 20.2-22.2 us, before 19.2-20.6; 500 x 10 8.6, before 9.8; 200 x 10 at 7.5 x real
// time, before 8.0). A first form that marked the subtree stale on each move touched every
// component as the update had (the marking 4.8 % of the samples at 500 x 1), since the captures'
// check for movement reads every capture's world transform every frame. Tried and left out: waking
// only as many stepping threads as a run needs to take at most half the time from one run's start
// to the next (judged from the runs before) showed no gain beyond the runs' spread: at 500 x 1 its
// stepping threads spent 15.9-17.1 us per drone-step from outside (the build before 11.8-19.4), and
// in two runs of this benchmark 15.1 and 14.5 (9.8 and 16.9, load 13-31); at 500 x 10 6.8 and 8.8
// (7.2 and 11.3); 200 x 10 kept 9.7 and 6.4 x real time (9.7 and 5.8). The build before at that
// load (three runs of this benchmark, load 13-31, the in-process step 2.7-5.2 us): at 500 x
// 1 15.7-23.0 us per drone-step, the stepping threads 9.8-16.9, 4.5-7.8 x the in-process step; at
// 500 x 10 7.3-12.6 us, the stepping threads 7.2-12.2, 2.9-3.6 x, at 2.5-7.6 x real time; 200 x
// 10 4.8-9.7 x real time. The machine's load moves these figures by more than the thread count did.
//
// Where the stepping threads' extra per drone-step goes (500 drones, load 10-23 on 15 cores).
// This machine gives perf no hardware counters (cycles, instructions, cache and TLB misses are
// "not supported"), so no IPC could be read; the software counts of the stepping threads at 500 x
// 10 are about one sleep and wake per thread per step (243,000 context switches and 1,200
// migrations in 5 s), no page faults and no mappings. hovering_fleet_bench (bench/flight) steps
// as many hovering drones in one world in a hot loop: on one thread 3.6-5.4 us per drone-step
// against 2.6-2.8 for one drone alone; on every core 6.1-9.6, each drone's step as long in its
// thread's processor time (so the pool's waits are not it); the same 500 shared among fifteen
// processes of one thread each cost 2.9-4.4. Most of the extra is thus the drones' own work done
// slower by many threads of one process, hot loop or not, not the sleeps between steps. Now each
// stepping thread but the physics thread is kept on a core of its own (not when Qalt was given
// fewer cores than the machine has, the threads outnumber them, or QALT_STEP_AFFINITY=0), and a
// thread done with its share takes another's from the back, so a share loses the same few drones
// each step. Beside the build before in the same runs (three of this benchmark with it as
// QALT_REFERENCE_EXECUTABLE, load 14-23; before in brackets): 500 x 10 5.9-7.1 us per drone-step
// (6.1-7.1), the stepping threads 5.7-6.8 (5.9-6.8), 2.16-2.52 x the in-process step of 2.7-2.8
// us (2.23-2.52), at 3.8-9.5 x real time (3.4-8.4); 500 x 1 14.9-15.7 us (13.5-16.1), stepping
// 9.6-10.3 (9.1-10.2), 5.5-5.7 x (4.9-5.9); 200 x 10 10.0-10.3 x real time (9.5-10.3); 1,000 x 1
// 1.000-1.010 x (0.989-1.000) at 10.9-12.9 us (11.4-12.8). In three rounds in turns of a client
// of our own (load 12-19) the stepping threads spent at 500 x 10 5.5-6.5 us (before 5.8-6.9; the
// back-taking alone, unpinned, 6.5-6.7) and at 500 x 1 8.8-10.5 (10.3-11.9; alone 8.9-10.2); in
// the hot loop 500 drones on every core 6.1 pinned, 6.5 not (one run, load 20). Three more rounds
// of that client at a load of 3-6: at 500 x 10 the process 5.1-5.6 us per drone-step (before
// 5.2-6.1), its stepping threads 4.7-5.4 (4.8-5.9), both at 9.9-10.1 x real time; at 500 x 1 the
// process 15.8-18.9 (18.2-19.9), the stepping threads 10.1-13.6 (12.2-14.1). Lower in every
// pair, by 2-25 %; but the 1.5 x target is not met (about 2 x the in-process step at 500 x 10).
//
// The game thread's frame at 500 drones, cut: the captures of kinds not enabled are inactive (each
// frame had worked out 25,000 capture poses for its check for a draw, 28 % of the game thread's
// samples), actor ticks look only at components that can tick, detection components do not tick,
// primitive observers are told without allocating, the collision-count line is posted once a
// frame, and player controllers are kept apart from the other actors. Beside main's build, in
// turns at a load of 12-19, 500 x 1: 58-59 frames a second (49-52) at 0.66-0.72 game-thread cores
// (0.93-0.99), 11-12 ms a frame (19), 13.6-16.2 us per drone-step (16.2-18.8). At 500 x 10 the game
// thread sleeps 70-90 % of the time waiting for the world's lock, which the stepping threads hold
// nearly throughout, so the cost there is the stepping threads'. 200 x 10 keeps 9.2-10.3 x
// (8.8-10.0).
//
// What the stepping threads of one process share that separate processes do not (measured in
// hovering_fleet_bench, whose note gives the figures): no allocation, page fault or system call
// but the pool's futex on the steady step; the flight controllers, built anew on a goal mode's
// change on whichever stepping thread steps the drone then, lay in small heap blocks among other
// drones' (about 38 blocks a drone, 2,280 cache lines holding blocks of different threads); and
// 43-45 % of the drone-steps ran on another thread than their share's owner. Now each axis's
// controller is built in the cascade's own room. Beside the build before (three runs of each case
// with it as QALT_REFERENCE_EXECUTABLE, load 17-23 on 15 cores, this build first in each; before
// in brackets): 500 x 10 6.5-8.8 us per drone-step (7.7-10.6), the stepping threads 6.4-8.6
// (7.5-10.0), 1.75-2.07 x the in-process step of 3.4-4.4 us (1.73-2.48), at 3.3-7.5 x real time
// (2.5-5.6); 500 x 1 17.5-20.0 us (16.7-20.0), stepping 13.2-15.3 (12.2-16.0), 4.3-7.4 x
// (4.1-7.4), real time both; 200 x 10 5.1-9.1 x real time (4.5-9.6) at 7.4-10.1 us (8.6-10.7);
// 1,000 x 1 0.73-1.00 x (0.61-1.00) at 14.7-15.2 us (14.1-17.5). Lower in nine pairs of twelve,
// by up to a fifth, within the runs' spread; the 1.5 x target is still not met. The work taken
// off its owner's thread is left: the one rule tried (see hovering_fleet_bench) lost wall time.
//
// Why the stepping threads cost twice as much at ClockSpeed 1 as at 10 (500 drones, the build
// before with counting hooks in the pool, one run each at a load of 6-8, per step over the whole
// run, take-offs included): the drones' own steps, timed in each thread's processor time, take 11
// us a drone at ClockSpeed 1 against 6.3 at 10, on the physics thread as on the workers, so most of
// the extra is the step itself meeting caches left cold by the 2-3 ms each thread sleeps between
// steps. The pool's own share is smaller: fifteen threads woken for 30-45 drones each, the wake-ups
// costing the waker 7-18 us of processor time apiece (36 us a step on the physics thread, 14 on a
// worker that wakes two), the last of the tree awake 130-430 us after the step began, by when 4-23
// % of them find nothing left; a third of the drone-steps taken from the back of another thread's
// share, and the physics thread waiting 59 us a step for the last of them. At ClockSpeed 10 the
// wake-ups come 54-160 us after the step began and cost the waker 5 us apiece. With
// QALT_STEP_THREADS at 2, 3 or 4 instead of 15 (one run each, load 9-13) the stepping threads spent
// 10.6, 9.8 and 10.2 us a drone-step against 12.6, still 10-12 us for each drone the physics thread
// stepped itself.
// Now a step of the world's runner takes only the threads that end it within half its period,
// judged from the physics thread's processor time per drone in the steps before (more at once when
// the work grows, fewer only after 64 steps in a row that needed fewer), so at ClockSpeed 1 about
// four threads step the 500 drones, each keeping its own, and at ClockSpeed 10 every thread does as
// before. A first form judged by wall time instead woke every thread again on a busy machine, the
// physics thread's preemptions swelling its time per drone (15 threads equally busy at a load of
// 16-20). Beside the build before (six runs of 500 x 1 with it as QALT_REFERENCE_EXECUTABLE, load
// 4-14; three of each other case, load 9-19; before in brackets, this build first in each pair):
// 500 x 1 9.9-15.7 us per drone-step (12.2-19.0; lower in four pairs, within 2 % in two), the
// stepping threads 6.8-11.7 (9.2-14.9, lower in all six, by 1-40 %), 2.8-5.5 x the in-process step
// of 2.6-3.6 us (4.1-7.2), real time both; 500 x 10 5.8-7.6 us (5.5-7.8), the stepping threads
// 5.7-7.5 (5.4-7.8), 1.8-2.9 x (1.7-3.0), 6.8-8.5 x real time (6.5-9.9), every thread stepping as
// before; 200 x 10 10.0-10.2 x real time (9.9-10.3) at 6.7-7.9 us (7.1-7.9); 1,000 x 1 1.000-1.001
// x (1.000) at 10.3-13.0 us (11.9-13.9); one drone at ClockSpeed 10,000 895-985 x (810-985),
// 0.90-0.94 of its in-process step (0.89). The 1.5 x target is still not met: at ClockSpeed 1 the
// drones' steps after a sleep, and the game thread, cost more than the step itself.
//
// The game thread's frame at 500 x 1, per pawn (perf -t of the game thread, cpu-clock, load 10-20
// on 15 cores): the pawns' moves 21 % of its samples (the staged sweep 14 %, which looked the
// pawn's record up twice a frame down a tree of every component, 4 %), the rotor visuals 18.5 %
// (each turn composed the propeller with the body, took it back to relative and composed it
// again), the frame's copy of each body 10 %, remote-control input 9 %, the rigid bodies' step 5 %.
// Now a component whose world transform nobody needs at once (no primitive at or below it) is
// worked out when read after a change of its own as well as after a move of its parent (the same
// composition, so the same bits), and a rotating movement turns such a component in its own space
// (relative x turn, the same turn; a propeller has no shape, and nothing draws or reports it); the
// scene finds its staged records by a hash index, a staged sweep passes by one actor given as an
// id, and a drone's frame copies its rotor values into lists it keeps. Then the rotor visuals are
// 13 % (most of it the cache miss of reading each propeller), the moves 19 %. Two drones stepped
// while paused give the same poses, camera poses and Scene, DepthPlanar, Segmentation and
// OpticalFlow bytes as the build before. Beside the build before (three runs of each case with it
// as QALT_REFERENCE_EXECUTABLE, load 6.5-14; before in brackets): 500 x 1 the game thread 6.8-7.5
// ms a frame (7.3-7.7) at 59-60 frames a second (59-60), 2.44-2.68 us per drone-step
// (2.64-2.77), lower or equal in every pair; the process 10.9-11.9 us (11.6-12.6), the stepping
// threads 8.3-9.3 (8.8-9.8), 4.3-5.3 x the in-process step of 2.2-2.5 us (4.7-5.6), real time
// both; 500 x 10 4.2-10.2 x real time (5.3-10.1) at 5.2-6.6 us (5.3-6.0), stepping 5.1-6.4
// (5.1-5.9), 2.05-2.94 x (2.06-2.64), the game thread 3.4-7.3 ms a frame (4.1-8.4) at 6-50 frames
// a second (6-55), its frames set by the world's lock; 200 x 10 9.0-10.1 x real time (10.1-10.3),
// and with the two builds' order swapped (three more runs) 8.7-10.3 (9.3-10.1). The game thread
// spends a tenth less; the process's cost, set by the stepping threads, moves within the runs'
// spread, and the 1.5 x target is not met.
//
// The game thread's frame at 500 x 1 again (perf -t of the game thread, cpu-clock, load 12-22 on
// 15 cores): spread thin, no item above 6 % of its samples. The pawns' moves 44 % (the staged
// sweep 23 %, the new form of the component moved before it 10 % of that, the component's
// transform passed down and the scene and rigid body told of it 18 %), the frame's commit 9 %, the
// copy of each body 7 %, the rotors 8 %, the remote control 5 %, and the walk of every actor
// twice a frame 9 % (the world's own loop reading each actor's tick group 6 %, most of them a
// drone's five camera actors, whose tick is off and that have nothing that ticks). Now a frame
// walks only the actors that may tick, listed in actor order as actors come and go and as their
// ticks or ticking components change; a move passes down to the children kept current alone
// (a drone's body has nine children that wait to be read, each looked at on every move); an
// index whose joystick failed to open is not read again (every drone copied the stand-in's
// message each frame); a body of the rigid-body world is found by hash; and the distance sensors
// that draw debug points are found when the registry changes, not every frame. Those items are
// gone from the profile (the actor walk 6 %, the children 4-5 %, the message 2.6 %); the largest
// left are the locks taken per drone (6 %: the flight board's remote-control input and the
// status messages, which the firmware takes on every frame's call), the staged sweep and the
// component's new form. Kept the same: two drones stepped while paused give the same poses,
// camera poses and Scene, DepthPlanar, Segmentation and OpticalFlow bytes as the build before.
// Tried and left out: the pawns' signals in a list rather than a tree (the list's shared
// handlers cost more per emit). Beside the build before (three runs of each case with it as
// QALT_REFERENCE_EXECUTABLE, load 17-31; before in brackets): 500 x 1 the game thread 7.1-7.7 ms
// a frame (7.2-8.3) at 53-60 frames a second (54-59), 2.27-2.73 us per drone-step (2.47-2.66),
// the process 12.0-13.1 us (11.3-13.5), 4.0-5.6 x the in-process step of 2.2-3.2 us (4.2-5.1);
// 500 x 10 2.5-9.2 x real time (2.3-5.5) at 4.3-6.9 us (5.2-7.2), 1.8-2.9 x (2.2-3.1), the game
// thread 4.9-5.7 ms a frame (5.2-5.9); 1,000 x 1 0.94-1.01 x real time (0.86-1.00) at 10.0-11.2
// us (10.2-12.3), the game thread 11.0-11.7 ms a frame (12.5-15.0) at 39-40 frames a second
// (22-39). At that load the runs' spread is as wide as the change. Three more runs at a load of
// 3-9: 500 x 1 the game thread 6.4-6.9 ms a frame (7.1-7.9), lower in every pair, at 59-60
// frames a second (60), 2.27-2.47 us per drone-step (2.56-2.86); the process 9.6-11.4 us
// (9.5-10.7), set by the stepping threads, 4.2-5.0 x the in-process step of 2.3-2.6 us
// (3.7-4.7); 500 x 10 9.9-10.1 x real time (9.0-9.2) at 4.7-4.8 us (5.0-5.3), 2.06-2.13 x
// (2.17-2.36), 13-35 frames a second (5.6-12.4) at 3.5-5.0 ms (5.0-7.0); 1,000 x 1 real time
// both, 8.4-9.4 us (8.8-9.7), the game thread 10.3-10.9 ms a frame (10.5-12.1) at 60. The
// game thread spends a tenth less; the 1.5 x target is not met.
//
// The game thread's frame at 500 x 1 a third time (perf -t of the game thread, cpu-clock, load
// 1-23 on 15 cores): most of what is left is cache misses, one per object a frame reaches per
// drone. The rotors' turns 7-12 % of its samples (92 % of that the load of each propeller), the
// actors' tick loop 5-8 % (the load of each component that can tick), the pawns' tick signal
// 5-6 % (an empty handler of the drone adapter), the frame's look for vehicles whose steps wait
// for an autopilot 1-2 % (two virtual calls a vehicle), the copy of each drone's contact frame
// and switches 2 % (the base's lock, twice). Now the world's walk of its tickers asks ahead for
// the next actors, their lists of ticking components and those components, an actor asks for
// the targets of its rotating movements before their ticks, the adapter does not hear the
// pawn's tick, the lock-step vehicles are found when the registry changes, and the contact
// settings are copied after a change only. Those items fall to under 7 % together (the rotors'
// turns 0.7 %, the tick loop 2 %, the walk's own 3.7-4.3 % with its prefetches); the largest left
// are the copy of each body's state (updateRenderedState and Kinematics::getState 18 %, most of
// it the loads of what the stepping threads wrote), the pawns' moves (the sweep, the scene's
// lookup and the move 17 %), the locks 7-9 % and the rotor signal. Tried and left out: a
// prefetch of the rotors' movements in the pawn's spin (no fewer samples there). Two drones
// stepped while paused give the same poses, kinematics, rotor states, camera poses and Scene
// (raw and PNG), DepthPlanar, Segmentation and OpticalFlow bytes as the build before (11.8
// million values). Beside the build before (QALT_REFERENCE_EXECUTABLE, load 13-30; before in
// brackets): 500 x 1 the game thread 5.6, 6.4, 8.2 ms a frame (6.1, 7.0, 7.7) at 60 frames a
// second both, and with the builds swapped 6.8 and 5.2 (6.5 and 6.7); 1,000 x 1 10.7-10.8
// (11.3-12.7); 500 x 10, set by the world's lock, 4.4-6.6 x real time (4.0-7.9). The game
// thread's processor time over 5 s windows of 500 x 1 in turns with the build before (perf
// stat, load 1-23) was lower in five pairs of seven, by up to a third, and higher in two: the
// machine's load moves it by as much as the change.
//
// The game thread's frame at 500 x 1 a fourth time (perf -t of the game thread, cpu-clock, 4 s of
// hovering after the drones settled, load 7 on 15 cores): the copy of each body's state 13 % of
// its samples (updateRenderedState and Kinematics::getState, most of it the wait at each step of
// the chain adapter, body, kinematics holder, and a rotor object each behind a pointer of its
// own), the rigid-body world's Bullet steps 10 % (every body's bounds refreshed twice a frame,
// though nothing is simulated: the drones' bodies are static ones the pawns place), the pawns'
// moves 29 %, the rotor signal 7 %, the remote control 3.5 % (its write into the firmware every
// frame). Now the body publishes all its rotors' outputs side by side after one sequence number
// and the adapter makes the frame's rotor states and records from them in one copy, a frame's
// copy of every vehicle asks for what the next adapters' copies read ahead of them (a step of
// the chain a call) and reads the kinematics through the holder the adapter keeps, and the
// rigid-body world skips Bullet's step while nothing is simulated and no vehicle drives. After
// (the same run, load 7): the copy 7 % with its prefetches 3 %, the Bullet step under 1 %,
// Kinematics::getState under 1 %; the game thread's samples a second halved (0.10 of a core
// against 0.21). Two builds hovering 500 drones at once, the game thread's processor time over
// 10 s (five pairs, either build started first, load 7-20): 114-126 ms a second against the
// build before's 133-147, 11-19 % less in every pair. This benchmark beside the build before
// (QALT_REFERENCE_EXECUTABLE, three runs of each case in turns, load 7-12; before in brackets):
// 500 x 1 the game thread 4.3-5.1 ms a frame (4.4-5.2) at 60 frames a second, 1.54-1.82 us per
// drone-step (1.59-1.88), the process 6.2-9.1 us (6.4-8.3), 2.8-4.2 x the in-process step
// (2.9-3.8); 500 x 10 7.8-10.1 x real time (10.0) at 4.0-4.9 us (4.0-4.4), 1.8-2.3 x (1.7-2.1),
// the game thread 1.8-3.2 ms a frame (2.4-5.1) at 12-56 frames a second (7-60), set by the
// world's lock; 1,000 x 1 real time both at 7.4-7.8 us (6.6-8.0), the game thread 7.4-8.1 ms a
// frame (7.5-8.4). The game thread's share at 500 x 1 is a sixth of the process's cost, so the
// benchmark's windows, whose spread is a tenth, barely show it; the 1.5 x target is not met.
// Kept the same: two drones stepped while paused give the same poses, rotor states, kinematics,
// camera poses and Scene (raw and PNG), DepthPlanar, Segmentation and OpticalFlow bytes as the
// build before (742,764 values; only the time stamps differ, by the runs' 3 ms apart at start,
// from which they count). Left: the remote control's write into the firmware every frame (an
// invalid reading when no joystick is there) would need the firmware to tell a client's moveByRC
// from it.
//
// The stepping schedule's own share (perf -t, cpu-clock, load 5-24 on 15 cores). One drone at
// ClockSpeed 10,000: the physics thread's samples are the drone's step (the IMU's noise 7 %, the
// kinematics copies, simple-flight's loops, a few percent each); what the runner adds is the
// steady clock read twice a pass (2.8 % of the samples, every read the runner's), its loop 0.5 %
// and the gate's end 0.4 %. A pass that follows the one before at once now begins at that pass's
// closing reading, and the average time left and the world's stepped mark are kept without a
// fence each pass: the clock 1.4 % after, the gate's end 0.2 %. Beside main's build (this
// benchmark with it as QALT_REFERENCE_EXECUTABLE, three runs in each order at a load of 6-7):
// of_firmware 0.80-0.87 (main 0.83-0.89), 1,070-1,260 x real time (1,090-1,270); the saving is
// below the runs' spread, and either build runs under 0.9 of the in-process step in most runs.
// Whichever build runs second in a run does better by up to a tenth, at one drone and at 500
// x 1 alike, so builds are compared in both orders. At 500 drones the stepping threads' samples
// are the drones' own steps; the pool's (its waits, wakes and taking) under 2 %. Counted in a
// scratch build (take-offs included, load 18-35), 38 % of the drone-steps at 500 x 1 and 50 % at
// 500 x 10 ran on another thread than their last, most of them taken from the back of a share
// whose thread was woken late; the threads moved between cores 1-20 times a second in all.
// Tried and left out: at ClockSpeed 1, shares of at most 34 drones (every thread, each share in
// a core's L2) cost the stepping threads 7.4-8.3 us per drone-step against 8.3-8.5 at a load of
// 7-12, but 4.5-5.8 against 4.1-4.9 at 24-34 (the wakes of fifteen threads a step, three times
// the context switches, cost more there than the misses they save); 63 drones a share 7.5-7.8 at
// 8-19. Shares that follow what each thread ran in the runs before (a late thread owning fewer)
// moved more drone-steps, not fewer: 56-66 % at 500 x 1, 60 % at 500 x 10. Beside main's build
// in the same runs (three with this build first at a load of 18-42, four in both orders at 9-24;
// main in brackets): 500 x 1 the stepping threads 5.0-10.2 us per drone-step (4.8-8.4), the
// process 6.9-13.1 (6.7-11.1), 3.4-5.1 x the in-process step (2.7-4.8), real time both; 500 x 10
// the stepping threads 4.2-5.7 (3.8-7.1), the process 4.3-5.8 (3.8-7.2), 1.8-2.7 x (1.8-3.2), at
// 3.2-6.9 x real time (3.0-7.7); 1,000 x 1 1.000 x real time (1.000-1.007); 200 x 10 8.2-9.7 x at
// a load of 24-42 (9.7-10.1) and 10.0 both in four runs at 6-8. idle_process_bench 0.060-0.062
// cores (0.062-0.070), the game loop alone 0.006-0.008. The 1.5 x target at 500 drones is not met.
//
// What a drone-step taken off its thread costs (a scratch build timing each drone's step with the
// time-stamp counter and noting the thread that ran it, 5 s of hovering). At 500 x 10 (load 8-9,
// the runs behind at 3.4-5.1 x real time) 31-32 % of the drone-steps ran on another thread than
// their last, each at 22,200-23,300 counter cycles against 11,700-14,400 for one kept there; at
// 500 x 1 (load 11) 36 % moved, at 24,800 cycles against 26,800 kept: after the 2-3 ms between
// steps every drone's lines are cold wherever it runs. Tried and left out: leaving a share to its
// owner once begun on, the others taking only from shares not begun on and the caller taking the
// rest of one whose cursor stood still for three of its own indices' time (the branch
// step12-owned-shares, with a test that a begun share stays with its owner). At 500 x 1 the
// drone-steps that moved fell to 1.5 %, yet the stepping threads' cost moved within the spread: in
// turns with main's build (8 pairs, load 11-24) 9.3-14.8 us per drone-step against 10.3-14.3, lower
// in 5; at 500 x 10 43 % still moved (39 % taken from owners not yet awake) and in 8 pairs (load
// 12-18) 4.9-9.4 us against 5.4-7.1, lower in 3, at 2.8-7.3 x real time against 4.5-6.7 (lower in
// 5), since an owner taken off its core held up the run until the caller found it; this benchmark
// beside main's build once (load 10-15) 13.8 against 14.1 us at 500 x 1, 9.1 against 9.6 at 500 x
// 10. Handing a held-up share over whole to the caller until its owner is back did worse at 500 x
// 10 (4 pairs, load 16-20: 13.2-15.3 against 12.4-13.4, real time 1.3-1.9 against 1.9-2.3), and
// so did leaving the workers nothing to take but their own share (3 rounds, load 10-16: 6.7-11.5
// against 5.0-7.3). On a machine this busy a late or taken-off owner costs more than the cold
// lines the taking saves.
//
// The game thread's frame at 500 x 1 a fifth time (perf -t of the game thread with dwarf stacks,
// hovering drones): a few seconds after their take-off the hovering drones stand still to the
// last bit, and every pawn's move was still a sweep of no length (the scene's lock, its hash
// lookup, a convex shape made and freed) before the move to where the pawn already was was
// dropped: 13 % of the thread's samples. Now a move that keeps its place sweeps nothing (a sweep
// of no length never stops), the collision record of a pawn that stays is not asked for, the
// frame asks ahead for the lines of each vehicle API its calls read (status lines, remote
// control count, rotor states) and for the rotor signal's handlers, which lie in one list, and a
// rotor's turn skips the sines of its zero angles (the same bits). Two builds hovering 500 drones
// at once, the game thread's processor time over 10 s windows (three windows a pair, load
// 21-30): 155-171 ms a second against main's 219-235, and with main started first 178-180
// against 211-222; the prefetches and the signal's list alone, against the sweep's change alone:
// 145-172 against 178-217 and, swapped, 148-179 against 182-219 (load 24-26). In this benchmark
// (QALT_REFERENCE_EXECUTABLE main, both orders, load 11-19 with tests running beside it) the
// frames fell to 29-59 a second in either build and the figures swung past the change (this
// build 9.5-12.1 ms a frame, main 10.3-13.7); in a quieter run (load 12-17) 8.1 against 9.8.
// Two drones stepped while paused give main's 23.7 million values (states, kinematics,
// collisions, rotor states, poses, camera info, Scene raw and PNG, DepthPlanar, Segmentation,
// OpticalFlow) bit for bit, time stamps counted from the first.
//
// The game thread's frame at 500 x 1 while the drones settle (perf -t of the game thread, dwarf
// stacks, the window this benchmark measures, load 19-22): the pawns' swept moves 29 % of its
// samples (the scene's new form of each moved pawn 14 %, the search of the staged shape tree and a
// convex made and freed 9 %), the moves' notices 15 % (the rigid-body world's placement of each
// static drone body 8 %, though nothing is simulated), the scene's commit in the camera director's
// trace 13 %. Now a pawn's staged sweep uses the convex its own form holds, and a short sweep
// inside a region it found clear, with room for twice how far any staged shape may have moved since
// (the most any moved in each commit's epoch, summed; a shape added or changed otherwise than by a
// move starts afresh), meets nothing without a search: three sweeps in four from the take-off on
// are answered so, and every one once the drones hover. A static body moved while nothing is
// simulated and no vehicle drives is placed in Bullet once, when the world next steps or changes.
// The commit walks its records in a list in id order and asks for records, forms and geometries
// ahead. After (the same run): the sweep's own search 2 %, the placements 4 %, the commit 13.5 %
// (16 % before its walk asked ahead). Both builds hovering 500 drones at once, the game thread's
// milliseconds a frame in the window, three pairs (load 20-30): 0.86, 0.91, 0.98 of main's. Two
// drones stepped while paused give main's 3.4 million values (take-off, hover, one flown into the
// other: states, poses, collisions, rotor states, camera info, Scene PNG and raw, DepthPlanar,
// Segmentation), image time stamps counted from the first.

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/support/qalt_process.h"
#include "bench/vehicles/vehicle_process_util.h"
#include "corelib/firmware/tests/simulated_quad.h"
#include "corelib/foundation/global_clock.h"
#include "corelib/foundation/settings/sensor_settings.h"
#include "corelib/foundation/steppable_clock.h"
#include "corelib/physics/multirotor_frames.h"
#include "corelib/physics/tests/multirotor_test_support.h"
#include "corelib/sensors/sensor_builder.h"

namespace qalt {
namespace {

using bench::armAll;
using bench::coresBusy;
using bench::droneGridSettings;
using bench::droneName;
using bench::DroneState;
using bench::freeTcpPort;
using bench::QaltProcess;
using bench::readDroneState;
using bench::referenceExecutable;
using bench::wallSeconds;
using bench::withApiServerPort;

constexpr double kPhysicsStepS = 0.003;
constexpr double kMeasureWallS = 5;
// Simulated seconds a take-off may take, and wall seconds for every take-off together.
constexpr float kTakeoffTimeoutS = 20;
constexpr double kTakeoffWallS = 90;
// Take-offs refused (a drone not yet at rest) are asked again at most this often.
constexpr int kTakeoffTries = 3;
// A hovering drone is this far up (NED z, metres) at least; one below the ground fell through.
constexpr double kHoverZ = -1;
constexpr double kBelowGroundZ = 5;

// Arms every drone and takes them all off at once, each asked again a bounded number of times;
// throws naming the drones that did not.
void takeOffAll(rpc::client& client, int drones) {
  armAll(client, drones);
  std::vector<int> pending(drones);
  for (int i = 0; i < drones; ++i) pending[i] = i;
  std::string failures;
  const double give_up = wallSeconds() + kTakeoffWallS;
  for (int attempt = 1; attempt <= kTakeoffTries && !pending.empty(); ++attempt) {
    std::vector<rpc::pending_reply> replies;
    for (int i : pending)
      replies.push_back(client.async_call("takeoff", kTakeoffTimeoutS, droneName(i)));
    std::vector<int> refused;
    failures.clear();
    for (size_t k = 0; k < replies.size(); ++k) {
      const auto left = std::chrono::duration<double>(std::max(0.0, give_up - wallSeconds()));
      if (!replies[k].wait_for(std::chrono::duration_cast<std::chrono::milliseconds>(left))) {
        throw std::runtime_error(droneName(pending[k]) + " did not finish its take-off within " +
                                 std::to_string(static_cast<int>(kTakeoffWallS)) + " s");
      }
      try {
        replies[k].get();
      } catch (const std::exception& error) {
        refused.push_back(pending[k]);
        failures += " " + droneName(pending[k]) + ": " + error.what() + ";";
      }
    }
    pending = refused;
    if (!pending.empty())
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  if (!pending.empty())
    throw std::runtime_error(std::to_string(pending.size()) + " drones did not take off after " +
                             std::to_string(kTakeoffTries) + " tries:" + failures);
}

// Waits, bounded, until every drone is up; throws naming one that is not (or fell through).
void waitUntilHovering(rpc::client& client, int drones) {
  const double give_up = wallSeconds() + 30;
  for (int i = 0; i < drones; ++i) {
    for (;;) {
      const DroneState state = readDroneState(client, droneName(i));
      if (state.z < kHoverZ)
        break;
      if (state.z > kBelowGroundZ)
        throw std::runtime_error(droneName(i) + " fell through the ground (z " +
                                 std::to_string(state.z) + " m)");
      if (wallSeconds() > give_up)
        throw std::runtime_error(droneName(i) + " is not hovering (z " + std::to_string(state.z) +
                                 " m)");
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
}

// Wall seconds of one world step of `drones` generic quads with their default sensors, as the
// world's threads run it (on every core unless QALT_STEP_THREADS says otherwise).
double physicsStepSeconds(int drones) {
  getGlobalClock(std::make_shared<SteppableClock>(kPhysicsStepS));
  VehicleSettings vehicle("Drone1", "simpleflight");
  createDefaultSensorSettings("Multirotor", vehicle.sensors);
  testing::MultirotorFleet fleet(
      drones,
      [] {
        return std::make_unique<testing::TestAirframe>(setupFrameGenericQuad,
                                                       std::make_shared<SensorBuilder>());
      },
      vehicle);
  for (auto& rig : fleet.rigs) rig->api.setAll(4, 0.5935f);
  fleet.startWorld();
  fleet.steps(2000);  // past the sensors' start-up
  // About two wall seconds of steps, at least 200.
  const int steps = std::max(200, static_cast<int>(20000 / drones));
  const double start = wallSeconds();
  fleet.steps(steps);
  const double per_step = (wallSeconds() - start) / steps;
  getGlobalClock(std::make_shared<SteppableClock>(kPhysicsStepS));
  return per_step;
}

// One hovering simple-flight drone in this process, everything its step does in the process but
// the scene: the same default sensors, the firmware holding its position after a take-off, the
// environment following it, the fast engine's move. Its steps are timed on demand, so that they
// can be timed next to the process's run. Installs a steppable clock as the global one.
class FirmwareStep {
 public:
  FirmwareStep() : world_(1, std::chrono::nanoseconds(0)) {
    // Stepped by its own thread, as fast as it goes, for the take-off.
    SimpleFlightVehicleApi& api = world_.vehicle(0).api();
    api.enableApiControl(true);
    if (!api.armDisarm(true) || !api.takeoff(kTakeoffTimeoutS))
      throw std::runtime_error("the in-process drone did not take off");
    world_.world().stopAsyncUpdator();
    steps(2000);
  }

  // Wall seconds of one step, called one after another on this thread: the fastest of `runs`
  // runs of `count` steps. Throws when the drone no longer hovers.
  double stepSeconds(int runs, int count) {
    double best = 1e9;
    for (int run = 0; run < runs; ++run) {
      const double start = wallSeconds();
      steps(count);
      best = std::min(best, (wallSeconds() - start) / count);
    }
    if (world_.vehicle(0).position().z() > kHoverZ)
      throw std::runtime_error("the in-process drone did not hover");
    return best;
  }

 private:
  void steps(int count) {
    for (int i = 0; i < count; ++i) {
      world_.world().lock();
      world_.world().worldUpdateCallback(0);
      world_.world().unlock();
    }
  }

  flight_testing::FlightWorld world_;
};

// One drone's run is measured in rounds, each window of the process's hovering between two
// timings of the in-process step made while the process stands paused, the process's physics
// thread and this one kept on the same core meanwhile: each window's figure meets a reference
// timed within a second of it where it ran, since this machine's single-core speed swings by
// up to 1.8 x from one core to another and from one second to the next.
constexpr int kRounds = 8;
constexpr int kReferenceRuns = 3;
constexpr int kReferenceSteps = 20000;

struct Hovering {
  double real_time_x = 0;
  double cores = 0;
  // Of the physics thread and the stepping threads alone (0 for a build that does not name them).
  double stepping_cores = 0;
  // Of the game thread (the process's main thread) alone, and its frames per wall second.
  double game_cores = 0;
  double frames_per_s = 0;
  // Measured in rounds: per round the window's real time over the in-process step's multiple of
  // real time (capped by the clock speed), and that step's wall seconds, its two timings' mean.
  std::vector<double> of_firmware;
  std::vector<double> firmware_step_s;
};

// Keeps the calling thread on one core while it lives, then restores where it may run.
class PinnedHere {
 public:
  PinnedHere() : cpu_(sched_getcpu()) {
    if (cpu_ < 0 || sched_getaffinity(0, sizeof allowed_, &allowed_) != 0)
      throw std::runtime_error(std::string("cannot read this thread's core: ") +
                               std::strerror(errno));
    pin(0, cpu_, "this thread");
  }
  ~PinnedHere() { sched_setaffinity(0, sizeof allowed_, &allowed_); }
  PinnedHere(const PinnedHere&) = delete;
  PinnedHere& operator=(const PinnedHere&) = delete;

  // Keeps the run's threads named `name` on the same core; throws when it has none.
  void pinThreads(const QaltProcess& run, const std::string& name) const {
    bool found = false;
    const std::string tasks = "/proc/" + std::to_string(run.pid()) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks)) {
      std::ifstream comm(task.path() / "comm");
      std::string thread_name;
      std::getline(comm, thread_name);
      if (thread_name == name) {
        pin(static_cast<pid_t>(std::stol(task.path().filename().string())), cpu_, name);
        found = true;
      }
    }
    if (!found)
      throw std::runtime_error("Qalt has no thread named " + name + " to keep on a core");
  }

 private:
  static void pin(pid_t thread, int cpu, const std::string& what) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    if (sched_setaffinity(thread, sizeof one, &one) != 0)
      throw std::runtime_error("cannot keep " + what + " on core " + std::to_string(cpu) + ": " +
                               std::strerror(errno));
  }

  const int cpu_;
  cpu_set_t allowed_;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n == 0 ? 0 : n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Counts the run's frames from outside: a client of its own asks, one call after another, for a
// line of sight, which the game thread answers among the tasks it runs at the start of a frame.
// A call posted during one frame is answered at the start of the next, and the answer's round trip
// is far shorter than a frame at 60 frames a second or fewer, so one answer comes per frame: a
// trace of a few centimetres a frame is all the count adds to the game thread's work.
class FrameCounter {
 public:
  FrameCounter(QaltProcess& run, uint16_t port, const std::string& drone)
      : client_(run.connect(port, std::chrono::seconds(10))) {
    // A point 1 m above the drone's home and another 1 cm above that.
    msgpack::object_handle home = client_->call("getHomeGeoPoint", drone);
    from_ = geoPoint(home.get(), 1);
    to_ = geoPoint(home.get(), 1.01f);
    client_->call("simTestLineOfSightBetweenPoints", from_, to_);
    thread_ = std::thread([this] {
      count();
    });
  }
  ~FrameCounter() {
    stop_ = true;
    thread_.join();
  }
  FrameCounter(const FrameCounter&) = delete;
  FrameCounter& operator=(const FrameCounter&) = delete;

  // Frames answered so far; throws what ended the count early.
  uint64_t frames() const {
    if (failed_)
      throw std::runtime_error("the frame count ended: " + failure_);
    return frames_.load();
  }

 private:
  struct GeoPointArg {
    double latitude = 0;
    double longitude = 0;
    float altitude = 0;
    MSGPACK_DEFINE_MAP(latitude, longitude, altitude)
  };

  static GeoPointArg geoPoint(const msgpack::object& home, float above_m) {
    GeoPointArg point;
    point.latitude = bench::field(home, "latitude").as<double>();
    point.longitude = bench::field(home, "longitude").as<double>();
    point.altitude = bench::field(home, "altitude").as<float>() + above_m;
    return point;
  }

  void count() {
    try {
      while (!stop_) {
        client_->call("simTestLineOfSightBetweenPoints", from_, to_);
        frames_.fetch_add(1);
      }
    } catch (const std::exception& error) {
      failure_ = error.what();
      failed_ = true;
    }
  }

  std::unique_ptr<rpc::client> client_;
  GeoPointArg from_;
  GeoPointArg to_;
  std::atomic<uint64_t> frames_{0};
  std::atomic<bool> stop_{false};
  std::atomic<bool> failed_{false};
  std::string failure_;
  std::thread thread_;
};

// Time between the readings of a window's simulated time.
constexpr std::chrono::milliseconds kReadingGap(7);

// The least-squares slope of (wall, simulated) readings: simulated seconds per wall second.
double fittedRate(const std::vector<std::pair<double, double>>& readings) {
  double wall_mean = 0;
  double sim_mean = 0;
  for (const auto& [wall, sim] : readings) {
    wall_mean += wall;
    sim_mean += sim;
  }
  wall_mean /= static_cast<double>(readings.size());
  sim_mean /= static_cast<double>(readings.size());
  double covariance = 0;
  double variance = 0;
  for (const auto& [wall, sim] : readings) {
    covariance += (wall - wall_mean) * (sim - sim_mean);
    variance += (wall - wall_mean) * (wall - wall_mean);
  }
  return variance > 0 ? covariance / variance : 0;
}

// CPU seconds of the world's thread and its stepping threads.
double steppingCpuSeconds(const QaltProcess& run) {
  return run.cpuSecondsOfThreads("QaltPhysics") + run.cpuSecondsOfThreads("QaltStep");
}

// The drones of one run of `program` (empty: this build's) take off, then hover while their
// simulated seconds per wall second and the cores the run uses are measured: over one window, or
// with `firmware` in rounds beside its step.
Hovering measureHovering(int drones, double clock_speed, const std::string& program,
                         FirmwareStep* firmware) {
  const uint16_t port = freeTcpPort();
  QaltProcess run(withApiServerPort(droneGridSettings(drones, clock_speed), port), {},
                  QaltProcess::Output::kDiscard, program);
  std::unique_ptr<rpc::client> client = run.connect(port, std::chrono::seconds(60));
  takeOffAll(*client, drones);
  waitUntilHovering(*client, drones);
  const std::string probe = droneName(drones - 1);
  // The probe's time stamp, and the wall time it was read at: the middle of the call.
  const auto stamp = [&](double& wall) {
    const double before = wallSeconds();
    const uint64_t sim = readDroneState(*client, probe).timestamp;
    wall = (before + wallSeconds()) / 2;
    return sim;
  };
  Hovering out;
  const int rounds = firmware != nullptr ? kRounds : 1;
  double wall = 0;
  double sim = 0;
  double cpu = 0;
  double stepping_cpu = 0;
  double game_cpu = 0;
  uint64_t frames = 0;
  FrameCounter frame_counter(run, port, probe);
  // The in-process step, timed with the process paused.
  const auto timeFirmware = [&] {
    client->call("simPause", true);
    const double step_s = firmware->stepSeconds(kReferenceRuns, kReferenceSteps);
    client->call("simPause", false);
    return step_s;
  };
  std::unique_ptr<PinnedHere> pinned;
  if (firmware != nullptr) {
    pinned = std::make_unique<PinnedHere>();
    pinned->pinThreads(run, "QaltPhysics");
  }
  double firmware_before = firmware != nullptr ? timeFirmware() : 0;
  for (int round = 0; round < rounds; ++round) {
    double wall_start = 0;
    double wall_end = 0;
    const double cpu_start = run.cpuSeconds();
    const double stepping_start = steppingCpuSeconds(run);
    const double game_start = run.cpuSecondsOfMainThread();
    const uint64_t frames_start = frame_counter.frames();
    // The simulated time advances in whole steps, so two readings alone are off by up to a step
    // with the phase at which they fall (about 0.0006 of a 5 s window at 3 ms steps): the rate
    // is the slope fitted through readings every few milliseconds of the window. One drone's
    // steps are microseconds apart, and its readings would take time from the core it shares
    // with this thread, so its rounds keep two.
    const std::chrono::duration<double> window(kMeasureWallS / rounds);
    const std::chrono::duration<double> gap =
        firmware != nullptr ? window : std::chrono::duration<double>(kReadingGap);
    std::vector<std::pair<double, double>> readings;  // (wall, simulated) seconds
    const auto read = [&] {
      double at = 0;
      const double sim_s = static_cast<double>(stamp(at)) * 1e-9;
      readings.emplace_back(at, sim_s);
    };
    read();
    do {
      std::this_thread::sleep_for(gap);
      read();
    } while (readings.back().first - readings.front().first < window.count());
    wall_start = readings.front().first;
    wall_end = readings.back().first;
    cpu += run.cpuSeconds() - cpu_start;
    stepping_cpu += steppingCpuSeconds(run) - stepping_start;
    game_cpu += run.cpuSecondsOfMainThread() - game_start;
    frames += frame_counter.frames() - frames_start;
    wall += wall_end - wall_start;
    const double round_sim = fittedRate(readings) * (wall_end - wall_start);
    sim += round_sim;
    if (firmware != nullptr) {
      const double firmware_after = timeFirmware();
      const double step_s = (firmware_before + firmware_after) / 2;
      out.firmware_step_s.push_back(step_s);
      out.of_firmware.push_back(round_sim / (wall_end - wall_start) /
                                std::min(clock_speed, kPhysicsStepS / step_s));
      firmware_before = firmware_after;
    }
  }
  out.cores = cpu / wall;
  out.stepping_cores = stepping_cpu / wall;
  out.game_cores = game_cpu / wall;
  out.frames_per_s = frames / wall;
  out.real_time_x = sim / wall;
  client.reset();
  run.end();
  return out;
}

void BM_HoveringDronesRealTime(benchmark::State& state) {
  const int drones = static_cast<int>(state.range(0));
  const double clock_speed = static_cast<double>(state.range(1));
  // The physics of this many drones on every core, and one drone's step on one thread.
  const double physics_x = kPhysicsStepS / physicsStepSeconds(drones);
  const double drone_step_s = drones == 1 ? kPhysicsStepS / physics_x : physicsStepSeconds(1);
  // The same work per drone-step in this process, the reference for the process's cost; for one
  // drone also timed in turns with the process's run.
  const std::string reference = referenceExecutable();
  Hovering measured;
  Hovering today;
  double firmware_step_s = 0;
  try {
    FirmwareStep firmware;
    firmware_step_s = firmware.stepSeconds(3, 100000);
    FirmwareStep* beside = drones == 1 ? &firmware : nullptr;
    for (auto _ : state) {
      measured = measureHovering(drones, clock_speed, "", beside);
      if (!reference.empty())
        today = measureHovering(drones, clock_speed, reference, beside);
    }
  } catch (const std::exception& error) {
    getGlobalClock(std::make_shared<SteppableClock>(kPhysicsStepS));
    state.SkipWithError(error.what());
    return;
  }
  getGlobalClock(std::make_shared<SteppableClock>(kPhysicsStepS));
  if (drones == 1) {
    // The step as timed beside the rounds, this build's and today's.
    std::vector<double> beside = measured.firmware_step_s;
    beside.insert(beside.end(), today.firmware_step_s.begin(), today.firmware_step_s.end());
    firmware_step_s = median(beside);
  }
  // Processor microseconds per drone and simulated step.
  const auto cost_us = [drones](double cores, double real_time_x) {
    return cores * 1e6 * kPhysicsStepS / (drones * real_time_x);
  };
  state.counters["drones"] = drones;
  state.counters["clock_speed"] = clock_speed;
  state.counters["real_time_x"] = measured.real_time_x;
  state.counters["of_clock_speed"] = measured.real_time_x / clock_speed;
  state.counters["physics_x"] = physics_x;
  state.counters["of_physics"] = measured.real_time_x / std::min(clock_speed, physics_x);
  const double firmware_us = firmware_step_s * 1e6;
  state.counters["firmware_us_per_step"] = firmware_us;
  if (drones == 1) {
    state.counters["firmware_x"] = kPhysicsStepS / firmware_step_s;
    const auto range = [&state](const std::string& name, const std::vector<double>& rounds) {
      state.counters[name] = median(rounds);
      state.counters[name + "_min"] = *std::min_element(rounds.begin(), rounds.end());
      state.counters[name + "_max"] = *std::max_element(rounds.begin(), rounds.end());
    };
    range("of_firmware", measured.of_firmware);
    if (!reference.empty())
      range("ref_of_firmware", today.of_firmware);
  }
  const double process_us = cost_us(measured.cores, measured.real_time_x);
  const double stepping_us = cost_us(measured.stepping_cores, measured.real_time_x);
  state.counters["cores"] = measured.cores;
  state.counters["us_per_drone_step"] = process_us;
  state.counters["cost_of_firmware"] = process_us / firmware_us;
  state.counters["stepping_us_per_drone_step"] = stepping_us;
  state.counters["stepping_of_firmware"] = stepping_us / firmware_us;
  // The game thread's processor per frame, and per drone and simulated step.
  const auto game_ms_per_frame = [](const Hovering& run) {
    return run.frames_per_s > 0 ? run.game_cores * 1e3 / run.frames_per_s : 0;
  };
  state.counters["game_cores"] = measured.game_cores;
  state.counters["game_ms_per_frame"] = game_ms_per_frame(measured);
  state.counters["game_us_per_drone_step"] = cost_us(measured.game_cores, measured.real_time_x);
  state.counters["frames_per_s"] = measured.frames_per_s;
  state.counters["bench_us_per_drone_step"] = drone_step_s * 1e6;
  state.counters["stepping_of_bench"] = stepping_us / (drone_step_s * 1e6);
  if (!reference.empty()) {
    state.counters["ref_real_time_x"] = today.real_time_x;
    state.counters["ref_cores"] = today.cores;
    state.counters["ref_us_per_drone_step"] = cost_us(today.cores, today.real_time_x);
    state.counters["ref_cost_of_firmware"] = cost_us(today.cores, today.real_time_x) / firmware_us;
    state.counters["ref_stepping_us_per_drone_step"] =
        cost_us(today.stepping_cores, today.real_time_x);
    state.counters["cores_of_ref"] = measured.cores / today.cores;
    state.counters["ref_game_ms_per_frame"] = game_ms_per_frame(today);
    state.counters["ref_game_us_per_drone_step"] = cost_us(today.game_cores, today.real_time_x);
    state.counters["ref_frames_per_s"] = today.frames_per_s;
  }
}
BENCHMARK(BM_HoveringDronesRealTime)
    ->Args({50, 1})
    ->Args({100, 1})
    ->Args({10, 10})
    ->Args({200, 1})
    ->Args({500, 1})
    ->Args({1000, 1})
    ->Args({200, 10})
    ->Args({500, 10})
    ->Args({1000, 10})
    ->Args({1, 10000})
    ->ArgNames({"drones", "speed"})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
}  // namespace qalt
