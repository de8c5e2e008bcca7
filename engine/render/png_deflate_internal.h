#pragma once

// The PNG encoder at a chosen libdeflate level, apart so that a benchmark can weigh the levels
// on the same bands and filters the encoder makes.

#include <cstdint>
#include <vector>

#include "engine/render/image_wrapper.h"

namespace engine {
namespace png_internal {

// EncodePngRgba8 with its bands' detail deflated at libdeflate's `level` (1-12) rather than the
// encoder's own.
std::vector<uint8_t> EncodePngRgba8AtLevel(int32_t width, int32_t height, const FPngRowSource& rows,
                                           WorkerPool* pool, int level,
                                           const FPngBesideWork& beside = {});

}  // namespace png_internal
}  // namespace engine
