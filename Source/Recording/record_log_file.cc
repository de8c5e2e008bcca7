/*
 * Keeps the text log of one recording and the image files its rows name. startRecordLog makes the
 * folders, opens the log and writes the header; addRecordRow saves the images and then writes the
 * row; stopRecordLog closes the file. The file handle doubles as the state, since a null one means
 * that no log is open. Header and rows both pass through writeRecordLine, which converts them to
 * 8-bit characters and turns write failures into messages.
 */
#include "Source/Recording/record_log_file.h"

#include <exception>
#include <utility>

#include "Source/Recording/recording_image_files.h"
#include "Source/log_messages.h"
#include "corelib/api/vehicle_sim_interface.h"
#include "corelib/foundation/file_system.h"
#include "corelib/foundation/wall_clock.h"
#include "engine/runtime/platform_file.h"

namespace qalt {
namespace {

using common_utils::Utils::combinePath;

void showFailure(const std::string& prefix, const std::string& suffix = "") {
  logMessageText(prefix, suffix, LogDebugLevel::Failure);
}

// The byte count of the UTF-8 sequence that starts with `lead`; 0 for a byte no sequence
// starts with.
std::size_t utf8SequenceLength(unsigned char lead) {
  if (lead < 0x80) {
    return 1;
  }
  if ((lead & 0xE0u) == 0xC0u) {
    return 2;
  }
  if ((lead & 0xF0u) == 0xE0u) {
    return 3;
  }
  return (lead & 0xF8u) == 0xF0u ? 4 : 0;
}

}  // namespace

std::string toEightBitText(const std::string& utf8) {
  std::string out;
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    const std::size_t length = utf8SequenceLength(lead);
    // The bounds check comes before the loop reads further bytes, so a sequence cut off by the end
    // of the text counts as malformed and is not read past the end.
    bool valid = length != 0 && i + length <= utf8.size();
    // The mask drops the length bits of the lead byte, and each continuation byte adds six bits.
    // For 0xC3 0xA9 the length is 2, the mask 0x1F and the code 3, then 3 * 64 + 41 = 233, which
    // goes out as the single byte 0xE9.
    uint32_t code = length == 1 ? lead : (lead & (0x7Fu >> length));
    for (std::size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(utf8[i + k]);
      valid = (next & 0xC0u) == 0x80u;
      code = (code << 6) | (next & 0x3Fu);
    }
    if (!valid) {
      out += '?';
      ++i;
      continue;
    }
    out += code <= 0xFF ? static_cast<char>(code) : '?';
    i += length;
  }
  return out;
}

// An empty clock is replaced here, so addRecordRow can call wall_clock_ without a check; calling
// an empty std::function would throw.
RecordLogFile::RecordLogFile(WallClock wall_clock)
    : wall_clock_(wall_clock ? std::move(wall_clock) : WallClock([] {
        return wallTimeNanos();
      })) {}

RecordLogFile::~RecordLogFile() {
  stopRecordLog(true);
}

void RecordLogFile::startRecordLog(const VehicleSimInterface& adapter, const std::string& folder) {
  try {
    recording_folder_ = common_utils::Utils::ensureTimestampedFolder(true, folder);
    image_path_ = common_utils::Utils::ensureFolderExists(combinePath(recording_folder_, "images"));
    const std::string log_path = common_utils::Utils::makeTimestampedFilePath(
        recording_folder_, record_filename_, "", ".txt", false);
    if (log_path.empty()) {
      showFailure("Cannot start recording because path for log file is not available");
      return;
    }
    openLogFile(log_path, adapter.getRecordFileLine(true));
    if (log_file_) {
      logMessageText("Recording: ", "Started", LogDebugLevel::Success);
    } else {
      showFailure("Error creating log file", log_path);
    }
  } catch (const std::exception&) {
    showFailure("Error in startRecording");
  }
}

void RecordLogFile::openLogFile(const std::string& path, const std::string& header) {
  // Cleared first, so that a throw from OpenWrite leaves the handle null, which is how
  // startRecordLog learns that the file was not created.
  log_file_.reset();
  try {
    log_file_ = engine::FPlatformFileManager::Get().GetPlatformFile().OpenWrite(path);
    writeRecordHeader(header);
  } catch (const std::exception& e) {
    showFailure("createFile Failed for " + path, e.what());
  }
}

void RecordLogFile::writeRecordHeader(const std::string& header) {
  // Nothing is put between the two, so the adapter's header has to end with its own separator for
  // ImageFile to be a column.
  writeRecordLine(header + "ImageFile\n");
}

void RecordLogFile::addRecordRow(const std::vector<ImageResult>& images,
                                 const VehicleSimInterface& adapter) {
  const std::string vehicle_name = adapter.getVehicleName();
  std::string image_column;
  for (const ImageResult& image : images) {
    // Without an image folder (the start failed) no image is written, rather than files landing
    // in the working folder.
    if (image_path_.empty()) {
      break;
    }
    const std::string name = recordingImageFileName(vehicle_name, image, wall_clock_());
    // Each image is in its file before the line names it, so a line never names a file that is
    // not there, even when the process ends the moment the line is written.
    try {
      if (writeRecordingImage(image, combinePath(image_path_, name))) {
        image_column += (image_column.empty() ? "" : ";") + name;
      }
    } catch (const std::exception& e) {
      showFailure("Image file save failed", e.what());
    }
  }
  // The row is written even when no image was saved, with an empty image column; two saved images
  // read as "a.png;b.png".
  writeRecordLine(adapter.getRecordFileLine(false) + image_column + "\n");
}

void RecordLogFile::writeRecordLine(const std::string& line) {
  if (!log_file_) {
    showFailure("Attempt to write to recording log file when file was not opened");
    return;
  }
  try {
    const std::string text = toEightBitText(line);
    // Flushed line by line: the log holds every line written so far whenever the process ends.
    const bool written = log_file_->Write(reinterpret_cast<const uint8_t*>(text.data()),
                                          static_cast<int64_t>(text.size())) &&
                         log_file_->Flush();
    if (!written) {
      showFailure("file write to recording file failed ", "the disk did not take the line");
    }
  } catch (const std::exception& e) {
    showFailure("file write to recording file failed ", e.what());
  }
}

void RecordLogFile::stopRecordLog(bool ignore_if_stopped) {
  if (log_file_) {
    // Closing leaves the handle null, so the destructor's later call returns early and "Stopped"
    // is not shown twice.
    log_file_.reset();
  } else if (ignore_if_stopped) {
    return;
  } else {
    showFailure("Recording Error", "File was not open");
  }
  logMessageText("Recording: ", "Stopped", LogDebugLevel::Success);
  logMessageText("Data saved to: ", image_path_, LogDebugLevel::Success);
}

}  // namespace qalt
