#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/runtime/module_manager.h"

namespace engine {

class WorkerPool;

enum class EImageFormat : int8_t { Invalid = -1, PNG = 0, JPEG, GrayscaleJPEG, BMP, ICO, EXR };
enum class ERGBFormat : int8_t { Invalid = -1, RGBA = 0, BGRA = 1, Gray = 2 };

// Writes row `y` of an image as width × 4 bytes of 8-bit RGBA into `rgba`. Called from several
// threads at once, each row once or twice.
using FPngRowSource = std::function<void(int32_t y, uint8_t* rgba)>;

// Encodes width × height 8-bit RGBA pixels (rows top to bottom) as a PNG file that keeps the
// alpha channel, with each row's filter the one whose bytes take the fewest bits coded by their
// values' counts, filtered and compressed side by side on `pool` (null: this thread). A large
// image is compressed in bands: each band's deflate stream ends on a byte boundary, so the bands
// join into one stream that compresses about as a single one would. How many bands an image
// takes depends on its size and content only, so the file does not depend on the pool. Throws
// std::invalid_argument when the size is 0 or, for the pixel form, the byte count does not match.
std::vector<uint8_t> EncodePngRgba8(const uint8_t* rgba, size_t size, int32_t width, int32_t height,
                                    WorkerPool* pool = nullptr);
std::vector<uint8_t> EncodePngRgba8(int32_t width, int32_t height, const FPngRowSource& rows,
                                    WorkerPool* pool = nullptr);

// A PNG file as EncodePngRgba8 makes it, byte for byte, made by items that the caller runs in a
// loop of its own, beside work of its own: the rows' filters first, then the bands' deflate, the
// heaviest first. A WorkerPool loop hands its items out in order, and an item of the bands waits
// (spinning briefly, then asleep until the last filter wakes it) for the filters, which are all
// handed out before it: the loop's threads go from the filters to the bands without sleeping and
// being woken again. Each item runs once, on any thread, after the rows are final; none throws.
class FPngEncoding {
 public:
  // The rows are read from `rows` as the filters run. `level` is libdeflate's for the bands'
  // detail (0: each band's own, as the encoder chooses it). Throws std::invalid_argument when the
  // size is 0.
  FPngEncoding(int32_t width, int32_t height, FPngRowSource rows, int level = 0);
  ~FPngEncoding();
  FPngEncoding(const FPngEncoding&) = delete;
  FPngEncoding& operator=(const FPngEncoding&) = delete;

  // The items: the filters', then one for each band the image may have (those past its bands
  // do nothing).
  std::size_t ItemCount() const;
  void RunItem(std::size_t item);
  // Once every item has run: the file. Rethrows what a row threw; throws std::runtime_error
  // when a band failed.
  std::vector<uint8_t> Finish();

 private:
  struct FState;
  std::unique_ptr<FState> state_;
};

// The engine's image wrapper: takes raw pixels and gives them compressed. Only PNG of 8-bit
// RGBA is made here, on the render workers.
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
