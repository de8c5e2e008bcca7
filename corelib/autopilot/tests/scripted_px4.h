#pragma once

// PX4 played by a test over a real byte link (loopback UDP, a TCP connection or a
// pseudo-terminal): it sends heartbeats and status, answers each HIL_SENSOR with
// HIL_ACTUATOR_CONTROLS as its script says, and records what the connector sent, so the tests
// check the wire rather than the connector's own beliefs.

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "mavlink/impl/frame_parser.h"
#include "mavlink/messages/mavlink_messages.h"
#include "mavlink/tests/connection_test_util.h"
#include "mavlink/tests/loopback_test_util.h"

namespace qalt::testing {

// ---------------------------------------------------------------- transports

class PeerTransport {
 public:
  virtual ~PeerTransport() = default;
  // Bytes within the time-out; false when none came.
  virtual bool receive(std::string& bytes, int timeout_ms) = 0;
  virtual void send(const std::vector<uint8_t>& bytes) = 0;
};

// A UDP socket on a loopback port; it answers the address the connector sends from.
class UdpTransport : public PeerTransport {
 public:
  explicit UdpTransport(uint16_t port = 0) : socket_("127.0.0.1", port) {}
  uint16_t port() const { return socket_.port(); }

  bool receive(std::string& bytes, int timeout_ms) override {
    uint16_t from = 0;
    if (!socket_.receive(bytes, from, timeout_ms)) {
      return false;
    }
    to_ = from;
    return true;
  }
  void send(const std::vector<uint8_t>& bytes) override {
    if (to_ != 0) {
      socket_.sendTo(to_, std::string(bytes.begin(), bytes.end()));
    }
  }

 private:
  dadizuradu::testing_util::UdpPeer socket_;
  std::atomic<uint16_t> to_{0};
};

// A file descriptor carrying a byte stream: a TCP socket or a pseudo-terminal's master side.
class StreamTransport : public PeerTransport {
 public:
  ~StreamTransport() override {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  bool receive(std::string& bytes, int timeout_ms) override {
    int fd = fd_.load();
    if (fd < 0) {
      return connectOnce(timeout_ms);
    }
    pollfd ready = {fd, POLLIN, 0};
    if (poll(&ready, 1, timeout_ms) != 1 || (ready.revents & POLLIN) == 0) {
      if ((ready.revents & (POLLHUP | POLLERR)) != 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
      }
      return false;
    }
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof(buffer));
    if (n <= 0) {
      return false;
    }
    bytes.assign(buffer, static_cast<size_t>(n));
    return true;
  }
  void send(const std::vector<uint8_t>& bytes) override {
    const int fd = fd_.load();
    size_t done = 0;
    while (fd >= 0 && done < bytes.size()) {
      // A socket whose peer has gone must not raise SIGPIPE in the test.
      ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n < 0 && errno == ENOTSOCK) {
        n = ::write(fd, bytes.data() + done, bytes.size() - done);
      }
      if (n <= 0) {
        return;
      }
      done += static_cast<size_t>(n);
    }
  }

 protected:
  // Streams that must be set up from the peer's thread (a TCP connect) do it here.
  virtual bool connectOnce(int timeout_ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
    return false;
  }
  std::atomic<int> fd_{-1};
};

// Connects to the connector's TCP port, retrying until the connector listens.
class TcpTransport : public StreamTransport {
 public:
  explicit TcpTransport(uint16_t port) : port_(port) {}

 protected:
  bool connectOnce(int timeout_ms) override {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = dadizuradu::testing_util::loopbackAddress(port_);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
      ::close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
      return false;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    fd_ = fd;
    return false;
  }

 private:
  uint16_t port_;
};

// The master side of a pseudo-terminal; the connector opens `device()` as its serial port.
class PtyTransport : public StreamTransport {
 public:
  PtyTransport() {
    const int fd = posix_openpt(O_RDWR | O_NOCTTY);
    if (fd < 0 || grantpt(fd) != 0 || unlockpt(fd) != 0) {
      throw std::runtime_error("no pseudo-terminal");
    }
    device_ = ptsname(fd);
    termios raw{};
    tcgetattr(fd, &raw);
    cfmakeraw(&raw);
    tcsetattr(fd, TCSANOW, &raw);
    fd_ = fd;
  }
  const std::string& device() const { return device_; }

 private:
  std::string device_;
};

// ---------------------------------------------------------------- the scripted autopilot

enum class Px4Answer { kEcho, kShiftedTime, kSilent };

// Heartbeat base modes (manual input, stabilised, custom mode), with and without the armed flag.
constexpr uint8_t kArmed = 81 | 128;
constexpr uint8_t kDisarmed = 81;

class ScriptedPx4 {
 public:
  static constexpr uint8_t kSystemId = 1;
  static constexpr uint8_t kComponentId = 1;

  explicit ScriptedPx4(std::unique_ptr<PeerTransport> transport)
      : transport_(std::move(transport)) {
    thread_ = std::thread([this] {
      run();
    });
  }
  ~ScriptedPx4() {
    stop_ = true;
    thread_.join();
  }
  ScriptedPx4(const ScriptedPx4&) = delete;
  ScriptedPx4& operator=(const ScriptedPx4&) = delete;

  // Script, read on the peer's thread.
  std::atomic<Px4Answer> answer{Px4Answer::kEcho};
  std::atomic<uint8_t> base_mode{kDisarmed};
  std::atomic<uint8_t> actuator_mode{128};  // armed
  std::atomic<float> control_value{0.5f};
  std::atomic<bool> heartbeats{true};

  void send(dadizuradu::MavLinkMessageBase& message) {
    message.sysid = kSystemId;
    message.compid = kComponentId;
    message.protocol_version = 2;
    std::lock_guard<std::mutex> lock(send_mutex_);
    transport_->send(dadizuradu::testing_util::wireBytes(message, sequence_++));
  }

  // Frames of the id received so far, in order.
  std::vector<dadizuradu::MavLinkMessage> framesWithId(uint32_t msgid) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = frames_.find(msgid);
    return it == frames_.end() ? std::vector<dadizuradu::MavLinkMessage>() : it->second;
  }
  size_t countOf(uint32_t msgid) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = frames_.find(msgid);
    return it == frames_.end() ? 0 : it->second.size();
  }
  // True once `count` frames of the id are in.
  bool waitForCount(uint32_t msgid, size_t count,
                    std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
      auto it = frames_.find(msgid);
      return it != frames_.end() && it->second.size() >= count;
    });
  }
  // The first frame of the id that the predicate accepts, once it is in.
  std::optional<dadizuradu::MavLinkMessage> waitFor(
      uint32_t msgid, const std::function<bool(const dadizuradu::MavLinkMessage&)>& accept,
      std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> lock(mutex_);
    std::optional<dadizuradu::MavLinkMessage> found;
    changed_.wait_for(lock, timeout, [&] {
      auto it = frames_.find(msgid);
      if (it == frames_.end()) {
        return false;
      }
      for (const dadizuradu::MavLinkMessage& frame : it->second) {
        if (accept(frame)) {
          found = frame;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  // HIL_ACTUATOR_CONTROLS sent so far.
  size_t answersSent() const { return answers_sent_; }

 private:
  void run() {
    dadizuradu::FrameParseStatus status;
    dadizuradu::MavLinkMessage frame;
    dadizuradu::MavLinkMessage finished;
    std::string bytes;
    auto last_heartbeat = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    while (!stop_) {
      const auto now = std::chrono::steady_clock::now();
      if (heartbeats && now - last_heartbeat > std::chrono::milliseconds(50)) {
        last_heartbeat = now;
        dadizuradu::MavLinkHeartbeat heartbeat =
            dadizuradu::testing_util::heartbeat(kSystemId, kComponentId, 0, 2);
        heartbeat.base_mode = base_mode;
        send(heartbeat);
        dadizuradu::MavLinkSysStatus sys_status;
        send(sys_status);
      }
      if (!transport_->receive(bytes, 10)) {
        continue;
      }
      for (char c : bytes) {
        if (dadizuradu::parseFrameByte(status, frame, static_cast<uint8_t>(c), finished) ==
            dadizuradu::kFrameGood) {
          respond(finished);
          {
            std::lock_guard<std::mutex> lock(mutex_);
            frames_[finished.msgid].push_back(finished);
          }
          changed_.notify_all();
        }
      }
    }
  }

  void respond(const dadizuradu::MavLinkMessage& frame) {
    if (frame.msgid != dadizuradu::MavLinkHilSensor::kMessageId || answer == Px4Answer::kSilent) {
      return;
    }
    dadizuradu::MavLinkHilSensor sensor;
    sensor.decode(frame);
    dadizuradu::MavLinkHilActuatorControls controls;
    controls.time_usec = sensor.time_usec + (answer == Px4Answer::kShiftedTime ? 1 : 0);
    controls.mode = actuator_mode;
    for (float& value : controls.controls) {
      value = control_value;
    }
    send(controls);
    ++answers_sent_;
  }

  std::unique_ptr<PeerTransport> transport_;
  std::mutex send_mutex_;
  uint8_t sequence_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<uint32_t, std::vector<dadizuradu::MavLinkMessage>> frames_;
  std::atomic<size_t> answers_sent_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace qalt::testing
