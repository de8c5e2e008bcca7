/*
 * Records frames to a file and reads binary ones back. write picks the form under the lock,
 * releases it, has writeBinary or writeJson build the whole record, and append then takes the lock
 * again and rechecks the state before its one fwrite. Every access to file_ and the flags holds
 * log_lock_; std::mutex is not recursive, so code that holds it must not call another method that
 * locks. Both open methods close the earlier file first and publish the new one last.
 */
#include "mavlink/mavlink_file_log.h"

#include <errno.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "mavlink/format_string.h"
#include "mavlink/messages/mavlink_message_base.h"

namespace dadizuradu {
namespace {

constexpr char kJsonStart[] = "{ \"rows\": [\n";
// The empty object closes the array, so a log without rows still parses, as {"rows": [{}]}, and a
// reader must expect that last element.
constexpr char kJsonEnd[] = "    {}\n]}\n";

uint64_t monotonicMicroseconds() {
  // steady_clock counts from an unspecified start, so these stamps order and space records but are
  // not dates.
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

}  // namespace

MavLinkFileLog::MavLinkFileLog() = default;

MavLinkFileLog::~MavLinkFileLog() {
  close();
}

bool MavLinkFileLog::isOpen() const {
  std::lock_guard<std::mutex> lock(log_lock_);
  return reading_ || writing_;
}

void MavLinkFileLog::openForWriting(const std::string& filename, bool json) {
  // Closing first ends the old document with the old flags; if the open below then fails, the log
  // stays closed.
  close();
  FILE* file = std::fopen(filename.c_str(), "wb");
  if (file == nullptr) {
    throw std::runtime_error(
        formatString("Could not open the file %s, error=%d", filename.c_str(), errno));
  }
  if (json) {
    // Written before file_ is set, so no row can come ahead of it.
    std::fputs(kJsonStart, file);
  }
  std::lock_guard<std::mutex> lock(log_lock_);
  json_ = json;
  file_name_ = filename;
  file_ = file;
  writing_ = true;
}

void MavLinkFileLog::openForReading(const std::string& filename) {
  close();
  FILE* file = std::fopen(filename.c_str(), "rb");
  if (file == nullptr) {
    throw std::runtime_error(
        formatString("Could not open the file %s, error=%d", filename.c_str(), errno));
  }
  std::lock_guard<std::mutex> lock(log_lock_);
  file_name_ = filename;
  file_ = file;
  reading_ = true;
}

void MavLinkFileLog::close() {
  // Under the lock: a connection may be writing to this log at this moment.
  std::lock_guard<std::mutex> lock(log_lock_);
  if (file_ != nullptr) {
    // json_ keeps its value through openForReading, so writing_ must be tested too, or a file
    // opened for reading would get the end text.
    if (json_ && writing_) {
      std::fputs(kJsonEnd, file_);
    }
    std::fclose(file_);
    file_ = nullptr;
  }
  reading_ = false;
  writing_ = false;
}

void MavLinkFileLog::write(const MavLinkMessage& msg, uint64_t timestamp) {
  bool json = false;
  {
    std::lock_guard<std::mutex> lock(log_lock_);
    if (file_ == nullptr) {
      return;
    }
    if (reading_) {
      throw std::runtime_error("Log file was opened for reading");
    }
    json = json_;
  }
  if (json) {
    writeJson(msg, timestamp);
  } else {
    writeBinary(msg, timestamp == 0 ? monotonicMicroseconds() : timestamp);
  }
}

void MavLinkFileLog::append(const void* data, size_t size, bool json) {
  // The record was built outside the lock, so the log may have been closed (or reopened in the
  // other form) meanwhile; such a record is dropped.
  std::lock_guard<std::mutex> lock(log_lock_);
  if (file_ != nullptr && writing_ && json_ == json) {
    std::fwrite(data, 1, size, file_);
  }
}

// The buffer holds the timestamp, at most 8 header bytes, the payload and the checksum: a 9-byte
// payload makes 27 bytes in version 2 and 25 in version 1.
void MavLinkFileLog::writeBinary(const MavLinkMessage& msg, uint64_t timestamp) {
  // One buffer, one fwrite: a record is never split between two writers.
  uint8_t record[8 + 8 + MavLinkMessage::kPayloadCapacity + 2];
  size_t n = 0;
  for (int shift = 56; shift >= 0; shift -= 8) {
    record[n++] = static_cast<uint8_t>(timestamp >> shift);
  }
  // Any start byte but version 1's is stored as version 2's, since readRecord takes the size of
  // the id from this byte alone.
  const bool v1 = msg.magic == kMavLinkStx1;
  record[n++] = v1 ? kMavLinkStx1 : kMavLinkStx2;
  record[n++] = msg.len;
  record[n++] = msg.seq;
  record[n++] = msg.sysid;
  record[n++] = msg.compid;
  record[n++] = static_cast<uint8_t>(msg.msgid & 0xFF);
  if (!v1) {
    record[n++] = static_cast<uint8_t>((msg.msgid >> 8) & 0xFF);
    record[n++] = static_cast<uint8_t>((msg.msgid >> 16) & 0xFF);
  }
  std::memcpy(record + n, msg.payload(), msg.len);
  n += msg.len;
  record[n++] = static_cast<uint8_t>(msg.checksum & 0xFF);
  record[n++] = static_cast<uint8_t>(msg.checksum >> 8);
  append(record, n, false);
}

void MavLinkFileLog::writeJson(const MavLinkMessage& msg, uint64_t timestamp) {
  // The typed message reads its full length: bytes the frame did not carry must read as zero,
  // not as the checksum a sending connection keeps behind the payload.
  MavLinkMessage carried = msg;
  std::memset(carried.payload() + carried.len, 0, MavLinkMessage::kPayloadCapacity - carried.len);
  std::unique_ptr<MavLinkMessageBase> typed = MavLinkMessageBase::createFromFrame(carried);
  if (!typed) {
    return;
  }
  typed->timestamp = timestamp;
  const std::string row = "    " + typed->toJSON() + "\n";
  append(row.data(), row.size(), true);
}

// Everything is read into locals first, so a short record leaves msg and timestamp untouched,
// though the file position has moved on.
bool MavLinkFileLog::readRecord(MavLinkMessage& msg, uint64_t& timestamp) {
  std::lock_guard<std::mutex> lock(log_lock_);
  if (file_ == nullptr) {
    return false;
  }
  if (writing_) {
    throw std::runtime_error("Log file was opened for writing");
  }
  auto read = [this](uint8_t* into, size_t count) {
    return std::fread(into, 1, count, file_) == count;
  };
  uint8_t header[8 + 5];
  if (!read(header, sizeof(header))) {
    return false;
  }
  uint64_t stamp = 0;
  for (int i = 0; i < 8; ++i) {
    stamp = (stamp << 8) | header[i];
  }
  const uint8_t magic = header[8];
  uint8_t id[3] = {};
  if (!read(id, magic == kMavLinkStx1 ? 1 : 3)) {
    return false;
  }
  const uint8_t len = header[9];
  // Room for the largest one-byte length, so len needs no range check.
  uint8_t payload[255];
  uint8_t checksum[2];
  if (!read(payload, len) || !read(checksum, 2)) {
    return false;
  }
  msg.magic = magic;
  msg.len = len;
  msg.seq = header[10];
  msg.sysid = header[11];
  msg.compid = header[12];
  // The top byte of msgid is kept; id bytes 2C 01 00 give 300 below it. A version-1 record leaves
  // id[1] and id[2] at zero.
  msg.msgid = (msg.msgid & 0xFF000000u) | id[0] | (id[1] << 8) | (id[2] << 16);
  std::memcpy(msg.payload(), payload, len);
  msg.checksum = static_cast<uint16_t>(checksum[0] | (checksum[1] << 8));
  timestamp = stamp;
  return true;
}

}  // namespace dadizuradu
