#ifndef MAVLINK_MAVLINK_FILE_LOG_H_
#define MAVLINK_MAVLINK_FILE_LOG_H_

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "mavlink/mavlink_log.h"

namespace dadizuradu {

// Frames in a file: binary records (big-endian 64-bit microsecond timestamp, start byte, length,
// sequence, system and component ids, 1- or 3-byte message id, payload, checksum low byte first;
// no file header) or a JSON document {"rows": [...]} with one message per line. Binary logs can
// be read back. Records from concurrent writers never interleave; the log may be closed while
// others write to it (their records then go nowhere). Reading is for one thread.
class MavLinkFileLog : public MavLinkLog {
 public:
  MavLinkFileLog();
  ~MavLinkFileLog() override;
  MavLinkFileLog(const MavLinkFileLog&) = delete;
  MavLinkFileLog& operator=(const MavLinkFileLog&) = delete;

  bool isOpen() const;
  // Creates or truncates the file (closing any open one). Throws std::runtime_error
  // "Could not open the file %s, error=%d".
  void openForWriting(const std::string& filename, bool json = false);
  // Opens the file to read its records from the start; throws as openForWriting.
  void openForReading(const std::string& filename);
  // Ends a JSON document, then closes the file.
  void close();

  // Records one frame; nothing while no file is open. A binary record with timestamp 0 gets
  // the monotonic clock in microseconds; a JSON row keeps the timestamp as given, and a frame
  // without a typed class writes no row. Throws std::runtime_error "Log file was opened for
  // reading" on a log opened for reading.
  void write(const MavLinkMessage& msg, uint64_t timestamp = 0) override;
  // Reads the next binary record into msg (start byte, length, sequence, ids, payload,
  // checksum; other fields unchanged) and its timestamp. False at the end of the file, on a
  // short record and when no file is open. Throws std::runtime_error "Log file was opened for
  // writing" on a log opened for writing.
  bool readRecord(MavLinkMessage& msg, uint64_t& timestamp);

 private:
  void writeBinary(const MavLinkMessage& msg, uint64_t timestamp);
  void writeJson(const MavLinkMessage& msg, uint64_t timestamp);
  void append(const void* data, size_t size, bool json);

  std::string file_name_;
  FILE* file_ = nullptr;
  bool reading_ = false;
  bool writing_ = false;
  bool json_ = false;
  // Guards the file and the flags: close may come while a connection writes.
  mutable std::mutex log_lock_;
};

}  // namespace dadizuradu

#endif  // MAVLINK_MAVLINK_FILE_LOG_H_
