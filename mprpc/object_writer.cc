#include "mprpc/object_writer.h"

#include <cstdint>
#include <cstring>

namespace rpc::internal {
namespace {

// A type no msgpack object has; within the range of msgpack's own type codes.
constexpr auto kFloatRun = static_cast<msgpack::type::object_type>(0x0f);

void write_float_run(msgpack::sbuffer& out, msgpack::packer<msgpack::sbuffer>& packer,
                     const float* values, std::uint32_t count) {
  packer.pack_array(count);
  char block[4096];
  char* end = block;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (end + 5 > block + sizeof(block)) {
      out.write(block, static_cast<std::size_t>(end - block));
      end = block;
    }
    // Through double as a float object holds it, so a signalling NaN reads as it does there.
    const float value = static_cast<float>(static_cast<double>(values[i]));
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    end[0] = static_cast<char>(0xca);
    end[1] = static_cast<char>(bits >> 24);
    end[2] = static_cast<char>(bits >> 16);
    end[3] = static_cast<char>(bits >> 8);
    end[4] = static_cast<char>(bits);
    end += 5;
  }
  out.write(block, static_cast<std::size_t>(end - block));
}

// Big-endian bits after their marker, as msgpack writes every float.
char* put_float(char* at, const msgpack::object& object) {
  if (object.type == msgpack::type::FLOAT32) {
    const float value = static_cast<float>(object.via.f64);
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    *at++ = static_cast<char>(0xca);
    for (int shift = 24; shift >= 0; shift -= 8) {
      *at++ = static_cast<char>(bits >> shift);
    }
  } else {
    std::uint64_t bits;
    std::memcpy(&bits, &object.via.f64, sizeof(bits));
    *at++ = static_cast<char>(0xcb);
    for (int shift = 56; shift >= 0; shift -= 8) {
      *at++ = static_cast<char>(bits >> shift);
    }
  }
  return at;
}

bool is_float(const msgpack::object& object) {
  return object.type == msgpack::type::FLOAT32 || object.type == msgpack::type::FLOAT64;
}

void write_tree(msgpack::sbuffer& out, msgpack::packer<msgpack::sbuffer>& packer,
                const msgpack::object& object) {
  if (object.type == kFloatRun) {
    write_float_run(out, packer, reinterpret_cast<const float*>(object.via.bin.ptr),
                    object.via.bin.size);
    return;
  }
  switch (object.type) {
    case msgpack::type::FLOAT32:
    case msgpack::type::FLOAT64: {
      char buffer[9];
      out.write(buffer, static_cast<std::size_t>(put_float(buffer, object) - buffer));
      return;
    }
    case msgpack::type::ARRAY: {
      packer.pack_array(object.via.array.size);
      // Runs of floats (image pixels, point clouds) go out in blocks rather than one by one.
      char block[4096];
      char* end = block;
      for (std::uint32_t i = 0; i < object.via.array.size; ++i) {
        const msgpack::object& element = object.via.array.ptr[i];
        if (!is_float(element)) {
          out.write(block, static_cast<std::size_t>(end - block));
          end = block;
          write_tree(out, packer, element);
          continue;
        }
        if (end + 9 > block + sizeof(block)) {
          out.write(block, static_cast<std::size_t>(end - block));
          end = block;
        }
        end = put_float(end, element);
      }
      out.write(block, static_cast<std::size_t>(end - block));
      return;
    }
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

msgpack::object float_run_object(const float* values, std::uint32_t count) {
  msgpack::object object;
  object.type = kFloatRun;
  object.via.bin.ptr = reinterpret_cast<const char*>(values);
  object.via.bin.size = count;
  return object;
}

std::size_t written_size_bound(const msgpack::object& object) {
  if (object.type == kFloatRun) {
    return 5 + std::size_t{5} * object.via.bin.size;
  }
  // Every header and scalar at its widest: 1 marker byte and up to 8 after it.
  std::size_t size = 9;
  switch (object.type) {
    case msgpack::type::STR:
      size += object.via.str.size;
      break;
    case msgpack::type::BIN:
      size += object.via.bin.size;
      break;
    case msgpack::type::EXT:
      size += object.via.ext.size + 1;
      break;
    case msgpack::type::ARRAY:
      for (std::uint32_t i = 0; i < object.via.array.size; ++i) {
        size += written_size_bound(object.via.array.ptr[i]);
      }
      break;
    case msgpack::type::MAP:
      for (std::uint32_t i = 0; i < object.via.map.size; ++i) {
        size += written_size_bound(object.via.map.ptr[i].key) +
                written_size_bound(object.via.map.ptr[i].val);
      }
      break;
    default:
      break;
  }
  return size;
}

void write_object(msgpack::sbuffer& out, const msgpack::object& object) {
  msgpack::packer<msgpack::sbuffer> packer(out);
  write_tree(out, packer, object);
}

}  // namespace rpc::internal
