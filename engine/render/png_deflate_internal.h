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

// The libdeflate level the encoder chooses for a band of detail (not noise) by its filtered
// bytes and whether the image is a detailed one: 6 for middling detail and, outside a detailed
// image, for the most detailed; 7 for the smooth, and for the most detailed of a detailed image.
int BandLevel(const uint8_t* filtered, size_t size, bool detailed_image);

// EncodePngRgba8 with its bands' detail deflated at libdeflate's `level` (1-12) rather than at
// the level the encoder chooses for each band (kLevelByBand).
std::vector<uint8_t> EncodePngRgba8AtLevel(int32_t width, int32_t height, const FPngRowSource& rows,
                                           WorkerPool* pool, int level);

}  // namespace png_internal
}  // namespace engine
