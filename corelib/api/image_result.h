#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "corelib/foundation/clock_types.h"
#include "corelib/foundation/settings/image_request.h"
#include "corelib/foundation/value_types.h"

namespace qalt {

// The pixels of one drawn image, shared by every call that reads it and never changed once made.
struct SharedImagePixels {
  std::vector<uint8_t> bytes;
  std::vector<float> floats;
  // A form of the pixels a transport makes on first need and then shares between its calls
  // (the floats as they go on the wire, say): made once under the flag, read-only after it.
  mutable std::once_flag encoded_once;
  mutable std::shared_ptr<const void> encoded;
};

// One camera image answering one ImageQuery. Exactly one of the two pixel lists is filled: the
// bytes (PNG file, or B, G, R per pixel) for an 8-bit image, one float per pixel otherwise;
// or, for a caller that asked for shared pixels, both lists are empty and `shared` holds them.
// The camera pose is NED, taken when the frame was drawn.
struct ImageResult {
  std::vector<uint8_t> image_data_uint8;
  std::vector<float> image_data_float;
  std::shared_ptr<const SharedImagePixels> shared;
  std::string camera_name;
  Vec3f camera_position = Vec3f::Zero();
  Quatf camera_orientation = Quatf::Identity();
  TimePointNs time_stamp = 0;  // global clock at read-back
  std::string message;         // empty unless the capture failed
  bool pixels_as_float = false;
  bool compress = true;
  int32_t width = 0;  // pixels as read back; 0 when nothing was read
  int32_t height = 0;
  ImageType image_type = ImageType::Scene;
};

}  // namespace qalt
