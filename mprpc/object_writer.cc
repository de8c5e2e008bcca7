#include "mprpc/object_writer.h"

#include <cstdint>
#include <cstring>

namespace rpc::internal {
namespace {

void write_bits(msgpack::sbuffer& out, char marker, std::uint64_t bits, int bytes) {
  char buffer[9];
  buffer[0] = marker;
  for (int i = 0; i < bytes; ++i) {
    buffer[1 + i] = static_cast<char>(bits >> (8 * (bytes - 1 - i)));
  }
  out.write(buffer, static_cast<std::size_t>(bytes) + 1);
}

void write_tree(msgpack::sbuffer& out, msgpack::packer<msgpack::sbuffer>& packer,
                const msgpack::object& object) {
  switch (object.type) {
    case msgpack::type::FLOAT32: {
      const float value = static_cast<float>(object.via.f64);
      std::uint32_t bits;
      std::memcpy(&bits, &value, sizeof(bits));
      write_bits(out, static_cast<char>(0xca), bits, 4);
      return;
    }
    case msgpack::type::FLOAT64: {
      std::uint64_t bits;
      std::memcpy(&bits, &object.via.f64, sizeof(bits));
      write_bits(out, static_cast<char>(0xcb), bits, 8);
      return;
    }
    case msgpack::type::ARRAY:
      packer.pack_array(object.via.array.size);
      for (std::uint32_t i = 0; i < object.via.array.size; ++i) {
        write_tree(out, packer, object.via.array.ptr[i]);
      }
      return;
    case msgpack::type::MAP:
      packer.pack_map(object.via.map.size);
      for (std::uint32_t i = 0; i < object.via.map.size; ++i) {
        write_tree(out, packer, object.via.map.ptr[i].key);
        write_tree(out, packer, object.via.map.ptr[i].val);
      }
      return;
    default:
      packer.pack(object);  // nil, booleans, integers, str, bin and ext as msgpack writes them
  }
}

}  // namespace

void write_object(msgpack::sbuffer& out, const msgpack::object& object) {
  msgpack::packer<msgpack::sbuffer> packer(out);
  write_tree(out, packer, object);
}

}  // namespace rpc::internal
