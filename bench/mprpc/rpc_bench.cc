// Round trips and throughput of the msgpack-RPC server on loopback.
//
// The lockstep and pipelined figures use plain blocking sockets on the client side, so that
// they measure the server; the reply benchmarks and BM_LockstepPingClient go through rpc::client.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include <benchmark/benchmark.h>
#include <msgpack.hpp>

#include "mprpc/client.h"
#include "mprpc/message_scanner.h"
#include "mprpc/server.h"

namespace {

// Workers of the server; MPRPC_BENCH_WORKERS overrides it.
std::size_t worker_count() {
  const char* text = std::getenv("MPRPC_BENCH_WORKERS");
  return text != nullptr ? std::strtoul(text, nullptr, 10) : 8;
}

rpc::server& bench_server() {
  static rpc::server* server = [] {
    auto* s = new rpc::server("127.0.0.1", 0);
    s->bind("ping", [] {
      return true;
    });
    s->bind("blob", [](std::uint32_t n) {
      return std::vector<unsigned char>(n, 0x5a);
    });
    s->bind("floats", [](std::uint32_t n) {
      return std::vector<float>(n, 0.5f);
    });
    // As blob, but always run on a thread of its own, as a call that waits for a frame is.
    s->bind("waiting_blob", [](std::uint32_t n) {
      return std::vector<unsigned char>(n, 0x5a);
    });
    s->mark_waiting("waiting_blob");
    s->suppress_exceptions(true);
    s->async_run(worker_count());
    return s;
  }();
  return *server;
}

int connect_blocking(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    throw std::runtime_error("bench: cannot connect");
  }
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  return fd;
}

// [0, msgid, "ping", []] with a msgid below 128, answered by exactly [1, msgid, nil, true].
std::string ping_request(std::uint8_t msgid) {
  return std::string("\x94\x00", 2) + static_cast<char>(msgid) + "\xa4ping\x90";
}
constexpr std::size_t kPingReplyBytes = 5;

void send_all(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) {
      throw std::runtime_error("bench: send failed");
    }
    sent += static_cast<std::size_t>(n);
  }
}

void read_exactly(int fd, char* out, std::size_t count) {
  std::size_t got = 0;
  while (got < count) {
    const ssize_t n = ::recv(fd, out + got, count - got, 0);
    if (n <= 0) {
      throw std::runtime_error("bench: recv failed");
    }
    got += static_cast<std::size_t>(n);
  }
}

double percentile_us(std::vector<double>& samples_ns, double fraction) {
  if (samples_ns.empty()) {
    return 0.0;
  }
  const std::size_t index =
      std::min(samples_ns.size() - 1, static_cast<std::size_t>(fraction * samples_ns.size()));
  std::nth_element(samples_ns.begin(), samples_ns.begin() + index, samples_ns.end());
  return samples_ns[index] / 1000.0;
}

// One connection, one request at a time: round trips per second and their latency.
void BM_LockstepPing(benchmark::State& state) {
  const int fd = connect_blocking(bench_server().port());
  const std::string request = ping_request(7);
  char reply[kPingReplyBytes];
  std::vector<double> latencies_ns;
  latencies_ns.reserve(1 << 20);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    send_all(fd, request);
    read_exactly(fd, reply, sizeof(reply));
    latencies_ns.push_back(
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count());
  }
  ::close(fd);
  state.SetItemsProcessed(state.iterations());
  state.counters["p50_us"] = percentile_us(latencies_ns, 0.50);
  state.counters["p99_us"] = percentile_us(latencies_ns, 0.99);
}
BENCHMARK(BM_LockstepPing)->UseRealTime()->MinTime(2.0);

// The same through rpc::client; an idle client reads the reply on the calling thread, so this
// should come close to BM_LockstepPing.
void BM_LockstepPingClient(benchmark::State& state) {
  rpc::client caller("127.0.0.1", bench_server().port());
  std::vector<double> latencies_ns;
  latencies_ns.reserve(1 << 20);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(caller.call("ping"));
    latencies_ns.push_back(
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count());
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["p50_us"] = percentile_us(latencies_ns, 0.50);
  state.counters["p99_us"] = percentile_us(latencies_ns, 0.99);
}
BENCHMARK(BM_LockstepPingClient)->UseRealTime()->MinTime(2.0);

// Each benchmark thread owns a connection and keeps 16 requests in flight, sending a new one
// for every reply; items are replies, summed over the threads.
void BM_PipelinedPing(benchmark::State& state) {
  constexpr std::size_t kInFlight = 16;
  const int fd = connect_blocking(bench_server().port());
  const std::string one = ping_request(7);
  std::string window;
  for (std::size_t i = 0; i < kInFlight; ++i) {
    window += one;
  }
  send_all(fd, window);
  std::vector<char> buffer(kInFlight * kPingReplyBytes);
  std::size_t partial = 0;  // bytes of a reply split across reads
  std::int64_t replies = 0;
  for (auto _ : state) {
    const ssize_t n = ::recv(fd, buffer.data(), buffer.size() - partial, 0);
    if (n <= 0) {
      state.SkipWithError("recv failed");
      break;
    }
    const std::size_t bytes = partial + static_cast<std::size_t>(n);
    const std::size_t complete = bytes / kPingReplyBytes;
    partial = bytes % kPingReplyBytes;
    replies += static_cast<std::int64_t>(complete);
    std::string more;
    for (std::size_t i = 0; i < complete; ++i) {
      more += one;
    }
    send_all(fd, more);
  }
  // Drain the window so the next run starts on a quiet server.
  std::vector<char> rest((kInFlight * kPingReplyBytes) - partial);
  read_exactly(fd, rest.data(), rest.size());
  ::close(fd);
  state.SetItemsProcessed(replies);
}
BENCHMARK(BM_PipelinedPing)->Threads(8)->UseRealTime()->MinTime(2.0);

// One connection's lock-step calls of a method that runs on a thread of its own (a call that
// waits for a frame), beside the same reply made on the connection's loop, the floor of a call
// that hops to no other thread; each iteration takes one of each, the first alternating. The
// argument is the reply's bin size (206,333 bytes is a 256 x 144 Scene PNG + DepthPlanar pair).
// Counters: waiting_p50_us, on_loop_p50_us and their ratio.
// The waiting call's reply was then written by the loop, woken for it by the call's thread; it
// is now sent by that thread itself. Three runs of each build in turns (ratio of the waiting
// call's median round trip to the loop's): a reply of one byte 1.75-1.85 before and 1.31-1.66
// after at a load of 7-9, 1.80-1.91 and 1.42-1.58 at a load of 24-31: the hop back to the loop
// had cost some 5-15 us a call. With 206,333 bytes both kinds took 0.2-0.9 ms a round trip, most
// of it the client's wait for loopback to deliver what the server's send had handed over, and
// their ratio (0.95-1.26 either way) moved with that.
void BM_LockstepWaitingCall(benchmark::State& state) {
  const auto bytes = static_cast<std::uint32_t>(state.range(0));
  const int fd = connect_blocking(bench_server().port());
  const auto request = [](const char* method, std::uint32_t n) {
    msgpack::sbuffer packed;
    msgpack::pack(packed, std::make_tuple(0, 1, std::string(method), std::make_tuple(n)));
    return std::string(packed.data(), packed.size());
  };
  const std::string waiting = request("waiting_blob", bytes);
  const std::string on_loop = request("blob", bytes);
  msgpack::sbuffer expected;
  msgpack::pack(expected, std::make_tuple(1, 1, msgpack::type::nil_t(),
                                          std::vector<unsigned char>(bytes, 0x5a)));
  std::vector<char> reply(expected.size());
  const auto round_trip_ns = [&](const std::string& call) {
    const auto start = std::chrono::steady_clock::now();
    send_all(fd, call);
    read_exactly(fd, reply.data(), reply.size());
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start)
        .count();
  };
  // Once each first: a method's first call runs off the loop until its reply size is known.
  round_trip_ns(on_loop);
  round_trip_ns(waiting);
  std::vector<double> waiting_ns;
  std::vector<double> on_loop_ns;
  bool waiting_first = true;
  for (auto _ : state) {
    if (waiting_first) {
      waiting_ns.push_back(round_trip_ns(waiting));
      on_loop_ns.push_back(round_trip_ns(on_loop));
    } else {
      on_loop_ns.push_back(round_trip_ns(on_loop));
      waiting_ns.push_back(round_trip_ns(waiting));
    }
    waiting_first = !waiting_first;
  }
  ::close(fd);
  if (std::string(reply.data(), reply.size()) != std::string(expected.data(), expected.size())) {
    state.SkipWithError("wrong reply");
    return;
  }
  const double waiting_p50 = percentile_us(waiting_ns, 0.5);
  const double on_loop_p50 = percentile_us(on_loop_ns, 0.5);
  state.counters["waiting_p50_us"] = waiting_p50;
  state.counters["on_loop_p50_us"] = on_loop_p50;
  state.counters["ratio_to_on_loop"] = on_loop_p50 > 0 ? waiting_p50 / on_loop_p50 : 0;
}
BENCHMARK(BM_LockstepWaitingCall)->Arg(1)->Arg(206333)->UseRealTime()->MinTime(2.0);

// A 1 MB binary reply, lockstep through rpc::client.
void BM_BinaryReply1MB(benchmark::State& state) {
  constexpr std::uint32_t kBytes = 1 << 20;
  rpc::client caller("127.0.0.1", bench_server().port());
  for (auto _ : state) {
    msgpack::object_handle reply = caller.call("blob", kBytes);
    if (reply.get().type != msgpack::type::BIN || reply.get().via.bin.size != kBytes) {
      state.SkipWithError("wrong reply");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * kBytes);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BinaryReply1MB)->UseRealTime()->Unit(benchmark::kMicrosecond);

// A 640x480 array of float32, as a depth image travels, lockstep through rpc::client.
void BM_FloatArrayReply640x480(benchmark::State& state) {
  constexpr std::uint32_t kFloats = 640 * 480;
  rpc::client caller("127.0.0.1", bench_server().port());
  for (auto _ : state) {
    msgpack::object_handle reply = caller.call("floats", kFloats);
    if (reply.get().type != msgpack::type::ARRAY || reply.get().via.array.size != kFloats) {
      state.SkipWithError("wrong reply");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * kFloats * 5);  // 5 bytes per float32 on the wire
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FloatArrayReply640x480)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

// Finding the end of a 640x480 float32 array, which the client does for every such reply and
// the server for every request.
void BM_ScanFloatArray640x480(benchmark::State& state) {
  msgpack::sbuffer packed;
  msgpack::pack(packed, std::vector<float>(640 * 480, 0.5f));
  rpc::internal::message_scanner scanner({std::size_t{1} << 30, std::size_t{1} << 28, 64});
  for (auto _ : state) {
    scanner.reset();
    benchmark::DoNotOptimize(scanner.scan(packed.data(), packed.size()));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(packed.size()));
}
BENCHMARK(BM_ScanFloatArray640x480)->Unit(benchmark::kMicrosecond);

}  // namespace
