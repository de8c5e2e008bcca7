#ifndef MAVLINK_TESTS_SCRIPTED_AUTOPILOT_H_
#define MAVLINK_TESTS_SCRIPTED_AUTOPILOT_H_

// An autopilot played by a test on a raw loopback UDP socket: it answers parameter requests
// from a table, acknowledges commands with scripted results and records every frame it
// receives, so node tests check what went over the wire rather than what the node believes.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "mavlink/impl/frame_parser.h"
#include "mavlink/mavlink_connection.h"
#include "mavlink/mavlink_node.h"
#include "mavlink/messages/mavlink_messages.h"
#include "mavlink/tests/connection_test_util.h"
#include "mavlink/tests/loopback_test_util.h"

namespace dadizuradu::testing_util {

struct ScriptedParameter {
  std::string name;
  uint8_t type = 9;
  uint32_t bits = 0;  // the param_value field as sent
};

// What the scripted autopilot does; read on its thread.
struct AutopilotScript {
  std::vector<ScriptedParameter> parameters;
  std::set<int> leftOutOfList;        // indexes the list answer skips
  bool listEndsEarly = false;         // the list answer stops before the last index
  std::set<int> silentIndexes;        // indexes a read by index never answers
  std::set<std::string> silentNames;  // names a read by name never answers
  bool echoWrites = true;
  std::optional<uint32_t> echoBits;  // an echo other than what was set
  std::optional<uint8_t> echoType;
  std::map<uint16_t, uint8_t> ackResults;  // command number -> MAV_RESULT
  // An ack for this command, with a failure, goes before each ack of ackResults.
  std::optional<uint16_t> ackOtherCommandFirst;
  std::vector<std::vector<uint8_t>> extraListFrames;  // raw frames sent amid the list
  // AUTOPILOT_VERSION capabilities sent in answer to a capability request; none when empty.
  std::optional<uint64_t> capabilities;
};

class ScriptedAutopilot {
 public:
  static constexpr uint8_t kSystemId = 1;
  static constexpr uint8_t kComponentId = 1;
  static constexpr uint16_t kRequestCapabilities = 520;

  using Parameter = ScriptedParameter;
  using Script = AutopilotScript;

  explicit ScriptedAutopilot(Script script = {}) : script_(std::move(script)) {
    thread_ = std::thread([this] {
      run();
    });
  }
  ~ScriptedAutopilot() {
    stop_.store(true);
    thread_.join();
  }
  ScriptedAutopilot(const ScriptedAutopilot&) = delete;
  ScriptedAutopilot& operator=(const ScriptedAutopilot&) = delete;

  uint16_t port() const { return socket_.port(); }

  // A connection for the node towards this autopilot, which answers the first frame from each
  // new sender with a heartbeat. The autopilot's port is bound before anyone learns it, so no
  // other process can take it in between.
  std::shared_ptr<MavLinkConnection> openNodeConnection() {
    return MavLinkConnection::openUdpToRemote("node", "127.0.0.1", "127.0.0.1", port());
  }

  void send(const MavLinkMessageBase& message) { sendBytes(wireBytes(message, sequence_++)); }

  void sendBytes(const std::vector<uint8_t>& bytes) {
    uint16_t to = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      to = node_port_;
    }
    socket_.sendTo(to, std::string(bytes.begin(), bytes.end()));
  }

  // The first received frame that the predicate accepts, once it is in.
  std::optional<MavLinkMessage> waitFor(
      const std::function<bool(const MavLinkMessage&)>& accept,
      std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock<std::mutex> lock(mutex_);
    std::optional<MavLinkMessage> found;
    changed_.wait_for(lock, timeout, [&] {
      for (const MavLinkMessage& frame : received_) {
        if (accept(frame)) {
          found = frame;
          return true;
        }
      }
      return false;
    });
    return found;
  }

  std::optional<MavLinkMessage> waitForId(
      uint32_t msgid, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    return waitFor(
        [msgid](const MavLinkMessage& frame) {
          return frame.msgid == msgid;
        },
        timeout);
  }

  // True once `count` frames with the id are in.
  bool waitForCount(uint32_t msgid, size_t count,
                    std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
      size_t n = 0;
      for (const MavLinkMessage& frame : received_) {
        n += frame.msgid == msgid ? 1 : 0;
      }
      return n >= count;
    });
  }

  std::vector<MavLinkMessage> received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }

  std::vector<MavLinkMessage> receivedWithId(uint32_t msgid) {
    std::vector<MavLinkMessage> frames;
    for (const MavLinkMessage& frame : received()) {
      if (frame.msgid == msgid) {
        frames.push_back(frame);
      }
    }
    return frames;
  }

  // Reads by index, in the order they came.
  std::vector<int> indexReads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return index_reads_;
  }

  std::map<std::string, Parameter> parameters() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::map<std::string, Parameter> table;
    for (const Parameter& parameter : script_.parameters) {
      table[parameter.name] = parameter;
    }
    return table;
  }

 private:
  void run() {
    FrameParseStatus status;
    MavLinkMessage frame;
    MavLinkMessage finished;
    std::string datagram;
    uint16_t from = 0;
    while (!stop_.load()) {
      if (!socket_.receive(datagram, from, 20)) {
        continue;
      }
      bool new_sender = false;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        new_sender = from != node_port_;
        node_port_ = from;
      }
      if (new_sender) {
        send(heartbeat(kSystemId, kComponentId));
      }
      for (char c : datagram) {
        if (parseFrameByte(status, frame, static_cast<uint8_t>(c), finished) == kFrameGood) {
          {
            std::lock_guard<std::mutex> lock(mutex_);
            received_.push_back(finished);
          }
          respond(finished);
          changed_.notify_all();
        }
      }
    }
  }

  MavLinkParamValue valueOf(size_t index) {
    const Parameter& parameter = script_.parameters[index];
    MavLinkParamValue value;
    value.sysid = kSystemId;
    value.compid = kComponentId;
    std::memcpy(value.param_id, parameter.name.data(), std::min<size_t>(16, parameter.name.size()));
    std::memcpy(&value.param_value, &parameter.bits, 4);
    value.param_type = parameter.type;
    value.param_count = static_cast<uint16_t>(script_.parameters.size());
    value.param_index = static_cast<uint16_t>(index);
    return value;
  }

  std::optional<size_t> indexOfName(const char (&id)[16]) {
    const std::string name = MavLinkMessageBase::charArrayText(16, id);
    for (size_t i = 0; i < script_.parameters.size(); ++i) {
      if (script_.parameters[i].name == name) {
        return i;
      }
    }
    return std::nullopt;
  }

  void respond(const MavLinkMessage& frame) {
    std::unique_lock<std::mutex> lock(mutex_);
    switch (frame.msgid) {
      case MavLinkParamRequestList::kMessageId: {
        size_t end = script_.parameters.size();
        if (script_.listEndsEarly && end > 0) {
          --end;
        }
        for (size_t i = 0; i < end; ++i) {
          if (i == 1) {
            for (const auto& bytes : script_.extraListFrames) {
              lock.unlock();
              sendBytes(bytes);
              lock.lock();
            }
          }
          if (script_.leftOutOfList.count(static_cast<int>(i)) == 0) {
            MavLinkParamValue value = valueOf(i);
            lock.unlock();
            send(value);
            lock.lock();
          }
        }
        break;
      }
      case MavLinkParamRequestRead::kMessageId: {
        MavLinkParamRequestRead request;
        request.decode(frame);
        std::optional<size_t> index;
        if (request.param_index >= 0) {
          index_reads_.push_back(request.param_index);
          if (script_.silentIndexes.count(request.param_index) == 0 &&
              static_cast<size_t>(request.param_index) < script_.parameters.size()) {
            index = request.param_index;
          }
        } else {
          index = indexOfName(request.param_id);
          if (index && script_.silentNames.count(script_.parameters[*index].name) != 0) {
            index.reset();
          }
        }
        if (index) {
          MavLinkParamValue value = valueOf(*index);
          lock.unlock();
          send(value);
        }
        break;
      }
      case MavLinkParamSet::kMessageId: {
        MavLinkParamSet set;
        set.decode(frame);
        std::optional<size_t> index = indexOfName(set.param_id);
        if (!index || !script_.echoWrites) {
          break;
        }
        Parameter& parameter = script_.parameters[*index];
        std::memcpy(&parameter.bits, &set.param_value, 4);
        MavLinkParamValue value = valueOf(*index);
        if (script_.echoBits) {
          std::memcpy(&value.param_value, &*script_.echoBits, 4);
        }
        if (script_.echoType) {
          value.param_type = *script_.echoType;
        }
        lock.unlock();
        send(value);
        break;
      }
      case DadIzurAdumandLong::kMessageId: {
        DadIzurAdumandLong command;
        command.decode(frame);
        if (command.command == kRequestCapabilities && script_.capabilities) {
          MavLinkAutopilotVersion version;
          version.sysid = kSystemId;
          version.compid = kComponentId;
          version.capabilities = *script_.capabilities;
          lock.unlock();
          send(version);
          break;
        }
        auto it = script_.ackResults.find(command.command);
        if (it == script_.ackResults.end()) {
          break;
        }
        const uint8_t result = it->second;
        const std::optional<uint16_t> other = script_.ackOtherCommandFirst;
        lock.unlock();
        if (other) {
          DadIzurAdumandAck ack;
          ack.sysid = kSystemId;
          ack.compid = kComponentId;
          ack.command = *other;
          ack.result = 4;  // failed: taken for the awaited command, it would turn it false
          send(ack);
        }
        DadIzurAdumandAck ack;
        ack.sysid = kSystemId;
        ack.compid = kComponentId;
        ack.command = command.command;
        ack.result = result;
        send(ack);
        break;
      }
      default:
        break;
    }
  }

  UdpPeer socket_;
  std::mutex mutex_;
  std::condition_variable changed_;
  Script script_;
  uint16_t node_port_ = 0;
  std::atomic<uint8_t> sequence_{0};
  std::vector<MavLinkMessage> received_;
  std::vector<int> index_reads_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A node (or a node's subclass or implementation) attached to a listening connection that has
// heard the autopilot's first heartbeat.
template <typename Node>
struct PeerOnLink {
  static constexpr int kNodeSystem = 42;
  static constexpr int kNodeComponent = 190;

  ScriptedAutopilot autopilot;
  Collector seen;  // outlives the node, which closes the connection that calls it
  Node node{kNodeSystem, kNodeComponent};

  explicit PeerOnLink(AutopilotScript script = {}) : autopilot(std::move(script)) { reconnect(); }

  // Attaches the node to a new connection and waits until it has heard the autopilot: the
  // node's handler comes first, so once the collector has the heartbeat the node has too.
  void reconnect() {
    node.detachConnection();
    std::shared_ptr<MavLinkConnection> connection = autopilot.openNodeConnection();
    node.connect(connection);
    connection->addMessageHandler(seen.handler());
    const size_t before = seen.size();
    flush();  // the autopilot learns the node from it
    if (!seen.waitFor(before + 1)) {
      throw std::runtime_error("the node never heard the autopilot");
    }
  }

  // Everything the node sent so far has reached the autopilot once this marker has.
  void flush() {
    static std::atomic<uint16_t> next{1000};
    MavLinkSystemTime marker;
    marker.time_boot_ms = next.fetch_add(1);
    const uint32_t mark = marker.time_boot_ms;
    node.sendTypedMessage(marker);
    auto arrived = autopilot.waitFor([mark](const MavLinkMessage& frame) {
      if (frame.msgid != MavLinkSystemTime::kMessageId) {
        return false;
      }
      MavLinkSystemTime got;
      got.decode(frame);
      return got.time_boot_ms == mark;
    });
    if (!arrived) {
      throw std::runtime_error("the autopilot never got the marker");
    }
  }

  // Sends `message` from the autopilot; the node has handled it on return, since its handler
  // runs before the collector's.
  void deliver(const MavLinkMessageBase& message) {
    const size_t before = seen.size();
    autopilot.send(message);
    if (!seen.waitFor(before + 1)) {
      throw std::runtime_error("the node never got the message");
    }
  }
};

using NodeOnLink = PeerOnLink<MavLinkNode>;

}  // namespace dadizuradu::testing_util

#endif  // MAVLINK_TESTS_SCRIPTED_AUTOPILOT_H_
