#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "corelib/foundation/clock_types.h"
#include "corelib/foundation/settings/image_request.h"
#include "corelib/foundation/value_types.h"

namespace qalt {

// One camera image answering one ImageQuery. Exactly one of the two pixel lists is filled: the
// bytes (PNG file, or B, G, R per pixel) for an 8-bit image, one float per pixel otherwise.
// The camera pose is NED, taken when the frame was drawn.
struct ImageResult {
  std::vector<uint8_t> image_data_uint8;
  std::vector<float> image_data_float;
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
