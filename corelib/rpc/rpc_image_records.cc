#include "corelib/rpc/rpc_image_records.h"

#include "corelib/rpc/wire_key_table.h"

namespace qalt {

void RpcImageQuery::unpack(const msgpack::object& value) {
  const WireKeyTable keys(value);
  keys.read("camera_name", camera_name);
  keys.read("image_type", image_type);
  keys.read("pixels_as_float", pixels_as_float);
  keys.read("compress", compress);
}

}  // namespace qalt
