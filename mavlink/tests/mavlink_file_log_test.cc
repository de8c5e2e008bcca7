/*
 * Exercises a frame log that stores either binary records or JSON rows, using files in a temporary
 * directory. A log object goes through open, write or read, and close, and the mode it was opened
 * in decides whether write or readRecord is allowed. Binary files are checked byte for byte or
 * read back through the log itself, while JSON files are parsed independently. The later tests
 * share one log between threads and between both directions of a loopback connection, whose
 * delivered frames serve as the reference for the logged ones.
 */
#include "mavlink/mavlink_file_log.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mavlink/mavlink_connection.h"
#include "mavlink/messages/mavlink_messages.h"
#include "mavlink/tests/connection_test_util.h"
#include "mavlink/tests/loopback_test_util.h"

namespace dadizuradu {
namespace {

namespace fs = std::filesystem;
using testing::ThrowsMessage;
using testing_util::Collector;
using testing_util::freePort;
using testing_util::heartbeat;

class MavLinkFileLogTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so the pattern has to be a writable array
    // and not a pointer to a literal.
    char pattern[] = "/tmp/mavlink_log_XXXXXX";
    dir_ = mkdtemp(pattern);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  // Reads in binary mode into a string that keeps embedded zero bytes, which binary records
  // contain; call it after the log is closed so that buffered output has reached the file.
  static std::string contents(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  fs::path dir_;
};

// A frame as a connection finalises it.
MavLinkMessage finalised(const MavLinkMessageBase& message, int version, uint8_t seq) {
  MavLinkMessage frame;
  message.encode(frame);
  // The sequence number is part of what the checksum covers, so it has to be in place before
  // finalising; set afterwards, it would leave a frame whose checksum doesn't match.
  frame.seq = seq;
  finalizeMavLinkFrameForVersion(frame, version);
  return frame;
}

// The version-1 heartbeat takes 8 timestamp + 6 header + 9 payload + 2 checksum = 25 bytes. The
// version-2 record takes 8 + 8 + 5 + 2 = 23, because its header is stored two bytes shorter than
// the ten bytes used on the wire.
TEST_F(MavLinkFileLogTest, BinaryRecordsHaveTheirFixedSizesAndBigEndianTimestamps) {
  MavLinkFileLog log;
  log.openForWriting(path("frames.mavlink"));
  EXPECT_TRUE(log.isOpen());
  log.write(finalised(heartbeat(1, 1), 1, 0), 123);
  MavLinkMessage v2;
  v2.msgid = 0x010203;
  v2.magic = kMavLinkStx2;
  v2.len = 5;
  log.write(v2, 7);
  log.close();
  EXPECT_FALSE(log.isOpen());
  const std::string bytes = contents(path("frames.mavlink"));
  ASSERT_EQ(bytes.size(), 25u + 23u);
  // 123 is 0x7B and comes last of the eight bytes. The explicit length is needed because the
  // string would otherwise end at its first zero.
  EXPECT_EQ(bytes.substr(0, 8), std::string("\0\0\0\0\0\0\0\x7B", 8));
  EXPECT_EQ(static_cast<uint8_t>(bytes[8]), 0xFE);
  EXPECT_EQ(static_cast<uint8_t>(bytes[25 + 8]), 0xFD);
  // The message id starts five bytes after the magic byte and is stored low byte first, unlike the
  // timestamp: 0x010203 becomes 03 02 01.
  EXPECT_EQ(bytes.substr(25 + 13, 3), "\x03\x02\x01");
}

TEST_F(MavLinkFileLogTest, BinaryRecordsReadBackInOrderThenEnd) {
  std::vector<MavLinkMessage> written = {finalised(heartbeat(3, 4, 9), 1, 7),
                                         finalised(heartbeat(5, 6, 10), 2, 8)};
  MavLinkFileLog log;
  log.openForWriting(path("frames.mavlink"));
  // A timestamp of 0 asks a binary log to stamp the record itself, so the first two records get
  // clock values while the third keeps its 99.
  log.write(written[0], 0);
  log.write(written[1], 0);
  log.write(written[0], 99);
  log.close();

  log.openForReading(path("frames.mavlink"));
  MavLinkMessage frame;
  uint64_t first = 0;
  uint64_t second = 0;
  uint64_t third = 0;
  ASSERT_TRUE(log.readRecord(frame, first));
  ASSERT_TRUE(log.readRecord(frame, second));
  // The second record is the version-2 one between two version-1 records; reading it correctly
  // shows that the reader picks the header layout per record from the magic byte.
  EXPECT_EQ(frame.magic, kMavLinkStx2);
  EXPECT_EQ(frame.len, written[1].len);
  EXPECT_EQ(frame.seq, 8);
  EXPECT_EQ(frame.sysid, 5);
  EXPECT_EQ(frame.compid, 6);
  EXPECT_EQ(frame.msgid, 0u);
  EXPECT_EQ(frame.checksum, written[1].checksum);
  EXPECT_EQ(0, std::memcmp(frame.payload(), written[1].payload(), frame.len));
  ASSERT_TRUE(log.readRecord(frame, third));
  EXPECT_NE(first, 0u) << "timestamp 0 takes the monotonic clock";
  EXPECT_GE(second, first);
  EXPECT_EQ(third, 99u);
  EXPECT_FALSE(log.readRecord(frame, third));
}

TEST_F(MavLinkFileLogTest, ShortRecordEndsTheReading) {
  {
    // Ten bytes hold a complete timestamp, a version-1 magic byte and a length of 9, after which
    // the file stops inside the header. The reader has to report the end instead of returning a
    // half-filled frame.
    std::ofstream(path("cut.mavlink"), std::ios::binary)
        << std::string("\0\0\0\0\0\0\0\1\xFE\x09", 10);
  }
  MavLinkFileLog log;
  log.openForReading(path("cut.mavlink"));
  MavLinkMessage frame;
  uint64_t timestamp = 0;
  EXPECT_FALSE(log.readRecord(frame, timestamp));
  // A log that was never opened also answers false, whereas reading from one opened for writing
  // throws.
  MavLinkFileLog closed;
  EXPECT_FALSE(closed.readRecord(frame, timestamp));
}

TEST_F(MavLinkFileLogTest, JsonLogOfNothingIsAnEmptyRowList) {
  MavLinkFileLog log;
  log.openForWriting(path("rows.json"), true);
  MavLinkMessage unknown;
  unknown.msgid = 3;  // no typed class: no row
  log.write(unknown, 0);
  log.close();
  // The empty object closes the row list whatever was written before it, so the file is valid JSON
  // even without rows. Code that walks the rows has to expect this extra last element.
  EXPECT_EQ(contents(path("rows.json")), "{ \"rows\": [\n    {}\n]}\n");
}

TEST_F(MavLinkFileLogTest, JsonRowsCarryTheGivenTimestampAndIgnoreTheChecksumBehindThePayload) {
  MavLinkMessage frame = finalised(heartbeat(1, 1, 5), 2, 0);
  // As a sending connection leaves it: the checksum right behind the trimmed payload.
  frame.payload()[frame.len] = 0xAB;
  frame.payload()[frame.len + 1] = 0xCD;
  MavLinkFileLog log;
  log.openForWriting(path("rows.json"), true);
  log.write(frame, 0);
  log.write(frame, 42);
  log.close();
  const nlohmann::json document = nlohmann::json::parse(contents(path("rows.json")));
  // Two written frames plus the closing empty object make three elements.
  ASSERT_EQ(document["rows"].size(), 3u);
  EXPECT_EQ(document["rows"][0]["name"], "HEARTBEAT");
  // A JSON row keeps a timestamp of 0 as given; the clock is substituted in binary records only.
  EXPECT_EQ(document["rows"][0]["timestamp"], 0);
  EXPECT_EQ(document["rows"][1]["timestamp"], 42);
  EXPECT_EQ(document["rows"][1]["msg"]["custom_mode"], 5);
  // Version 2 trims trailing zero bytes, and the decoder has to supply them again as zeros.
  // Reading on past len would take the planted checksum bytes for field values.
  EXPECT_EQ(document["rows"][1]["msg"]["mavlink_version"], 0);
  EXPECT_TRUE(document["rows"][2].empty());
}

TEST_F(MavLinkFileLogTest, MisuseAndOpenFailuresThrowTheirTexts) {
  MavLinkFileLog log;
  MavLinkMessage frame;
  uint64_t timestamp = 0;
  log.write(frame, 0);  // nothing open: nothing happens
  const std::string missing = path("no/such/dir/log.mavlink");
  // Error 2 is ENOENT: the parent directories don't exist, and opening for writing doesn't create
  // them.
  EXPECT_THAT(
      [&] {
        log.openForWriting(missing);
      },
      ThrowsMessage<std::runtime_error>("Could not open the file " + missing + ", error=2"));
  EXPECT_THAT(
      [&] {
        log.openForReading(missing);
      },
      ThrowsMessage<std::runtime_error>("Could not open the file " + missing + ", error=2"));
  // A failed open leaves the log closed, so the object can be opened again afterwards, as the next
  // step does.
  EXPECT_FALSE(log.isOpen());
  log.openForWriting(path("w.mavlink"));
  EXPECT_THAT(
      [&] {
        log.readRecord(frame, timestamp);
      },
      ThrowsMessage<std::runtime_error>("Log file was opened for writing"));
  // Opening for reading without a close in between switches the mode of the same object, after
  // which write is the call that throws.
  log.openForReading(path("w.mavlink"));
  EXPECT_THAT(
      [&] {
        log.write(frame, 0);
      },
      ThrowsMessage<std::runtime_error>("Log file was opened for reading"));
}

TEST_F(MavLinkFileLogTest, ConcurrentWritersNeverInterleaveRecords) {
  auto log = std::make_shared<MavLinkFileLog>();
  log->openForWriting(path("busy.mavlink"));
  constexpr int kPerThread = 2000;
  std::vector<std::thread> writers;
  for (uint8_t t = 0; t < 4; ++t) {
    // The writer number is captured by value because the loop variable changes while the threads
    // run. It also becomes the system id, which lets the reader tell the writers apart.
    writers.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        // Timestamps start at 1 because 0 would be replaced by the clock. Odd and even writers use
        // different frame versions, so records of different sizes compete for the file.
        log->write(finalised(heartbeat(t, 1, i), t % 2 + 1, 0), i + 1);
      }
    });
  }
  for (std::thread& writer : writers) {
    writer.join();
  }
  log->openForReading(path("busy.mavlink"));
  MavLinkMessage frame;
  uint64_t timestamp = 0;
  // Holds the timestamp expected next from each writer. Writers may alternate in any way, but
  // within one system id the records have to come back as 1, 2, 3 and so on up to 2000.
  std::vector<uint64_t> next(4, 1);
  int records = 0;
  while (log->readRecord(frame, timestamp)) {
    // Has to stop the test on failure, since the system id indexes the four-element vector right
    // after.
    ASSERT_LT(frame.sysid, 4);
    EXPECT_EQ(timestamp, next[frame.sysid]++);
    ++records;
  }
  EXPECT_EQ(records, 4 * kPerThread);
}

// Writers keep writing while the log is closed and reopened under them, binary and JSON in
// turn: nothing crashes, and every file holds only whole records (a JSON file still parses).
TEST_F(MavLinkFileLogTest, ClosingWhileOthersWriteLeavesWholeFiles) {
  auto log = std::make_shared<MavLinkFileLog>();
  std::atomic<bool> stop{false};
  std::atomic<long> written{0};
  std::vector<std::thread> writers;
  for (uint8_t t = 0; t < 3; ++t) {
    writers.emplace_back([&, t] {
      const MavLinkMessage frame = finalised(heartbeat(t, 1, 7), 1, 0);
      while (!stop.load()) {
        log->write(frame, 1);
        // Counts finished write calls, including those made while the log is closed, which do
        // nothing.
        ++written;
      }
    });
  }
  constexpr int kRounds = 40;
  for (int round = 0; round < kRounds; ++round) {
    log->openForWriting(path(std::to_string(round)), round % 2 == 1);
    // Let some writes land in this file before closing it under the writers.
    for (const long target = written.load() + 50; written.load() < target;) {
      std::this_thread::yield();
    }
    log->close();
  }
  stop = true;
  for (std::thread& writer : writers) {
    writer.join();
  }
  // Timestamp, version-1 header, full heartbeat payload and checksum add up to 25 bytes. Every
  // record in these files has this size, so a remainder would reveal a torn record.
  constexpr size_t kVersionOneHeartbeatRecord = 8 + 6 + 9 + 2;
  for (int round = 0; round < kRounds; ++round) {
    const std::string file = contents(path(std::to_string(round)));
    if (round % 2 == 1) {
      EXPECT_NO_THROW(nlohmann::json::parse(file)) << round;
    } else {
      EXPECT_EQ(file.size() % kVersionOneHeartbeatRecord, 0u) << round;
    }
  }
}

// Both directions of two connections logged, one binary and one JSON log each, then read back.
TEST_F(MavLinkFileLogTest, LogsWrittenByAConnectionReadBackFrameForFrame) {
  const uint16_t port = freePort(SOCK_DGRAM);
  auto a = MavLinkConnection::openUdpListener("a", "127.0.0.1", port);
  auto b = MavLinkConnection::openUdpToRemote("b", "0.0.0.0", "127.0.0.1", port);
  auto a_binary = std::make_shared<MavLinkFileLog>();
  auto b_json = std::make_shared<MavLinkFileLog>();
  a_binary->openForWriting(path("a.mavlink"));
  b_json->openForWriting(path("b.json"), true);
  // One log object takes both directions, so its record order is the order in which the connection
  // handled the frames.
  a->setReceivedLog(a_binary);
  a->setSentLog(a_binary);
  b->setSentLog(b_json);
  b->setReceivedLog(b_json);
  Collector at_a;
  Collector at_b;
  a->addMessageHandler(at_a.handler());
  b->addMessageHandler(at_b.handler());

  constexpr uint32_t kFrames = 40;
  for (uint32_t i = 0; i < kFrames; ++i) {
    b->sendMessageObject(heartbeat(2, 1, i, i % 2 ? 2 : 0));
  }
  // All of b's frames have to arrive before a sends anything; otherwise received and sent records
  // would mix and the index arithmetic below would fail.
  ASSERT_TRUE(at_a.waitFor(kFrames));
  for (uint32_t i = 0; i < kFrames; ++i) {
    a->sendMessageObject(heartbeat(1, 1, 1000 + i));
  }
  ASSERT_TRUE(at_b.waitFor(kFrames));
  // The connections are closed before their logs, so no frame can still be on its way to a log
  // that is being finished.
  a->closeConnection();
  b->closeConnection();
  a_binary->close();
  b_json->close();

  // a's log: the frames it received, then the ones it sent, as they went on the wire.
  MavLinkFileLog reader;
  reader.openForReading(path("a.mavlink"));
  const std::vector<MavLinkMessage> received = at_a.messages();
  const std::vector<MavLinkMessage> came_back = at_b.messages();
  MavLinkMessage frame;
  uint64_t timestamp = 0;
  for (uint32_t i = 0; i < 2 * kFrames; ++i) {
    ASSERT_TRUE(reader.readRecord(frame, timestamp)) << "record " << i;
    // The frames a sent are compared with what b received: record 45, for example, is checked
    // against came_back[5].
    const MavLinkMessage& expected = i < kFrames ? received[i] : came_back[i - kFrames];
    EXPECT_EQ(frame.magic, expected.magic) << i;
    EXPECT_EQ(frame.seq, expected.seq) << i;
    EXPECT_EQ(frame.sysid, expected.sysid) << i;
    EXPECT_EQ(frame.len, expected.len) << i;
    EXPECT_EQ(frame.checksum, expected.checksum) << i;
    EXPECT_EQ(0, std::memcmp(frame.payload(), expected.payload(), frame.len)) << i;
  }
  EXPECT_FALSE(reader.readRecord(frame, timestamp));

  // b's log: a JSON row per frame, sent rows first, each with its heartbeat's fields.
  const nlohmann::json rows = nlohmann::json::parse(contents(path("b.json")))["rows"];
  // 40 sent and 40 received frames plus the closing empty object give 81 elements.
  ASSERT_EQ(rows.size(), 2 * kFrames + 1);
  for (uint32_t i = 0; i < 2 * kFrames; ++i) {
    EXPECT_EQ(rows[i]["name"], "HEARTBEAT");
    // Row 5 carries custom_mode 5, and row 45 carries 1000 + 45 - 40 = 1005.
    EXPECT_EQ(rows[i]["msg"]["custom_mode"], i < kFrames ? i : 1000 + i - kFrames) << i;
    EXPECT_EQ(rows[i]["msg"]["autopilot"], 12) << i;
  }
}

}  // namespace
}  // namespace dadizuradu
