#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/runtime/module_manager.h"

namespace engine {

enum class EImageFormat : int8_t { Invalid = -1, PNG = 0, JPEG, GrayscaleJPEG, BMP, ICO, EXR };
enum class ERGBFormat : int8_t { Invalid = -1, RGBA = 0, BGRA = 1, Gray = 2 };

// Encodes width × height 8-bit RGBA pixels (rows top to bottom) as a PNG file that keeps the
// alpha channel. Throws std::invalid_argument when the pixel count does not match the size or
// the size is 0, and std::runtime_error when libpng fails.
std::vector<uint8_t> EncodePngRgba8(const uint8_t* rgba, size_t size, int32_t width,
                                    int32_t height);

// The engine's image wrapper: takes raw pixels and gives them compressed. Only PNG of 8-bit
// RGBA is made here.
class IImageWrapper {
 public:
  virtual ~IImageWrapper() = default;
  // False, keeping nothing, for another format or depth or a size that does not match.
  virtual bool SetRaw(const void* raw, int64_t size, int32_t width, int32_t height,
                      ERGBFormat format, int32_t bit_depth) = 0;
  // The compressed file; empty when no pixels were set. `quality` 0 is the default.
  virtual std::vector<uint8_t> GetCompressed(int32_t quality = 0) = 0;
};

// The engine's "ImageWrapper" module.
class IImageWrapperModule : public IModuleInterface {
 public:
  // A new wrapper; nullptr for a format other than PNG.
  std::shared_ptr<IImageWrapper> CreateImageWrapper(EImageFormat format) const;
};

// The "ImageWrapper" module of the module manager, loaded on first use. Any thread.
IImageWrapperModule& LoadImageWrapperModule();

}  // namespace engine
