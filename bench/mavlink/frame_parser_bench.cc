// Frames parsed per second from a recorded stream of mixed MAVLink traffic, one core.

#include <cstdint>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "mavlink/impl/frame_parser.h"
#include "mavlink/messages/mavlink_messages.h"

namespace dadizuradu {
namespace {

// The sequence number is set after encoding but before finalizing, because the MAVLink checksum
// covers it; changing it later would make the parser reject the frame.
void append(std::vector<uint8_t>& stream, MavLinkMessageBase& message, int version, uint8_t seq) {
  MavLinkMessage frame;
  message.sysid = 1;
  message.compid = 1;
  message.protocol_version = static_cast<uint8_t>(version);
  message.encode(frame);
  frame.seq = seq;
  finalizeMavLinkFrame(frame);
  uint8_t bytes[kMavLinkMaxFrameLength];
  const size_t n = frameToBytes(bytes, frame);
  stream.insert(stream.end(), bytes, bytes + n);
}

// A hardware-in-the-loop session's mix: sensor and actuator traffic dominates, with
// heartbeats, GPS, attitude, commands and status text, in both frame versions.
std::vector<uint8_t> recordStream(int frames) {
  // The fixed seed gives the same stream on each run of a build, so its figures can be compared.
  std::mt19937 rng(42);
  std::uniform_real_distribution<float> value(-100.0f, 100.0f);
  std::vector<uint8_t> stream;
  // These messages outlive the loop, so a field that a branch doesn't set keeps its earlier value.
  MavLinkHilSensor sensor;
  MavLinkHilActuatorControls actuators;
  MavLinkHeartbeat heartbeat;
  MavLinkHilGps gps;
  MavLinkAttitude attitude;
  DadIzurAdumandLong command;
  MavLinkStatustext text;
  MavLinkGpsRawInt raw_gps;
  for (int i = 0; i < frames; ++i) {
    // Wraps after 255: frame 256 carries 0 again.
    const uint8_t seq = static_cast<uint8_t>(i);
    // Frames 0, 3, 6 and so on ask for version 1; branches that pass 2 to append ignore this.
    const int version = (i % 3 == 0) ? 1 : 2;
    // The case labels are the weights: three draws in ten give sensor frames, two give actuator
    // frames and one goes to each other case.
    switch (rng() % 10) {
      case 0:
      case 1:
      case 2:
        sensor.time_usec = static_cast<uint64_t>(i) * 4000;
        sensor.xacc = value(rng);
        sensor.zacc = -9.81f;
        sensor.abs_pressure = 1013.25f;
        append(stream, sensor, version, seq);
        break;
      case 3:
      case 4:
        actuators.time_usec = static_cast<uint64_t>(i) * 4000;
        for (float& control : actuators.controls) {
          // Scales the draw to about -1 to 1, so 50 becomes 0.5.
          control = value(rng) / 100.0f;
        }
        append(stream, actuators, 2, seq);
        break;
      case 5:
        heartbeat.custom_mode = rng();
        heartbeat.type = 2;
        heartbeat.mavlink_version = 3;
        append(stream, heartbeat, version, seq);
        break;
      case 6:
        gps.lat = static_cast<int32_t>(rng());
        gps.lon = static_cast<int32_t>(rng());
        gps.satellites_visible = 10;
        append(stream, gps, 2, seq);
        break;
      case 7:
        attitude.roll = value(rng);
        attitude.yaw = value(rng);
        append(stream, attitude, version, seq);
        break;
      case 8:
        command.command = 400;
        command.param1 = 1;
        append(stream, command, version, seq);
        break;
      default:
        if (i % 2) {
          text.severity = 6;
          text.text[0] = 'o';
          text.text[1] = 'k';
          append(stream, text, 2, seq);
        } else {
          raw_gps.lat = static_cast<int32_t>(rng());
          // An extension field, which only version 2 frames can carry, hence the fixed 2 below.
          raw_gps.h_acc = 1500;
          append(stream, raw_gps, 2, seq);
        }
        break;
    }
  }
  return stream;
}

void BM_ParseMixedStream(benchmark::State& state) {
  const int kFrames = 10000;
  const std::vector<uint8_t> stream = recordStream(kFrames);
  // Parser state carries over between bytes and passes; since the stream holds whole frames, each
  // pass starts at a frame boundary.
  FrameParseStatus status;
  status.parse_state = FrameParseState::IDLE;
  MavLinkMessage frame;
  MavLinkMessage finished;
  int64_t good = 0;
  for (auto _ : state) {
    for (uint8_t c : stream) {
      good += parseFrameByte(status, frame, c, finished) == kFrameGood;
    }
    benchmark::DoNotOptimize(finished);
  }
  // Three iterations must yield exactly 30000 good frames; otherwise a parser that drops frames
  // could pass for a fast one.
  if (good != static_cast<int64_t>(kFrames) * state.iterations()) {
    state.SkipWithError("not every frame was delivered");
  }
  state.SetItemsProcessed(good);
  state.SetBytesProcessed(static_cast<int64_t>(stream.size()) * state.iterations());
  state.counters["bytes_per_frame"] = static_cast<double>(stream.size()) / kFrames;
}
BENCHMARK(BM_ParseMixedStream);

}  // namespace
}  // namespace dadizuradu
