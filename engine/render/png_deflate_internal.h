#pragma once

// The PNG encoder at a chosen libdeflate level, apart so that a benchmark can weigh the levels
// on the same bands and filters the encoder makes.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/render/image_wrapper.h"

namespace engine {
namespace png_internal {

// The level by which EncodePngRgba8AtLevel chooses each band's own, as EncodePngRgba8 does.
constexpr int kLevelByBand = 0;

// Whether a filtered row of `n` bytes whose entropy is `entropy_bits` (as FilterRow weighs it)
// is of the most detail, as textured ground is. An image whose rows are mostly such is a
// detailed image.
bool DetailedRow(uint64_t entropy_bits, size_t n);

// What the encoder knows of the whole image, once its rows are filtered, when it chooses a
// band's level.
struct FImageDetail {
  // Over half its rows are of the most detail (DetailedRow).
  bool detailed = false;
  // Its rows' entropy, summed, against what the filters of the least sum of magnitudes would
  // have left (FRowWeight): a hundredth less or more.
  bool filters_gain = false;
};
FImageDetail ImageDetailOf(size_t rows, size_t detailed_rows, uint64_t entropy_bits,
                           uint64_t least_magnitude_bits);

// What the encoder finds of an image, its rows read and filtered again on this thread: for the
// benchmarks and tests that weigh its bands.
FImageDetail ImageDetailOfRows(int32_t width, int32_t height, const FPngRowSource& rows);

// The libdeflate level the encoder chooses for a band of detail (not noise) by its filtered
// bytes and what it knows of the image: 6 for middling detail, or 5 for the middle of it where
// the image's filters gain; 6 outside a detailed image for the most detailed too, and for the
// detail between where the filters gain; 7 for the smooth and the rest.
int BandLevel(const uint8_t* filtered, size_t size, FImageDetail image);
// The same by the band's entropy (as EntropyBits gives it).
int BandLevelOfBits(uint64_t entropy_bits, size_t size, FImageDetail image);

// EncodePngRgba8 with its bands' detail deflated at libdeflate's `level` (1-12) rather than at
// the level the encoder chooses for each band (kLevelByBand).
std::vector<uint8_t> EncodePngRgba8AtLevel(int32_t width, int32_t height, const FPngRowSource& rows,
                                           WorkerPool* pool, int level);

}  // namespace png_internal
}  // namespace engine
