/*
 * Turns a captured image into a file. writeRecordingImage picks the form, has pfmFileBytes or
 * ppmFileBytes build the bytes in memory or takes compressed bytes as they are, and writes them in
 * one call. recordingImageFileName makes the name separately, so a caller has to give both the
 * same image.
 */
#include "Source/Recording/recording_image_files.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "engine/runtime/platform_file.h"

namespace qalt {
namespace {

void appendText(std::vector<uint8_t>& out, const std::string& text) {
  out.insert(out.end(), text.begin(), text.end());
}

std::string sizeLine(int width, int height) {
  return std::to_string(width) + " " + std::to_string(height) + "\n";
}

std::size_t pixelCount(int width, int height) {
  if (width < 0 || height < 0) {
    throw std::invalid_argument("image size " + std::to_string(width) + " x " +
                                std::to_string(height) + " is negative");
  }
  // Widened before multiplying: 50000 x 50000 is 2,500,000,000, beyond a 32-bit int.
  return static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
}

// The default stream form of the scale, as the readers of the files expect ("-1" for 1).
std::string scaleText(float scale) {
  char buffer[32];
  std::snprintf(buffer, sizeof(buffer), "%g", static_cast<double>(-scale));
  return buffer;
}

}  // namespace

std::string recordingImageFileName(const std::string& vehicle_name, const ImageResult& image,
                                   uint64_t wall_time_ns) {
  // Float wins over compress, the same order as in writeRecordingImage; changing one without the
  // other would give files whose extension does not fit their content.
  const char* extension = image.pixels_as_float ? ".pfm" : image.compress ? ".png" : ".ppm";
  return "img_" + vehicle_name + "_" + image.camera_name + "_" +
         std::to_string(static_cast<int>(image.image_type)) + "_" + std::to_string(wall_time_ns) +
         extension;
}

std::vector<uint8_t> ppmFileBytes(const std::vector<uint8_t>& bgr, int width, int height) {
  const std::size_t pixels = pixelCount(width, height);
  // Surplus bytes are accepted and ignored. A 2 x 1 image needs 6 bytes, and its file has 17: 11
  // of header and 6 of pixels.
  if (bgr.size() < 3 * pixels) {
    throw std::invalid_argument("a " + std::to_string(width) + " x " + std::to_string(height) +
                                " PPM needs " + std::to_string(3 * pixels) + " bytes, got " +
                                std::to_string(bgr.size()));
  }
  std::vector<uint8_t> out;
  appendText(out, "P6\n" + sizeLine(width, height) + "255\n");
  out.reserve(out.size() + 3 * pixels);
  for (std::size_t offset = 0; offset < 3 * pixels; offset += 3) {
    out.push_back(bgr[offset + 2]);
    out.push_back(bgr[offset + 1]);
    out.push_back(bgr[offset]);
  }
  return out;
}

std::vector<uint8_t> pfmFileBytes(const std::vector<float>& values, int width, int height,
                                  float scale) {
  const std::size_t pixels = pixelCount(width, height);
  if (values.size() < pixels) {
    throw std::invalid_argument("a " + std::to_string(width) + " x " + std::to_string(height) +
                                " PFM needs " + std::to_string(pixels) + " floats, got " +
                                std::to_string(values.size()));
  }
  std::vector<uint8_t> out;
  // For 2 x 1 pixels with scale 1 the header lines are "Pf", "2 1" and "-1", 10 bytes in all,
  // followed by 8 bytes of floats.
  appendText(out, "Pf\n" + sizeLine(width, height) + scaleText(scale) + "\n");
  const std::size_t header = out.size();
  out.resize(header + pixels * sizeof(float));
  // Memory order: this platform is little-endian, as the negative scale says.
  if (pixels > 0) {
    // Skipped for zero pixels because an empty vector may give a null data(), which memcpy must
    // not receive even for zero bytes.
    std::memcpy(out.data() + header, values.data(), pixels * sizeof(float));
  }
  return out;
}

bool writeRecordingImage(const ImageResult& image, const std::string& path) {
  std::vector<uint8_t> ppm_or_pfm;
  // Points at the image's own bytes to spare a copy of compressed data. Converted bytes live in
  // ppm_or_pfm, declared outside the branches so that the pointer still holds at the write.
  const std::vector<uint8_t>* bytes = &image.image_data_uint8;
  if (image.pixels_as_float) {
    ppm_or_pfm = pfmFileBytes(image.image_data_float, image.width, image.height, 1);
    bytes = &ppm_or_pfm;
  } else if (!image.compress) {
    ppm_or_pfm = ppmFileBytes(image.image_data_uint8, image.width, image.height);
    bytes = &ppm_or_pfm;
  }
  // Opened after the conversion, so content that makes it throw leaves no file behind.
  std::unique_ptr<engine::IFileHandle> file =
      engine::FPlatformFileManager::Get().GetPlatformFile().OpenWrite(path);
  if (!file) {
    return false;
  }
  // A failed write throws instead of returning false, so addRecordRow shows a message and leaves
  // the name out of the row.
  if (!file->Write(bytes->data(), static_cast<int64_t>(bytes->size())) || !file->Flush()) {
    throw std::runtime_error("the disk did not take every byte of " + path);
  }
  return true;
}

}  // namespace qalt
