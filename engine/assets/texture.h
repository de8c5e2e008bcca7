#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/assets/texture_mips.h"
#include "engine/core/color.h"
#include "engine/object/object.h"

namespace engine {

// Base of textures.
class UTexture : public UObject {
  QALT_DECLARE_CLASS(UTexture, UObject)
};

// An image in memory: width × height RGBA8 pixels, rows top to bottom.
class UTexture2D : public UTexture {
  QALT_DECLARE_CLASS(UTexture2D, UTexture)

 public:
  int32_t GetSizeX() const { return width_; }
  int32_t GetSizeY() const { return height_; }
  const std::vector<uint8_t>& GetPixels() const { return pixels_; }
  // Throws std::invalid_argument when the pixel count does not match. Counts as a surface change
  // (surface_revision.h).
  void SetPixels(int32_t width, int32_t height, std::vector<uint8_t> rgba);
  // The mean of the pixels as linear colours (the bytes are sRGB-encoded); white when empty.
  const FLinearColor& GetAverageColor() const { return average_; }
  // The pixels with their mip levels, as the renderer samples them; null when empty. Replaced,
  // not changed, by SetPixels.
  std::shared_ptr<const FTextureMips> GetMips() const { return mips_; }

 private:
  int32_t width_ = 0, height_ = 0;
  std::vector<uint8_t> pixels_;
  FLinearColor average_{1, 1, 1, 1};
  std::shared_ptr<const FTextureMips> mips_;
};

// An image decoded to RGBA8, rows top to bottom.
struct FDecodedImage {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> rgba;
};

// Decodes a PNG or JPEG image (told apart by their signatures, whatever the name says). Throws
// std::runtime_error saying what is wrong when the bytes are neither or are damaged.
FDecodedImage DecodeImage(const uint8_t* bytes, size_t size);

// Reads a PNG or JPEG file into a new texture (nullptr with a log line naming the file and
// what is wrong when it cannot). High-dynamic-range ".hdr" images are refused with a log line
// that says so.
std::unique_ptr<UTexture2D> ReadTexture2DFromFile(const std::string& file);
// As ReadTexture2DFromFile, throwing std::runtime_error with that reason instead of logging.
std::unique_ptr<UTexture2D> LoadTexture2DFromFile(const std::string& file);
// Reads a PNG or JPEG file into a new texture owned by the process; nullptr when the file cannot
// be read or is not such an image (the reason goes to the engine log).
UTexture2D* ImportFileAsTexture2D(const std::string& file);

}  // namespace engine
