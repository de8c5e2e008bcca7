// Round trips of "ping" and "getMultirotorState" against the running Qalt (multirotor mode, one
// simple-flight drone), beside a plain msgpack-RPC server answering the same reply bytes, both
// in this run and interleaved in short rounds so that they share the machine's load alike.
// Clients are blocking lock-step sockets (one request, its whole reply, the next), 1 or 16 of
// them at once.
//
// Counters: qalt_calls_per_s and reference_calls_per_s over all clients; ratio, the median over
// the rounds of each round's Qalt calls against the reference's calls of the round beside it,
// with ratio_min and ratio_max; and qalt_p50_us / reference_p50_us of one client's round trips.
//
// Where a call's time went beyond the plain server's floor: the call was queued behind the read
// handler and was often taken by another worker woken for it, and the read was armed (and tried
// in vain) before the call ran. Then the last call of a read ran on the reading thread and the
// read was armed once it was answered; but every worker shared one event loop, so every event
// woke a second worker to wait for the next one and the workers contended for its queue (16
// clients: 0.20-0.25 of the floor, and 16 workers answered a third of what 5 did). Now each
// connection is served by one of two event loops per core, each run by one thread, and its last
// call runs on that thread unless the method's last call ran long.
//
// Figures on 15 cores at a load of 1-6 (calls per second, ratio to the floor in the same run):
//   method, clients          one shared loop        a loop per core        two per core
//   ping, 1                  16.9k   1.37           21.2k-24.2k  1.18-1.20  -
//   ping, 16                 147k    0.20           220k (5 loops) 0.27;   850k-863k  0.89
//                                                   703k  0.84
//   getMultirotorState, 1    12.2k   1.04           21.5k-22.5k  1.37-1.69  -
//   getMultirotorState, 16   143k    0.20           524k-642k  0.64-0.69   679k-684k  0.73-0.74
// With one client the floor (a thread blocked in recv per connection) often wakes slower than
// the executable's loop, hence ratios above 1.
//
// A reply's tree then went through msgpack-cxx's general packer for every string and integer;
// they are now written directly. At a load of 30 on 15 cores, getMultirotorState with 16
// clients gave 0.51 of the floor before (519k against 1.02M calls/s) and 0.56 after (591k
// against 1.05M); one client 0.68 and 0.62 (77k against 113k, 121k against 195k). What remains
// in the profile is the vehicle's state read: five locks a call (kinematics, environment,
// landed state, remote control, collision), which sixteen readers and the physics contend for,
// then the reply's tree, and the send and receive both servers pay.
//
// Then each call woke no more threads than the floor's and made one system call more (an
// epoll_wait beside recv and sendmsg; 0.9 context switches a call against the floor's 1.0), at
// about the same kernel time (3.0-3.4 us a call); the gap was the process's own time, 4.9 us a call
// against the floor's 0.6 us, most of it waiting for cache lines that every connection's calls
// changed or read while another wrote them: the memory budget's counters, the vehicle map's
// reader-writer lock, the remote control's and the collision's locks. The budget now hears of a
// loop's small amounts as the loop leaves the connection, the state is read without the writers'
// locks, a state reply is written as bytes straight into the zone it is sent from, and the
// request's zone is kept by the connection. The process's own time went to 1.6-1.8 us a call;
// at a load of 13-16 on 15 cores, getMultirotorState with 16 clients went from 0.60-0.71 of the
// floor to 0.79-0.96, one client from 0.65-0.70 to 0.85-0.92.
//
// Counted in instructions, which a machine's load does not change (valgrind's callgrind over one
// client's 3,000 calls, from a read's completion to the next read armed, system calls aside), a
// state query then took 8,270 of Qalt's own against 2,250 of the plain server's: the record's
// writing 2,200, msgpack's decoding of the request 680 beside the allocations of its parser's
// stacks, the vehicle's look-up and state 830, the reply's header buffer and piece list two
// allocations. A small reply now keeps those inline (8,080), a small request is decoded by the
// server's own walk (7,480) and a map's fixed-length fields go through a cursor of the map
// writer's own (6,950): 16 % fewer. Yet in a profile of 16 clients three quarters of Qalt's
// processor time were system calls that both servers make (the reply's sendmsg, which carries
// the loopback delivery to the client, 40 %; recv 9 %; their entries and returns 12 %) or that
// only the event loop makes (epoll_wait before every recv, 9 %), then the method 8 %, asio's
// loop 7 % and the session 5 %; the cut is about 4 % of a call's time, within the spread of
// runs. Four runs each, the two builds in turns, at a load of 11-16 on 15 cores:
//   method, clients          before              after
//   getMultirotorState, 1    0.82-0.86           0.76-0.87
//   getMultirotorState, 16   0.75-0.82           0.72-0.79
// A plain server in a process of its own, as a client's server always is, answered 16 clients
// as fast as the one in this process within the spread, so this one stays the reference. What
// remains beyond it is the event loop's wait before each read and the method's own work.
//
// The vehicle's look-up then cost 260 instructions a call, most of them a dynamic_cast to the
// multirotor's API; a thread's last cast is now taken again while the address holds an object of
// the same type (67 with both map look-ups): 7,020 instructions a call before, 6,820 after, in
// the same measure. Within the spread of runs at a load of 5-9 on 15 cores (3 runs before, 6
// after): one client 0.67-0.97 before, 0.83-0.90 after; 16 clients 0.76-0.82, 0.76-0.96.
//
// The one-client ratio then moved with the machine from run to run (0.74-0.94 on an idle one):
// five rounds of 100 ms each, summed, let a slow spell of the machine fall on one server more
// than on the other. Now 120 rounds of 20 ms run in turns on connections kept open, the first
// of each pair alternating, and the ratio is the median of each round's against the round
// beside it (its lowest and highest beside it): at a load of 14-16 on 15 cores, three runs of
// one build gave 0.84-0.91 with one client and 0.79-0.81 with 16, where single rounds ranged
// from 0.3 to 1.6.
//
// In the same measure of instructions, 6,780 a call then: a vector, a quaternion and a geo point
// are put in one step with one check for room (6,530), a small reply written as bytes takes the
// zone the thread's last one left (6,240), and a small request that is all the input there is
// gets decoded as it is framed, not walked by the framing scanner first (6,040): 11 % fewer.
// System calls a call, counted with strace: Qalt's loop makes sendmsg, recv and epoll_wait
// (and now and then a recv that finds nothing yet, when an event came while a call ran), the
// plain server sendmsg and recv; no epoll_ctl, and a reply leaves in one sendmsg. The wait is
// the event loop's own, which a thread shared by several connections cannot give up for a
// blocking recv. Three runs of each build in turns, at a load of 20-23 on 15 cores (the
// machine oversubscribed, so round trips took 30-50 us rather than 8):
//   method, clients          before              after
//   getMultirotorState, 1    0.80-0.89           0.86-0.91
//   getMultirotorState, 16   0.783-0.791         0.791-0.797
//
// Counted on the loop thread with the kernel's system-call tracepoints (perf stat), a call then
// made four system calls, not three: epoll_wait, the recv of the request, the reply's sendmsg
// and, on every call, a recv that finds nothing, since asio's read tries the socket before it
// waits unless the last read found the end of input; the plain server makes recv and sendmsg.
// Split by perf at a load of 12 on 15 cores, the kernel took as long for both, 10.4 us a call;
// the difference was the process's own time: the loop thread ran 15.9 us a call against the
// plain server's 12.6 us, and took 2.3-4.7 us from epoll_wait's return to the reply's sendmsg
// where the plain server took 1.5 us from recv's return. A plain epoll server making the same
// three calls as Qalt, with no work of its own, answered as fast as the reference, so the wait
// is not what is slower; the process's own path to the reply is. Tried and left out: waiting
// for readiness and reading with the kernel's count of what is left (TCP_INQ), since asio arms
// such a wait with an epoll_ctl each time, dearer than the recv it saves (17.9 us a call of the
// loop thread against 16.7); and sending the reply before the call's accounts are settled,
// which six runs of each build in turns at a load of 13-35 put at 0.84-0.90 with one client
// against 0.82-0.85, but 0.78-0.82 with 16 against 0.81-0.87. A record's integers are now put
// in their smallest form through the map's cursor rather than msgpack's packer (the timestamps
// of every state): counted by callgrind over everything the loop thread ran for 3,000 calls,
// asio included, 6,720 instructions a call before and 6,480 after, the reply's writing 1,580
// and 1,370. Six runs of each build in turns, at a load of 12-17 on 15 cores:
//   method, clients          before              after
//   getMultirotorState, 1    0.82-0.93           0.89-0.92, and once 0.70
//   getMultirotorState, 16   0.826-0.834         0.821-0.845
// (the 0.70, the first run of all, took 40 us a round trip where the others took 30-34).
//
// Split on the loop thread, in the same measure of callgrind's (6,690 instructions a call as
// this round began), the call's own path was spread thin: the state record's writing 1,370, the
// vehicle's state and look-ups 870, the request's decoding 440 and its admission 430, the
// reply's envelope 350, asio's recv, reactor and scheduler about 1,000, the connection's
// accounts the rest. Most of a state is the same from one call to the next, since a client asks
// far more often than the physics steps: a thread now puts the bytes of the last state it wrote
// again while every field but the clock's timestamp is the same bit for bit (5,830), and a
// response's array header, type code, id and nil error go in one write rather than a write
// each through msgpack's packer (5,590): 16 % fewer. Three runs of each build in turns, three
// times, at a load of 11-24 on 15 cores (round trips of 25-45 us, the reference's 21-41 us):
//   method, clients          before              after
//   getMultirotorState, 1    0.88-0.97           0.83-0.94
//                            0.78-0.82           0.77-0.89
//                            0.81-0.83           0.79-0.88
//   getMultirotorState, 16   0.795-0.815         0.798-0.826
//                            0.768-0.806         0.773-0.803
//                            0.782-0.795         0.799-0.832
// within the spread of runs: the instructions cut are a small part of a round trip that the
// kernel's delivery and the threads' wake-ups set. Tried and left out: polling the loop for
// 50 us after each event before it sleeps, so that a lock-step client's next request would find
// it awake, which at a load of 14-21 gave 0.71-0.73 with one client against 0.84-1.02, and
// 0.52-0.53 with 16 against 0.80-0.81, the polling threads taking the processors the clients
// needed. The recv that found nothing stayed then: asio's reactor tries the socket before it
// queues a read unless the last one found the end of input, and a wait queued without that try
// re-arms the descriptor with an epoll_ctl, so one of the two was paid on every call either way.
//
// So a connection's loop is now an edge-triggered epoll set of the server's own, in which the
// socket stays registered from start to close; the connection reads it directly, and a read
// that fills less than the room it offered took all there was (unless the event told of the
// peer's end or a reset), so the next arrival is an event of its own and no read is tried in
// vain. Counted as before (perf's system-call tracepoints per thread over 5,000 calls of one
// client), the serving thread made 4 system calls a call before (epoll_wait, 2 recv, sendmsg)
// and 3 after (epoll_wait, recv, sendmsg, as the plain server's recv and sendmsg plus the wait);
// no epoll_ctl. Callgrind over all the serving thread ran for 3,000 calls: 5,690 instructions a
// call before, 4,600 after, the loop's scheduler and descriptor locks gone with asio's reactor.
// Then a call run on the loop and a write completed at once each settled the connection's
// accounts again on their way out (the reply's write re-entered process); now whoever ran them
// settles once, 4,420 instructions a call. Three runs of each build in turns at a load of 6-19
// on 15 cores, without taskset (ratio, the median of the rounds'):
//   method, clients          before              reads direct         accounts once
//   getMultirotorState, 1    0.870-0.887         0.828-0.897          -
//   getMultirotorState, 16   0.785-0.817         0.842-0.855          -
//   getMultirotorState, 1    -                   0.882-0.938          0.874-0.943
//   getMultirotorState, 16   -                   0.849-0.869          0.852-0.875
//   getMultirotorState, 1    0.830-0.862         -                    0.910-0.922
//   getMultirotorState, 16   0.797-0.819         -                    0.846-0.852
// (each line pair one set of runs in turns; Qalt 12.6k-34.1k calls/s with one client, the
// reference 14.5k-37.5k). Of the 4,420, the method's own path (look-up, state, record) is
// 1,590, the request's framing and decoding 1,020, the reply's envelope and write 420, the
// connection's accounts and the loop the rest.
//
// On a slower and busier machine (load 15-35 on 15 cores), 16 clients then gave 0.69-0.76 of
// the reference, and ping 0.76. The serving thread took 24.6 us of processor a call against the
// reference's 16.0 (perf, load 24); its user time was spread thin over some fifty functions,
// most of it first touches of lines another process had evicted. Plain servers beside this one's
// reference, each serving the same bytes (in turns, load 17-26): a blocking thread per connection
// in a process of its own 0.94-0.98, an epoll wait before each read there 0.86-0.92 (a poll of
// the socket and a wake-up descriptor 0.89), the same epoll server in this process 0.93-0.98. So
// a loop that serves one connection alone now waits for its next request in the socket's read
// (blocking, ended after a jiffy or two by SO_RCVTIMEO, then the epoll set again until the next
// request; every other read and write says MSG_DONTWAIT): two system calls a call, the recv and
// the sendmsg (epoll_wait 1,185 times in 3 s against 496k recv). Four pairs in turns, at a load
// of 18-23 on 15 cores:
//   method, clients          before                      after
//   getMultirotorState, 1    0.727, 0.822, 0.739, 0.784  0.721, 0.995, 0.783, 0.726
//   getMultirotorState, 16   0.682, 0.684, 0.673, 0.725  0.718, 0.708, 0.735, 0.733
// Tried and left out, each within the spread in four pairs: the per-call functions of the loop
// and the state reply in a text section of their own (`hot`, laid out together in 40 KB rather
// than over 2.5 MB): 0.690-0.756 against 0.696-0.733; a connection that leaves the budget's
// shared line unread unless it asked for room, and a small reply whose end calls no free (1.5 %
// and 1.7 % of the serving threads' samples gone from the profile): 0.689-0.768 against
// 0.681-0.774.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/app/qalt_rpc_bench_util.h"
#include "bench/support/qalt_process.h"
#include "mavlink/tests/loopback_test_util.h"

namespace qalt::bench {
namespace {

using Clock = std::chrono::steady_clock;

// Short rounds in turns, the first of each pair alternating, so that a swing of the machine's
// speed falls on both servers alike; each round's ratio is taken against its own reference.
constexpr int kRounds = 120;
constexpr auto kRoundTime = std::chrono::milliseconds(20);

// One Qalt and one reference server for the whole program, with a reply of each method recorded
// from Qalt.
struct Servers {
  Servers()
      : port(dadizuradu::testing_util::freePort(SOCK_STREAM)),
        qalt(R"({"SettingsVersion": 1.2, "SimMode": "Multirotor", "ApiServerPort": )" +
                 std::to_string(port) + "}",
             {}, QaltProcess::Output::kDiscard) {
    auto client = LockstepClient::connectWhenListening(port);
    std::vector<std::pair<std::string, std::string>> results;
    for (const std::string& method : {std::string("ping"), std::string("getMultirotorState")}) {
      const std::string bytes = method == "ping" ? request(7, method) : request(7, method, "");
      const msgpack::object_handle reply = client->call(bytes);
      if (!reply.get().via.array.ptr[2].is_nil()) {
        throw std::runtime_error(method + " failed");
      }
      results.emplace_back(method, packedBytes(reply.get().via.array.ptr[3]));
    }
    reference = std::make_unique<ReferenceServer>(std::move(results));
  }

  std::uint16_t port;
  QaltProcess qalt;
  std::unique_ptr<ReferenceServer> reference;
};

// Ended with the program, which ends its Qalt.
Servers& servers() {
  static Servers shared;
  return shared;
}

struct RoundResult {
  std::uint64_t calls = 0;
  std::vector<double> first_client_us;
};

using Connections = std::vector<std::unique_ptr<LockstepClient>>;

// `clients` lock-step clients on `port`, each served once: the rounds keep them, so that a short
// round measures calls alone.
Connections connect(std::uint16_t port, const std::string& bytes, int clients) {
  Connections connections;
  for (int i = 0; i < clients; ++i) {
    connections.push_back(std::make_unique<LockstepClient>(port));
    connections.back()->call(bytes);
  }
  return connections;
}

// Every connection's calls for `duration`; the calls of all, the round trips of the first.
RoundResult runRound(Connections& connections, const std::string& bytes, Clock::duration duration) {
  const int clients = static_cast<int>(connections.size());
  std::atomic<std::uint64_t> calls{0};
  RoundResult result;
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  Clock::time_point end;
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&, i] {
      while (!go.load()) {
      }
      std::uint64_t mine = 0;
      while (Clock::now() < end) {
        const auto start = Clock::now();
        connections[i]->call(bytes);
        if (i == 0) {
          result.first_client_us.push_back(
              std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        }
        ++mine;
      }
      calls.fetch_add(mine);
    });
  }
  end = Clock::now() + duration;
  go.store(true);
  for (std::thread& thread : threads) {
    thread.join();
  }
  result.calls = calls.load();
  return result;
}

double median(std::vector<double> values) {
  if (values.empty()) {
    return 0.0;
  }
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

void BM_RoundTrip(benchmark::State& state, const std::string& method) {
  Servers& both = servers();
  const int clients = static_cast<int>(state.range(0));
  const std::string bytes = method == "ping" ? request(1, method) : request(1, method, "");
  std::uint64_t qalt_calls = 0;
  std::uint64_t reference_calls = 0;
  std::vector<double> qalt_us;
  std::vector<double> reference_us;
  std::vector<double> round_ratios;
  Connections to_qalt = connect(both.port, bytes, clients);
  Connections to_reference = connect(both.reference->port(), bytes, clients);
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      RoundResult q;
      RoundResult r;
      if (round % 2 == 0) {
        q = runRound(to_qalt, bytes, kRoundTime);
        r = runRound(to_reference, bytes, kRoundTime);
      } else {
        r = runRound(to_reference, bytes, kRoundTime);
        q = runRound(to_qalt, bytes, kRoundTime);
      }
      if (r.calls > 0) {
        round_ratios.push_back(static_cast<double>(q.calls) / static_cast<double>(r.calls));
      }
      qalt_calls += q.calls;
      reference_calls += r.calls;
      qalt_us.insert(qalt_us.end(), q.first_client_us.begin(), q.first_client_us.end());
      reference_us.insert(reference_us.end(), r.first_client_us.begin(), r.first_client_us.end());
    }
  }
  const double seconds =
      std::chrono::duration<double>(kRoundTime).count() * kRounds * state.iterations();
  state.counters["qalt_calls_per_s"] = static_cast<double>(qalt_calls) / seconds;
  state.counters["reference_calls_per_s"] = static_cast<double>(reference_calls) / seconds;
  // The median of the rounds' ratios, and the lowest and highest.
  state.counters["ratio"] = median(round_ratios);
  state.counters["ratio_min"] =
      round_ratios.empty() ? 0.0 : *std::min_element(round_ratios.begin(), round_ratios.end());
  state.counters["ratio_max"] =
      round_ratios.empty() ? 0.0 : *std::max_element(round_ratios.begin(), round_ratios.end());
  state.counters["qalt_p50_us"] = median(qalt_us);
  state.counters["reference_p50_us"] = median(reference_us);
}

BENCHMARK_CAPTURE(BM_RoundTrip, ping, std::string("ping"))
    ->Arg(1)
    ->Arg(16)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_RoundTrip, getMultirotorState, std::string("getMultirotorState"))
    ->Arg(1)
    ->Arg(16)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace qalt::bench
