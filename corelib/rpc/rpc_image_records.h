#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <msgpack.hpp>

#include "corelib/api/image_result.h"
#include "corelib/foundation/clock_types.h"
#include "corelib/foundation/settings/image_request.h"
#include "corelib/rpc/rpc_geometry_records.h"

namespace qalt {

// One image request, read from the list argument of an image call; never packed. A map
// without some of the keys asks for what a single-image call asks for: a scene image, as bytes,
// compressed. The image type is taken as any signed 32-bit value; capture decides what it means.
struct RpcImageQuery {
  std::string camera_name;
  int32_t image_type = 0;
  bool pixels_as_float = false;
  bool compress = true;

  RpcImageQuery() = default;

  void unpack(const msgpack::object& value);
  ImageQuery toCore() const {
    return ImageQuery(camera_name, static_cast<ImageType>(image_type), pixels_as_float, compress);
  }
};

// One image, packed only. The bytes go as one bin and the floats as an array, both always
// present (empty when unused); on the wire "camera_position" comes before "camera_name". Pixels
// held in `shared` go on the wire as the lists would, sent from where they lie.
struct RpcImageResult {
  std::vector<uint8_t> image_data_uint8;
  std::vector<float> image_data_float;
  std::shared_ptr<const SharedImagePixels> shared;
  std::string camera_name;
  RpcVec3f camera_position;
  RpcQuatf camera_orientation;
  TimePointNs time_stamp = 0;
  std::string message;
  bool pixels_as_float = false;
  bool compress = true;
  int32_t width = 0;
  int32_t height = 0;
  int32_t image_type = 0;

  RpcImageResult() = default;
  explicit RpcImageResult(const ImageResult& result);
  // Takes over the pixels instead of copying them.
  explicit RpcImageResult(ImageResult&& result);

  // The tree reads the pixels from this record: it must outlive the tree.
  msgpack::object pack(msgpack::zone& zone) const;
};

}  // namespace qalt
