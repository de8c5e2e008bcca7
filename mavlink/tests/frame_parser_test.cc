/*
 * Feeds byte streams to the frame parser one byte at a time and checks which byte produces which
 * outcome and what the delivered frames hold. Streams come either from typed messages run through
 * the library's own encoding or from hand-built version-2 frames that can carry unusual ids, flags
 * or checksums. A small wrapper keeps parser state between calls and records outcomes by position,
 * so noise, split frames, damaged checksums and signatures can be checked to the exact byte.
 * Replaced global allocation operators count heap use for the final test.
 */
#include "mavlink/impl/frame_parser.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "mavlink/impl/mavlink_crc.h"
#include "mavlink/messages/mavlink_messages.h"

// Counts heap allocations so the parser's promise not to allocate can be checked. The
// replacement pairs malloc with free, which GCC cannot see through once it inlines them.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
static std::atomic<long> g_allocations{0};

// Replaces the allocator for the whole test program, so the counter also moves for vectors,
// strings and the test framework; only a difference between two readings means anything. A request
// for 0 bytes asks malloc for 1, because malloc(0) may return null and would look like exhausted
// memory.
void* operator new(size_t size) {
  ++g_allocations;
  if (void* p = std::malloc(size ? size : 1)) {
    return p;
  }
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
// Sized form, which the compiler may choose when it knows the object's size. It has to be replaced
// as well so that memory from malloc goes back through free.
void operator delete(void* p, size_t) noexcept {
  std::free(p);
}

namespace dadizuradu {
namespace {

using Bytes = std::vector<uint8_t>;

// Writes the sender ids and version into the caller's message, hence the non-const reference. The
// sequence number is set before finalising because the checksum covers it; changing it afterwards
// would make the frame fail.
Bytes frameBytes(MavLinkMessageBase& message, int version, uint8_t seq = 0) {
  MavLinkMessage frame;
  message.sysid = 1;
  message.compid = 200;
  message.protocol_version = static_cast<uint8_t>(version);
  message.encode(frame);
  frame.seq = seq;
  finalizeMavLinkFrame(frame);
  Bytes bytes(kMavLinkMaxFrameLength);
  // The buffer starts at the largest frame size and is cut to the length actually written.
  bytes.resize(frameToBytes(bytes.data(), frame));
  return bytes;
}

// A version-2 frame of any id and payload, with its checksum computed for crc_extra.
Bytes rawV2(uint32_t msgid, const Bytes& payload, uint8_t crc_extra, uint8_t incompat = 0) {
  const uint8_t header[] = {kMavLinkStx2,
                            static_cast<uint8_t>(payload.size()),
                            incompat,
                            0,
                            3,
                            1,
                            1,
                            static_cast<uint8_t>(msgid),
                            static_cast<uint8_t>(msgid >> 8),
                            static_cast<uint8_t>(msgid >> 16)};
  // Sized once: growing a vector built from a short list trips a false bounds warning at -O3.
  Bytes bytes(sizeof(header) + payload.size() + 2);
  std::copy(std::begin(header), std::end(header), bytes.begin());
  std::copy(payload.begin(), payload.end(), bytes.begin() + sizeof(header));
  const size_t checked = sizeof(header) + payload.size();
  // The start byte is left out of the checksum, and crc_extra is added last without being sent.
  // With a 5-byte payload, checked is 15: the CRC runs over bytes 1 to 14, and its low and high
  // byte go to positions 15 and 16 of a 17-byte frame.
  uint16_t crc = crcCalculate(bytes.data() + 1, checked - 1);
  crcAccumulateByte(crc_extra, crc);
  bytes[checked] = static_cast<uint8_t>(crc & 0xFF);
  bytes[checked + 1] = static_cast<uint8_t>(crc >> 8);
  return bytes;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) {
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

// One stream through one parser: every non-zero outcome with the index of its byte, and the
// frames delivered.
struct ParseRun {
  std::vector<std::pair<size_t, uint8_t>> outcomes;
  std::vector<MavLinkMessage> frames;
};

class Parser {
 public:
  Parser() {
    status_.parse_state = FrameParseState::IDLE;
    // Stale bytes in the frame under construction must never leak into a delivered frame.
    std::memset(frame_.payload64, 0xEE, sizeof(frame_.payload64));
  }
  // State survives between calls, so one frame may be fed in pieces. base is the stream position
  // of the first byte, which keeps recorded indexes relative to the whole stream.
  void feed(const Bytes& bytes, ParseRun& run, size_t base = 0) {
    for (size_t i = 0; i < bytes.size(); ++i) {
      const uint8_t outcome = parseFrameByte(status_, frame_, bytes[i], finished_);
      if (outcome != kFrameIncomplete) {
        run.outcomes.push_back({base + i, outcome});
      }
      if (outcome == kFrameGood) {
        // Copied at once, since the next completed frame is written into the same object.
        run.frames.push_back(finished_);
      }
    }
  }
  const FrameParseStatus& status() const { return status_; }

 private:
  FrameParseStatus status_;
  MavLinkMessage frame_;
  MavLinkMessage finished_;
};

ParseRun parse(const Bytes& stream) {
  ParseRun run;
  Parser parser;
  parser.feed(stream, run);
  return run;
}

MavLinkHeartbeat heartbeat(uint32_t custom_mode) {
  MavLinkHeartbeat message;
  message.type = 2;
  message.custom_mode = custom_mode;
  message.mavlink_version = 3;
  return message;
}

static_assert(noexcept(parseFrameByte(std::declval<FrameParseStatus&>(),
                                      std::declval<MavLinkMessage&>(), uint8_t{0},
                                      std::declval<MavLinkMessage&>())),
              "the parser never throws");

TEST(FrameParser, NoiseIsSkippedAndBackToBackFramesAreAllDelivered) {
  MavLinkHeartbeat first = heartbeat(11);
  MavLinkHilSensor sensor;
  sensor.time_usec = 99;
  sensor.zacc = -9.81f;
  const Bytes a = frameBytes(first, 2, 1);
  const Bytes b = frameBytes(sensor, 1, 2);
  // None of these values is a frame start byte, so an idle parser has to skip them without
  // reporting anything.
  const Bytes noise = {0x00, 0x55, 0x13, 0xFF, 0x7F};
  const ParseRun run = parse(concat({noise, a, b, noise, a, noise}));
  ASSERT_EQ(run.outcomes.size(), 3u);
  // A good frame is reported on its last byte. With 5 noise bytes, a 21-byte heartbeat and a
  // 72-byte sensor frame, the three positions are 25, 97 and 123.
  EXPECT_EQ(run.outcomes[0], std::make_pair(noise.size() + a.size() - 1, kFrameGood));
  EXPECT_EQ(run.outcomes[1], std::make_pair(noise.size() + a.size() + b.size() - 1, kFrameGood));
  EXPECT_EQ(run.outcomes[2],
            std::make_pair(2 * noise.size() + 2 * a.size() + b.size() - 1, kFrameGood));

  MavLinkHeartbeat got_first;
  got_first.decode(run.frames[0]);
  EXPECT_EQ(got_first.custom_mode, 11u);
  EXPECT_EQ(run.frames[0].magic, kMavLinkStx2);
  EXPECT_EQ(run.frames[0].seq, 1);
  EXPECT_EQ(run.frames[0].sysid, 1);
  EXPECT_EQ(run.frames[0].compid, 200);
  MavLinkHilSensor got_sensor;
  got_sensor.decode(run.frames[1]);
  EXPECT_EQ(got_sensor.time_usec, 99u);
  EXPECT_EQ(got_sensor.zacc, -9.81f);
  EXPECT_EQ(run.frames[1].magic, kMavLinkStx1);
  // Version 1 sends the full 64 bytes; dropping trailing zero bytes from the payload belongs to
  // version 2.
  EXPECT_EQ(run.frames[1].len, 64);
}

TEST(FrameParser, FrameSplitAtAnyByteIsDeliveredOnceWhole) {
  DadIzurAdumandLong command;
  command.command = 400;
  command.param1 = 1;
  command.target_system = 1;
  for (int version : {1, 2}) {
    const Bytes bytes = frameBytes(command, version);
    // Both ends are included, so an empty first part and an empty second part are tried too.
    for (size_t split = 0; split <= bytes.size(); ++split) {
      SCOPED_TRACE("version " + std::to_string(version) + " split " + std::to_string(split));
      Parser parser;
      ParseRun run;
      parser.feed(Bytes(bytes.begin(), bytes.begin() + split), run);
      parser.feed(Bytes(bytes.begin() + split, bytes.end()), run, split);
      ASSERT_EQ(run.frames.size(), 1u);
      EXPECT_EQ(run.outcomes[0].first, bytes.size() - 1);
      DadIzurAdumandLong got;
      got.decode(run.frames[0]);
      EXPECT_EQ(got.command, 400);
      EXPECT_EQ(got.param1, 1.0f);
    }
  }
}

TEST(FrameParser, ShortVersion2PayloadIsZeroFilledToTheFullLength) {
  // HEARTBEAT (full length 9) cut to 5 bytes.
  const Bytes payload = {1, 2, 3, 4, 5};
  // 50 is the CRC_EXTRA for id 0. The short payload alone is covered by the checksum, so the zero
  // filling must not enter into it.
  const ParseRun run = parse(rawV2(0, payload, 50));
  ASSERT_EQ(run.frames.size(), 1u);
  const MavLinkMessage& frame = run.frames[0];
  EXPECT_EQ(frame.len, 5);
  EXPECT_EQ(std::memcmp(frame.payload(), payload.data(), 5), 0);
  // The parser wrapper filled its payload with 0xEE beforehand, so zeros in bytes 5 to 8 can only
  // come from the parser's filling.
  for (int i = 5; i < 9; ++i) {
    EXPECT_EQ(frame.payload()[i], 0) << i;
  }
  // Extension fields of a trimmed frame read as zero.
  MavLinkGpsRawInt gps;
  gps.lat = 7;
  gps.h_acc = 0;
  const ParseRun gps_run = parse(frameBytes(gps, 2));
  ASSERT_EQ(gps_run.frames.size(), 1u);
  MavLinkGpsRawInt got;
  // Starts non-zero so that the later check proves decode overwrites the field, rather than
  // finding a default still there.
  got.yaw = 5;
  got.decode(gps_run.frames[0]);
  EXPECT_EQ(got.lat, 7);
  EXPECT_EQ(got.yaw, 0);
}

TEST(FrameParser, StreamOutcomes) {
  MavLinkHeartbeat hb = heartbeat(5);
  const Bytes good = frameBytes(hb, 2);
  ASSERT_GT(good.size(), 2u);
  // The two checksum bytes end the frame.
  Bytes bad_first = good;
  // Even with the first checksum byte wrong, the failure is reported on the second. The parser
  // thus consumes the whole frame and is ready for one that follows directly.
  bad_first[good.size() - 2] ^= 0x01;
  Bytes bad_second = good;
  bad_second[good.size() - 1] ^= 0x80;
  // Flag 0x02 is not one the parser accepts. Such a frame yields no outcome at all, unlike a bad
  // checksum, so the expected list holds just the good frame after it.
  const Bytes unknown_flags = rawV2(0, {1, 2, 3, 4, 5, 6, 7, 8, 3}, 50, 0x02);
  // Version 1 with an empty payload: an id without a row checks with CRC_EXTRA 0.
  Bytes v1_empty = {kMavLinkStx1, 0, 4, 1, 1, 3};
  // Covers the five header bytes after the start byte. The extra 0 must still be accumulated,
  // because even a zero byte changes the CRC. The finished frame has 6 + 0 + 2 = 8 bytes, which is
  // why its outcome is expected at index 7.
  const uint16_t crc = [&] {
    uint16_t c = crcCalculate(v1_empty.data() + 1, 5);
    crcAccumulateByte(0, c);
    return c;
  }();
  v1_empty.push_back(static_cast<uint8_t>(crc & 0xFF));
  v1_empty.push_back(static_cast<uint8_t>(crc >> 8));
  // An id without a row in version 2: delivered, payload not zero-filled.
  const Bytes unknown_id = rawV2(3, {9, 8}, 0);
  // A known id whose checksum used another CRC_EXTRA fails.
  const Bytes wrong_extra = rawV2(0, {1, 0, 0, 0, 2, 3, 4, 5, 3}, 51);

  struct Case {
    const char* name;
    Bytes stream;
    std::vector<std::pair<size_t, uint8_t>> outcomes;
  };
  const size_t n = good.size();
  const Case cases[] = {
      {"good frame", good, {{n - 1, kFrameGood}}},
      {"wrong first checksum byte fails on the second", bad_first, {{n - 1, kFrameBadChecksum}}},
      {"wrong second checksum byte", bad_second, {{n - 1, kFrameBadChecksum}}},
      {"unknown incompatibility flag drops the frame, the next one parses",
       concat({unknown_flags, good}),
       {{unknown_flags.size() + n - 1, kFrameGood}}},
      {"bad frame then good frame",
       concat({bad_first, good}),
       {{n - 1, kFrameBadChecksum}, {2 * n - 1, kFrameGood}}},
      {"version 1 with empty payload", v1_empty, {{7, kFrameGood}}},
      {"id without a row", unknown_id, {{unknown_id.size() - 1, kFrameGood}}},
      {"wrong CRC_EXTRA", wrong_extra, {{wrong_extra.size() - 1, kFrameBadChecksum}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Whole lists are compared, so an additional outcome fails the case just as a missing one
    // does.
    EXPECT_EQ(parse(c.stream).outcomes, c.outcomes);
  }

  const ParseRun unknown = parse(unknown_id);
  ASSERT_EQ(unknown.frames.size(), 1u);
  EXPECT_EQ(unknown.frames[0].len, 2);
  // Byte 2 lies beyond the two received and still holds the wrapper's filler. With no table row
  // there is no full length to fill up to, so readers of such frames must stop at len.
  EXPECT_EQ(unknown.frames[0].payload()[2], 0xEE);
  EXPECT_EQ(unknown.frames[0].msgid, 3u);
}

TEST(FrameParser, SignedFramesAreDeliveredAfterTheirSignature) {
  const Bytes payload = {0, 0, 3, 0, 2, 12, 81, 4, 3};
  Bytes signature;
  for (int i = 0; i < 13; ++i) {
    // Thirteen different values, 0x30 to 0x3C, so a shifted or reordered signature would be
    // noticed.
    signature.push_back(static_cast<uint8_t>(0x30 + i));
  }
  // The signature follows the checksum and is not covered by it, so it can be appended to a
  // finished frame: 10 + 9 + 2 + 13 = 34 bytes.
  const Bytes signed_good = concat({rawV2(0, payload, 50, kMavLinkIflagSigned), signature});
  Bytes signed_bad = signed_good;
  signed_bad[signed_bad.size() - 15] ^= 0xFF;  // first checksum byte

  const ParseRun good = parse(signed_good);
  ASSERT_EQ(good.outcomes.size(), 1u);
  EXPECT_EQ(good.outcomes[0], std::make_pair(signed_good.size() - 1, kFrameGood));
  ASSERT_EQ(good.frames.size(), 1u);
  EXPECT_EQ(good.frames[0].incompat_flags, kMavLinkIflagSigned);
  EXPECT_EQ(Bytes(good.frames[0].signature, good.frames[0].signature + 13), signature);

  // Passed on as it came: serialising it again gives the same bytes.
  Bytes again(kMavLinkMaxFrameLength);
  again.resize(frameToBytes(again.data(), good.frames[0]));
  EXPECT_EQ(again, signed_good);

  const ParseRun bad = parse(concat({signed_bad, signed_good}));
  ASSERT_EQ(bad.outcomes.size(), 2u);
  // The failure is reported at index 20, the last checksum byte, without waiting for the
  // signature. The 13 signature bytes left over hold no start byte, so they pass as noise and the
  // next frame is still found, ending at index 67.
  EXPECT_EQ(bad.outcomes[0], std::make_pair(signed_bad.size() - 14, kFrameBadChecksum));
  EXPECT_EQ(bad.outcomes[1], std::make_pair(2 * signed_good.size() - 1, kFrameGood));
}

TEST(FrameParser, ParsingAllocatesNothing) {
  MavLinkHeartbeat hb = heartbeat(1);
  MavLinkGpsRawInt gps;
  gps.lat = 3;
  const Bytes stream = concat({frameBytes(hb, 1), frameBytes(gps, 2), {0x11, 0x22, 0x01}});
  FrameParseStatus status;
  MavLinkMessage frame;
  MavLinkMessage finished;
  int good = 0;
  // Read after the stream is built, because building it allocates. Until the next reading only the
  // parser runs, with no test macros or containers growing in between.
  const long before = g_allocations.load();
  for (int round = 0; round < 100; ++round) {
    for (uint8_t c : stream) {
      // The comparison adds 1 for each delivered frame: two per round over 100 rounds gives the
      // 200 expected below, so the parser is shown to be working and not merely idle.
      good += parseFrameByte(status, frame, c, finished) == kFrameGood;
    }
  }
  EXPECT_EQ(g_allocations.load(), before);
  EXPECT_EQ(good, 200);
}

}  // namespace
}  // namespace dadizuradu
