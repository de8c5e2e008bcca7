/*
 * Reads image requests from msgpack maps and packs image results for the reply. A result record is
 * built from the core result by copying or by moving, then packed with its pixels taken either
 * from the shared block or from the record's own lists.
 */
#include "corelib/rpc/rpc_image_records.h"

#include <utility>

#include "corelib/rpc/wire_key_table.h"
#include "corelib/rpc/wire_object_builder.h"

namespace qalt {

void RpcImageQuery::unpack(const msgpack::object& value) {
  const WireKeyTable keys(value);
  keys.read("camera_name", camera_name);
  keys.read("image_type", image_type);
  keys.read("pixels_as_float", pixels_as_float);
  keys.read("compress", compress);
}

// Copies both pixel lists in full, but for shared pixels only takes another reference to the same
// block.
RpcImageResult::RpcImageResult(const ImageResult& result)
    : image_data_uint8(result.image_data_uint8),
      image_data_float(result.image_data_float),
      shared(result.shared),
      camera_name(result.camera_name),
      camera_position(result.camera_position),
      camera_orientation(result.camera_orientation),
      time_stamp(result.time_stamp),
      message(result.message),
      pixels_as_float(result.pixels_as_float),
      compress(result.compress),
      width(result.width),
      height(result.height),
      image_type(static_cast<int32_t>(result.image_type)) {}

// Moves the lists, the shared reference and the strings, so the source must not be relied on for
// them afterwards; the remaining fields are plain copies.
RpcImageResult::RpcImageResult(ImageResult&& result)
    : image_data_uint8(std::move(result.image_data_uint8)),
      image_data_float(std::move(result.image_data_float)),
      shared(std::move(result.shared)),
      camera_name(std::move(result.camera_name)),
      camera_position(result.camera_position),
      camera_orientation(result.camera_orientation),
      time_stamp(result.time_stamp),
      message(std::move(result.message)),
      pixels_as_float(result.pixels_as_float),
      compress(result.compress),
      width(result.width),
      height(result.height),
      image_type(static_cast<int32_t>(result.image_type)) {}

msgpack::object RpcImageResult::pack(msgpack::zone& zone) const {
  // Twelve entries whichever branch runs: two for the pixels, then ten in the chain below. A field
  // added to one branch only would break the count.
  WireMapBuilder map(zone, 12);
  // A shared block takes precedence: when it is set, the record's own lists are not looked at,
  // even if they hold data. The record's reference keeps the block alive while the tree points
  // into it.
  if (shared != nullptr) {
    map.add("image_data_uint8", WireBytesView{shared->bytes})
        .add("image_data_float", WireSharedFloats{*shared});
  } else {
    map.add("image_data_uint8", WireBytesView{image_data_uint8})
        .add("image_data_float", WireFloatRun{image_data_float});
  }
  return map.add("camera_position", camera_position)
      .add("camera_name", camera_name)
      .add("camera_orientation", camera_orientation)
      .add("time_stamp", time_stamp)
      .add("message", message)
      .add("pixels_as_float", pixels_as_float)
      .add("compress", compress)
      .add("width", width)
      .add("height", height)
      .add("image_type", image_type)
      .build();
}

}  // namespace qalt
