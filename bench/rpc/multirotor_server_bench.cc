// Lockstep round trips through the multirotor server on loopback, one connection, one request at
// a time: "getMultirotorState" of a simple-flight quadrotor that the physics world steps in real
// time on its own thread, beside "ping" on the same server and a plain TCP echo of the same
// request bytes, all in one run so the machine's load is shared alike. The client is a blocking
// socket that reads each reply to its end, so the figures are the server's.
//
// Counters: p50_us and p99_us of the round trips; items per second are round trips per second.
// BM_MultirotorStateSnapshotAndPack is the state's own share of a call, measured in process.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <msgpack.hpp>

#include "corelib/api/sim_api_registry.h"
#include "corelib/firmware/tests/simulated_quad.h"
#include "corelib/rpc/multirotor_rpc_lib_server.h"
#include "corelib/rpc/rpc_multirotor_records.h"
#include "corelib/rpc/wire_object_builder.h"
#include "mprpc/message_scanner.h"

namespace qalt {
namespace {

using flight_testing::FlightWorld;

// One vehicle stepping at 3 ms of wall time per 3 ms step, and the server over it, kept for the
// whole run.
struct Simulation {
  FlightWorld world{1, std::chrono::milliseconds(3)};
  SimApiRegistry registry{nullptr};
  std::unique_ptr<MultirotorRpcLibServer> server;

  Simulation() {
    registry.insertVehicleApi("Drone1", &world.vehicle(0).api());
    server = std::make_unique<MultirotorRpcLibServer>(&registry, "", 0);
    server->start(false, 5);  // one vehicle plus four, as the sim mode asks
  }
};

Simulation& simulation() {
  static Simulation* sim = new Simulation();
  return *sim;
}

int connectBlocking(uint16_t port) {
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

// [0, 7, method, params]: one request whose reply the reader below takes whole.
std::string request(const std::string& method, const std::vector<std::string>& params) {
  msgpack::sbuffer buffer;
  msgpack::packer<msgpack::sbuffer> packer(buffer);
  packer.pack_array(4);
  packer.pack(0);
  packer.pack(7);
  packer.pack(method);
  packer.pack(params);
  return std::string(buffer.data(), buffer.size());
}

void sendAll(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) {
      throw std::runtime_error("bench: send failed");
    }
    sent += static_cast<size_t>(n);
  }
}

// Reads one whole msgpack value (a reply) into `buffer`; answers its length.
size_t readOneValue(int fd, std::vector<char>& buffer, rpc::internal::message_scanner& scanner) {
  scanner.reset();
  size_t got = 0;
  for (;;) {
    if (got > 0 &&
        scanner.scan(buffer.data(), got) == rpc::internal::message_scanner::status::complete) {
      if (scanner.size() != got) {
        throw std::runtime_error("bench: bytes beyond the reply");
      }
      return got;
    }
    if (got == buffer.size()) {
      buffer.resize(buffer.size() * 2);
    }
    const ssize_t n = ::recv(fd, buffer.data() + got, buffer.size() - got, 0);
    if (n <= 0) {
      throw std::runtime_error("bench: recv failed");
    }
    got += static_cast<size_t>(n);
  }
}

double percentileUs(std::vector<double>& samples_ns, double fraction) {
  if (samples_ns.empty()) {
    return 0.0;
  }
  const size_t index =
      std::min(samples_ns.size() - 1, static_cast<size_t>(fraction * samples_ns.size()));
  std::nth_element(samples_ns.begin(), samples_ns.begin() + index, samples_ns.end());
  return samples_ns[index] / 1000.0;
}

// Sends `bytes` and reads one reply per iteration, timing each round trip.
void lockstep(benchmark::State& state, uint16_t port, const std::string& bytes) {
  const int fd = connectBlocking(port);
  rpc::internal::message_scanner scanner({size_t{1} << 20, size_t{1} << 16, 32});
  std::vector<char> buffer(4096);
  std::vector<double> latencies_ns;
  latencies_ns.reserve(1 << 20);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    sendAll(fd, bytes);
    benchmark::DoNotOptimize(readOneValue(fd, buffer, scanner));
    latencies_ns.push_back(
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count());
  }
  ::close(fd);
  state.SetItemsProcessed(state.iterations());
  state.counters["p50_us"] = percentileUs(latencies_ns, 0.50);
  state.counters["p99_us"] = percentileUs(latencies_ns, 0.99);
}

void BM_LockstepPing(benchmark::State& state) {
  lockstep(state, simulation().server->port(), request("ping", {}));
}

void BM_LockstepMultirotorState(benchmark::State& state) {
  lockstep(state, simulation().server->port(), request("getMultirotorState", {"Drone1"}));
}

// The work the state adds to a call, without the network: the snapshot of the stepping vehicle,
// its wire record and the reply tree in a zone of its own.
void BM_MultirotorStateSnapshotAndPack(benchmark::State& state) {
  SimpleFlightVehicleApi& api = simulation().world.vehicle(0).api();
  for (auto _ : state) {
    msgpack::object_handle reply = buildWireReply(RpcMultirotorState(api.getMultirotorState()));
    benchmark::DoNotOptimize(reply.get().via.map.size);
  }
  state.SetItemsProcessed(state.iterations());
}

// A thread that echoes every byte it reads back on its one connection.
class EchoServer {
 public:
  EchoServer() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listen_fd_, 1) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("bench: cannot listen");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      const int fd = ::accept(listen_fd_, nullptr, nullptr);
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
      char chunk[4096];
      for (;;) {
        const ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
        if (n <= 0 || ::send(fd, chunk, static_cast<size_t>(n), MSG_NOSIGNAL) != n) {
          break;
        }
      }
      ::close(fd);
    });
  }
  ~EchoServer() {
    thread_.join();
    ::close(listen_fd_);
  }
  uint16_t port() const { return port_; }

 private:
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
};

// The echo of a ping request is a complete msgpack value, so the reader above reads it alike.
void BM_LockstepTcpEcho(benchmark::State& state) {
  EchoServer echo;
  lockstep(state, echo.port(), request("ping", {}));
}

BENCHMARK(BM_LockstepTcpEcho)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_LockstepPing)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_LockstepMultirotorState)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_MultirotorStateSnapshotAndPack)->UseRealTime();

}  // namespace
}  // namespace qalt
