#pragma once

#include <cstdint>
#include <string>

#include <msgpack.hpp>

#include "corelib/foundation/settings/image_request.h"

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

}  // namespace qalt
