#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "corelib/api/image_result.h"

namespace qalt {

// The file name of one recorded image: "img_<vehicle>_<camera>_<type>_<wall ns><ext>", the
// extension ".pfm" for float pixels, else ".png" when compressed, else ".ppm".
std::string recordingImageFileName(const std::string& vehicle_name, const ImageResult& image,
                                   uint64_t wall_time_ns);

// The bytes of a binary PPM ("P6") of B, G, R pixels rows first, written R, G, B. Throws
// std::invalid_argument when `bgr` holds fewer than 3 x width x height bytes.
std::vector<uint8_t> ppmFileBytes(const std::vector<uint8_t>& bgr, int width, int height);

// The bytes of a grey PFM ("Pf", the scale negated for little-endian floats), the rows in the
// order of `values`: the top row first, so a reader that expects the bottom row first shows
// the image upside down. Throws std::invalid_argument when `values` holds fewer than width x
// height floats.
std::vector<uint8_t> pfmFileBytes(const std::vector<float>& values, int width, int height,
                                  float scale);

// Writes the image to `path` through the platform file: a PFM of the floats, a PPM of
// uncompressed bytes or the compressed bytes as they are. True once the file holds them all;
// false, writing nothing, when the file cannot be opened. Faults of the content throw
// std::invalid_argument, a write the disk does not take std::runtime_error.
bool writeRecordingImage(const ImageResult& image, const std::string& path);

}  // namespace qalt
