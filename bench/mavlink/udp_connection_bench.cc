// Frames per second received through a MAVLink connection on a loopback UDP port, and the time
// from the reader thread's read returning with a frame to the handler being called with it.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "mavlink/mavlink_connection.h"
#include "mavlink/messages/mavlink_messages.h"
#include "mavlink/ports/udp_client_port.h"

namespace dadizuradu {
namespace {

using Clock = std::chrono::steady_clock;

// A steady clock, so adjusting the wall time can't distort the difference between a read stamp and
// a handler's time.
int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

// A UDP port that notes when each read returned bytes: the moment the reader thread holds the
// frame.
class TimedPort : public Port {
 public:
  explicit TimedPort(std::shared_ptr<UdpClientPort> inner) : inner_(std::move(inner)) {}
  int write(const uint8_t* data, int count) override { return inner_->write(data, count); }
  int read(uint8_t* buffer, int capacity) override {
    const int n = inner_->read(buffer, capacity);
    // A read that returns zero or an error leaves the previous stamp in place.
    if (n > 0) {
      // Stamped after the inner read returns, so the wait for a datagram doesn't count as latency.
      // The release store pairs with the acquire load in lastReadNs.
      last_read_ns_.store(nowNs(), std::memory_order_release);
    }
    return n;
  }
  void close() override { inner_->close(); }
  bool isClosed() override { return inner_->isClosed(); }
  int getRssi(const char* ifaceName) override { return inner_->getRssi(ifaceName); }
  int64_t lastReadNs() const { return last_read_ns_.load(std::memory_order_acquire); }

 private:
  std::shared_ptr<UdpClientPort> inner_;
  std::atomic<int64_t> last_read_ns_{0};
};

// Binding to port 0 lets the kernel pick an unused port, and getsockname reads back which one. The
// socket is closed so that the receiver can bind that number itself.
int freeUdpPort() {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  socklen_t size = sizeof(address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  close(fd);
  return ntohs(address.sin_port);
}

// A receiving connection on a timed listener port and a sending connection towards it.
struct LoopbackLink {
  // Kept beside the receiver so that a handler can ask for the last read time.
  std::shared_ptr<TimedPort> port;
  std::shared_ptr<MavLinkConnection> receiver = std::make_shared<MavLinkConnection>();
  std::shared_ptr<MavLinkConnection> sender;
  // Raised by the handler and polled by the benchmark's thread, hence atomic.
  std::atomic<uint64_t> handled{0};

  LoopbackLink() {
    const int number = freeUdpPort();
    auto udp = std::make_shared<UdpClientPort>();
    udp->connect("127.0.0.1", number, "", 0);
    port = std::make_shared<TimedPort>(udp);
    // The receiver starts on its port before the sender is opened, so no frame is sent ahead of
    // it.
    receiver->startOnPort("receiver", port);
    sender = MavLinkConnection::openUdpToRemote("sender", "127.0.0.1", "127.0.0.1", number);
  }

  MavLinkHeartbeat frame(uint32_t sequence) const {
    MavLinkHeartbeat message;
    message.sysid = 2;
    message.compid = 1;
    message.custom_mode = sequence;
    return message;
  }
};

void BM_UdpConnectionThroughput(benchmark::State& state) {
  LoopbackLink link;
  link.receiver->addMessageHandler([&](std::shared_ptr<MavLinkConnection>, const MavLinkMessage&) {
    link.handled.fetch_add(1);
  });
  // At most this many frames in flight, so the socket's receive buffer never overflows.
  const uint64_t window = static_cast<uint64_t>(state.range(0));
  constexpr uint64_t kBatch = 20000;
  uint64_t sent = 0;
  for (auto _ : state) {
    const uint64_t target = sent + kBatch;
    while (sent < target) {
      // With a window of 16 and nothing handled, frames 0 to 15 go out and the next waits until
      // the handler has counted one.
      while (sent >= link.handled.load(std::memory_order_acquire) + window) {
        std::this_thread::yield();
      }
      link.sender->sendMessageObject(link.frame(static_cast<uint32_t>(sent)));
      ++sent;
    }
    // Waits inside the timed loop for the batch's last frames, so the time covers receiving as
    // well as sending. The deadline bounds this wait if a frame is lost.
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (link.handled.load() < sent && Clock::now() < deadline) {
      std::this_thread::yield();
    }
  }
  // Counts handled frames, not sent ones, so losses don't raise the rate.
  state.SetItemsProcessed(static_cast<int64_t>(link.handled.load()));
  state.counters["lost"] = static_cast<double>(sent - link.handled.load());
}
BENCHMARK(BM_UdpConnectionThroughput)
    ->Arg(16)
    ->Arg(64)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_UdpReaderToHandlerLatency(benchmark::State& state) {
  LoopbackLink link;
  std::vector<int64_t> latencies_ns;
  // Room for 1048576 samples, far above the 20000 iterations, so the handler's push_back never
  // reallocates during a measurement.
  latencies_ns.reserve(1 << 20);
  link.receiver->addMessageHandler([&](std::shared_ptr<MavLinkConnection>, const MavLinkMessage&) {
    latencies_ns.push_back(nowNs() - link.port->lastReadNs());
    // Raised only after the sample is stored: the acquire load in the wait loop then sees the
    // finished push before the next frame is sent.
    link.handled.fetch_add(1, std::memory_order_release);
  });
  uint64_t sent = 0;
  for (auto _ : state) {
    link.sender->sendMessageObject(link.frame(static_cast<uint32_t>(sent)));
    ++sent;
    // One frame at a time: the read time noted belongs to this frame.
    const auto deadline = Clock::now() + std::chrono::seconds(1);
    while (link.handled.load(std::memory_order_acquire) < sent && Clock::now() < deadline) {
    }
  }
  // Closed before the sort, because the handler appends to the same vector.
  link.receiver->closeConnection();
  std::sort(latencies_ns.begin(), latencies_ns.end());
  if (!latencies_ns.empty()) {
    // Picks the sample at the rounded-down rank and converts it to microseconds. With 20000
    // samples, 0.99 * 19999 gives index 19799. The vector must be sorted and not empty, as size()
    // - 1 would wrap.
    auto at = [&](double q) {
      return static_cast<double>(latencies_ns[static_cast<size_t>(q * (latencies_ns.size() - 1))]) /
             1000.0;
    };
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
    state.counters["max_us"] = at(1.0);
  }
  state.counters["lost"] = static_cast<double>(sent - link.handled.load());
}
// The fixed count gives the percentiles a known sample size: without losses, 200 samples lie above
// the p99 one.
BENCHMARK(BM_UdpReaderToHandlerLatency)->Iterations(20000)->UseRealTime();

}  // namespace
}  // namespace dadizuradu
