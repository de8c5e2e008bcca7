// The PX4 connector's aids around the link, against a scripted PX4 on loopback UDP: the dated
// log file of an armed flight with its once-per-second telemetry record, and the proxies to a
// log viewer and a ground-control station, checked with plain UDP listeners.

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "corelib/autopilot/tests/px4_test_rig.h"
#include "corelib/autopilot/tests/scripted_px4.h"
#include "mavlink/impl/frame_parser.h"
#include "mavlink/mavlink_file_log.h"
#include "mavlink/messages/mavlink_messages.h"
#include "mavlink/messages/mavlink_telemetry.h"

namespace qalt::testing {
namespace {

using dadizuradu::MavLinkMessage;

// A folder under the system's temporary folder, removed with its contents at the end.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "px4_logs_XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempFolder() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The path in a status line "<prefix><path>", once such a line came.
std::optional<std::string> pathAfter(Px4Rig& rig, const std::string& prefix) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    for (const std::string& line : rig.drain()) {
      if (line.rfind(prefix, 0) == 0) {
        return line.substr(prefix.size());
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return std::nullopt;
}

std::vector<MavLinkMessage> readLog(const std::string& path) {
  dadizuradu::MavLinkFileLog log;
  log.openForReading(path);
  std::vector<MavLinkMessage> frames;
  MavLinkMessage frame;
  uint64_t timestamp = 0;
  while (log.readRecord(frame, timestamp)) {
    frames.push_back(frame);
  }
  return frames;
}

TEST(Px4Logs, AnArmedFlightIsLoggedToADatedFileWithATelemetryRecordEachSecond) {
  TempFolder folder;
  auto transport = std::make_unique<UdpTransport>();
  MavLinkConnectionSettings settings = udpSettings(transport->port());
  settings.logs = folder.path();
  ScriptedPx4 px4(std::move(transport));
  px4.base_mode = kDisarmed;
  Px4Rig rig(settings);
  rig.startRunner();
  ASSERT_TRUE(px4.waitForCount(dadizuradu::MavLinkHilSensor::kMessageId, 50));

  px4.base_mode = kArmed;
  const std::optional<std::string> path = pathAfter(rig, "Opening log file: ");
  ASSERT_TRUE(path.has_value());
  const std::regex dated(
      std::regex_replace(folder.path(), std::regex("[.^$|()\\[\\]{}*+?\\\\]"), "\\$&") +
      "/\\d{4}-\\d{2}-\\d{2}/\\d{2}-\\d{2}-\\d{2}\\.mavlink");
  EXPECT_TRUE(std::regex_match(*path, dated)) << *path;

  // The game thread polls every frame meanwhile; that must not take counts from the record.
  const auto recording = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - recording < std::chrono::milliseconds(2300)) {
    rig.api->pollTelemetry();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  px4.base_mode = kDisarmed;
  EXPECT_EQ(pathAfter(rig, "Closing log file: "), path);

  // Between two records lies exactly one second of the link's traffic, sent and received.
  const std::vector<MavLinkMessage> frames = readLog(*path);
  std::vector<size_t> records;
  for (size_t i = 0; i < frames.size(); ++i) {
    if (frames[i].msgid == dadizuradu::MavLinkTelemetry::kMessageId) {
      records.push_back(i);
    }
  }
  ASSERT_GE(records.size(), 2u);
  dadizuradu::MavLinkTelemetry second;
  second.decode(frames[records[1]]);
  EXPECT_EQ(frames[records[1]].magic, dadizuradu::kMavLinkStx1);
  EXPECT_EQ(second.render_time, 1000000u);
  size_t sensors = 0;
  for (size_t i = records[0] + 1; i < records[1]; ++i) {
    sensors += frames[i].msgid == dadizuradu::MavLinkHilSensor::kMessageId ? 1 : 0;
  }
  const double logged = static_cast<double>(records[1] - records[0] - 1);
  const double counted = second.messages_sent + second.messages_received;
  ASSERT_GT(logged, 100);
  EXPECT_NEAR(counted / logged, 1.0, 0.05) << counted << " counted, " << logged << " logged";
  EXPECT_NEAR(static_cast<double>(second.sensor_rate) / static_cast<double>(sensors), 1.0, 0.05);
  EXPECT_GE(second.update_rate, second.sensor_rate);
}

TEST(Px4Logs, ReArmingOpensANewFileAndTheLinkKeepsGoing) {
  TempFolder folder;
  auto transport = std::make_unique<UdpTransport>();
  MavLinkConnectionSettings settings = udpSettings(transport->port());
  settings.logs = folder.path();
  ScriptedPx4 px4(std::move(transport));
  px4.base_mode = kArmed;
  Px4Rig rig(settings);
  rig.startRunner();
  const std::optional<std::string> first = pathAfter(rig, "Opening log file: ");
  ASSERT_TRUE(first.has_value());
  px4.base_mode = kDisarmed;
  ASSERT_TRUE(pathAfter(rig, "Closing log file: ").has_value());
  px4.base_mode = kArmed;
  const std::optional<std::string> second = pathAfter(rig, "Opening log file: ");
  ASSERT_TRUE(second.has_value());
  const size_t before = px4.countOf(dadizuradu::MavLinkHilSensor::kMessageId);
  EXPECT_TRUE(px4.waitForCount(dadizuradu::MavLinkHilSensor::kMessageId, before + 100));
  rig.world.getRunner().stop();
  rig.api->disconnectVehicle();
  EXPECT_FALSE(readLog(*second).empty());
}

TEST(Px4Logs, ALogThatCannotBeOpenedIsTriedAgainAtTheNextArmedHeartbeat) {
  TempFolder folder;
  // Its parent folder is not there yet, so the dated folder cannot be made.
  const std::string logs = folder.path() + "/later";
  auto transport = std::make_unique<UdpTransport>();
  MavLinkConnectionSettings settings = udpSettings(transport->port());
  settings.logs = logs;
  ScriptedPx4 px4(std::move(transport));
  px4.base_mode = kArmed;
  Px4Rig rig(settings);
  rig.startRunner();
  for (int failure = 0; failure < 2; ++failure) {
    ASSERT_TRUE(pathAfter(rig, "Could not open the MAVLink log: ").has_value()) << failure;
  }

  std::filesystem::create_directory(logs);
  const std::optional<std::string> path = pathAfter(rig, "Opening log file: ");
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(path->rfind(logs + "/", 0), 0u) << *path;
  const size_t before = px4.countOf(dadizuradu::MavLinkHilSensor::kMessageId);
  EXPECT_TRUE(px4.waitForCount(dadizuradu::MavLinkHilSensor::kMessageId, before + 100));
  rig.world.getRunner().stop();
  rig.api->disconnectVehicle();
  EXPECT_FALSE(readLog(*path).empty());
}

// ---------------------------------------------------------------- proxies

// A UDP listener standing for a log viewer or a ground-control station.
class Listener {
 public:
  uint16_t port() const { return socket_.port(); }
  std::string seen() const { return seen_.substr(0, 400); }

  // The first frame of the id within the time-out.
  std::optional<MavLinkMessage> waitFor(uint32_t msgid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      std::string datagram;
      if (!socket_.receive(datagram, from_, 100)) {
        continue;
      }
      for (char c : datagram) {
        if (dadizuradu::parseFrameByte(status_, frame_, static_cast<uint8_t>(c), finished_) ==
                dadizuradu::kFrameGood &&
            finished_.msgid == msgid) {
          return finished_;
        }
        if (finished_.msgid != 0) {
          seen_ += " " + std::to_string(finished_.msgid);
          finished_.msgid = 0;
        }
      }
    }
    return std::nullopt;
  }
  void send(dadizuradu::MavLinkMessageBase& message) {
    message.protocol_version = 2;
    const std::vector<uint8_t> bytes = dadizuradu::testing_util::wireBytes(message);
    socket_.sendTo(from_, std::string(bytes.begin(), bytes.end()));
  }

 private:
  dadizuradu::testing_util::UdpPeer socket_;
  uint16_t from_ = 0;
  std::string seen_;
  dadizuradu::FrameParseStatus status_;
  MavLinkMessage frame_;
  MavLinkMessage finished_;
};

dadizuradu::MavLinkDistanceSensor rangeWithQuaternion(float w) {
  dadizuradu::MavLinkDistanceSensor range;
  range.current_distance = 321;
  range.orientation = 100;
  range.quaternion[0] = w;
  range.quaternion[3] = 0.5f;
  range.signal_quality = 77;
  return range;
}

TEST(Px4Proxies, TheLogViewerAndGroundControlProxiesForwardBothWays) {
  Listener viewer;
  Listener viewer_out;
  Listener station;
  auto transport = std::make_unique<UdpTransport>();
  MavLinkConnectionSettings settings = udpSettings(transport->port());
  settings.logviewer_ip_address = "127.0.0.1";
  settings.logviewer_ip_port = viewer.port();
  settings.logviewer_ip_sport = viewer_out.port();
  settings.qgc_ip_address = "127.0.0.1";
  settings.qgc_ip_port = station.port();
  ScriptedPx4 px4(std::move(transport));
  px4.answer = Px4Answer::kSilent;
  Px4Rig rig(settings);
  rig.startRunner();

  // Each proxy probes with a ground-station heartbeat, then mirrors PX4's traffic.
  for (Listener* listener : {&viewer, &viewer_out, &station}) {
    const std::optional<MavLinkMessage> probe = listener->waitFor(0);
    ASSERT_TRUE(probe.has_value());
  }
  // The log viewer's second port gets what the connector sends too.
  EXPECT_TRUE(viewer_out.waitFor(dadizuradu::MavLinkHilSensor::kMessageId).has_value())
      << viewer_out.seen();

  // PX4 to the station, extension fields included.
  dadizuradu::MavLinkDistanceSensor from_px4 = rangeWithQuaternion(0.25f);
  px4.send(from_px4);
  const std::optional<MavLinkMessage> at_station =
      station.waitFor(dadizuradu::MavLinkDistanceSensor::kMessageId);
  ASSERT_TRUE(at_station.has_value());
  dadizuradu::MavLinkDistanceSensor got;
  got.decode(*at_station);
  EXPECT_EQ(got.current_distance, 321);
  EXPECT_EQ(got.quaternion[0], 0.25f);
  EXPECT_EQ(got.quaternion[3], 0.5f);
  EXPECT_EQ(got.signal_quality, 77);

  // The station and the log viewer to PX4. A loaded machine may drop a loopback datagram on
  // the way (PX4's socket fills while its thread waits for a core), so each is sent again until
  // one gets through.
  for (auto [sender, w] : {std::pair<Listener*, float>{&station, 0.75f}, {&viewer, 0.125f}}) {
    std::optional<MavLinkMessage> at_px4;
    for (int attempt = 0; attempt < 20 && !at_px4; ++attempt) {
      dadizuradu::MavLinkDistanceSensor message = rangeWithQuaternion(w);
      sender->send(message);
      at_px4 = px4.waitFor(
          dadizuradu::MavLinkDistanceSensor::kMessageId,
          [w = w](const MavLinkMessage& frame) {
            dadizuradu::MavLinkDistanceSensor range;
            range.decode(frame);
            return range.quaternion[0] == w;
          },
          std::chrono::seconds(1));
    }
    ASSERT_TRUE(at_px4.has_value()) << w;
    dadizuradu::MavLinkDistanceSensor range;
    range.decode(*at_px4);
    EXPECT_EQ(range.quaternion[3], 0.5f);
    EXPECT_EQ(range.signal_quality, 77);
  }
}

}  // namespace
}  // namespace qalt::testing
