#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "corelib/api/image_result.h"

namespace engine {
class IFileHandle;
}

namespace qalt {

class VehicleSimInterface;

// One recording's files: the tab-separated log "vonrel_rec.txt" in a folder named by the local
// start time, and its "images" subfolder. Lines are the adapters' record lines followed by the
// names of the image files written for them; each line is in the file once written. Problems
// are shown on screen, never thrown. One thread at a time.
class RecordLogFile {
 public:
  // Wall time in nanoseconds since 1970 for the image file names.
  using WallClock = std::function<uint64_t()>;

  explicit RecordLogFile(WallClock wall_clock = nullptr);
  // Stops the log without complaint when it was never opened.
  ~RecordLogFile();
  RecordLogFile(const RecordLogFile&) = delete;
  RecordLogFile& operator=(const RecordLogFile&) = delete;

  // Makes the recording folder under `folder` (the user settings folder when empty), a new one
  // for each start: a folder of the same second gets "_2", "_3", ...; opens the log and writes
  // the adapter's header.
  void startRecordLog(const VehicleSimInterface& adapter, const std::string& folder);
  // Writes every image into the image folder, then the adapter's line with the names of those
  // written whole, and flushes the line to the file.
  void addRecordRow(const std::vector<ImageResult>& images, const VehicleSimInterface& adapter);
  // Closes the log and says where the data went. Without an open log it does nothing when
  // ignore_if_stopped is set, and otherwise shows "Recording Error: File was not open" before
  // saying so.
  void stopRecordLog(bool ignore_if_stopped);

 private:
  void openLogFile(const std::string& path, const std::string& header);
  void writeRecordHeader(const std::string& header);
  void writeRecordLine(const std::string& line);

  const std::string record_filename_ = "vonrel_rec";
  WallClock wall_clock_;
  std::string recording_folder_;
  std::string image_path_;
  std::unique_ptr<engine::IFileHandle> log_file_;
};

// UTF-8 text as 8-bit characters: code points up to 255 as themselves, any other (and any
// malformed sequence) as "?".
std::string toEightBitText(const std::string& utf8);

}  // namespace qalt
