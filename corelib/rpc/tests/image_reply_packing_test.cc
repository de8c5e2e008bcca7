// An image reply packs its floats as one run of bytes; on the wire it must stay what a tree of
// one float object per pixel wrote.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <msgpack.hpp>

#include "corelib/rpc/rpc_image_records.h"
#include "corelib/rpc/wire_object_builder.h"
#include "mprpc/object_writer.h"
#include "mprpc/protocol.h"

namespace qalt {
namespace {

// The record as a map of element objects, every float its own node.
msgpack::object packAsObjectTree(const RpcImageResult& r, msgpack::zone& zone) {
  return WireMapBuilder(zone, 12)
      .add("image_data_uint8", r.image_data_uint8)
      .add("image_data_float", r.image_data_float)
      .add("camera_position", r.camera_position)
      .add("camera_name", r.camera_name)
      .add("camera_orientation", r.camera_orientation)
      .add("time_stamp", r.time_stamp)
      .add("message", r.message)
      .add("pixels_as_float", r.pixels_as_float)
      .add("compress", r.compress)
      .add("width", r.width)
      .add("height", r.height)
      .add("image_type", r.image_type)
      .build();
}

std::string responseBytes(const msgpack::object& result) {
  msgpack::sbuffer out;
  rpc::internal::pack_response(out, 9, msgpack::object(), result);
  return std::string(out.data(), out.size());
}

// The same reply gathered from its own bytes and the runs it sends from where they lie.
std::string gatheredBytes(const msgpack::object& result, bool* refers = nullptr) {
  rpc::internal::gathered_reply out(16 + rpc::internal::own_size_bound(result));
  rpc::internal::pack_response(out, 9, msgpack::object(), result);
  std::vector<asio::const_buffer> views;
  out.add_views(views);
  std::string bytes;
  for (const asio::const_buffer& view : views) {
    bytes.append(static_cast<const char*>(view.data()), view.size());
  }
  EXPECT_EQ(bytes.size(), out.size());
  if (refers != nullptr) {
    *refers = out.refers();
  }
  return bytes;
}

// The record with its pixels moved into shared ones, as a capture that shares them answers.
RpcImageResult sharedOf(RpcImageResult image) {
  auto pixels = std::make_shared<SharedImagePixels>();
  pixels->bytes = std::move(image.image_data_uint8);
  pixels->floats = std::move(image.image_data_float);
  image.image_data_uint8.clear();
  image.image_data_float.clear();
  image.shared = std::move(pixels);
  return image;
}

float floatWithBits(uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof(value));
  return value;
}

std::vector<float> rampOf(std::size_t count) {
  std::vector<float> values(count);
  for (std::size_t i = 0; i < count; ++i) {
    values[i] = static_cast<float>(i) * 0.37f - 100.0f;
  }
  return values;
}

std::vector<uint8_t> bytesOf(std::size_t count) {
  std::vector<uint8_t> bytes(count);
  for (std::size_t i = 0; i < count; ++i) {
    bytes[i] = static_cast<uint8_t>(i * 31 + 7);
  }
  return bytes;
}

RpcImageResult imageOf(std::vector<uint8_t> bytes, std::vector<float> floats, int32_t width,
                       int32_t height) {
  RpcImageResult r;
  r.image_data_uint8 = std::move(bytes);
  r.image_data_float = std::move(floats);
  r.pixels_as_float = !r.image_data_float.empty();
  r.compress = !r.image_data_uint8.empty();
  r.width = width;
  r.height = height;
  r.image_type = r.pixels_as_float ? 1 : 0;
  r.camera_name = "front_center";
  r.camera_position.x_val = 1.5f;
  r.camera_orientation.w_val = 1.0f;
  r.time_stamp = 1234567890123ULL;
  return r;
}

TEST(ImageReplyPacking, WritesTheSameBytesAsOneObjectPerFloat) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  RpcImageResult failed;
  failed.message = "no camera named \"x\"";
  const struct {
    const char* name;
    RpcImageResult image;
  } cases[] = {
      {"empty", RpcImageResult()},
      {"an error message only", failed},
      {"bytes only", imageOf(bytesOf(256 * 144 * 3), {}, 256, 144)},
      {"one float", imageOf({}, {2.0f}, 1, 1)},
      {"fifteen floats (the last short array header)", imageOf({}, rampOf(15), 5, 3)},
      {"sixteen floats", imageOf({}, rampOf(16), 4, 4)},
      {"65,535 floats (the last 16-bit header)", imageOf({}, rampOf(65535), 65535, 1)},
      {"65,536 floats", imageOf({}, rampOf(65536), 256, 256)},
      {"a default depth image", imageOf({}, rampOf(256 * 144), 256, 144)},
      {"bytes and floats", imageOf(bytesOf(17), rampOf(33), 11, 3)},
      {"odd sizes", imageOf(bytesOf(7 * 3 * 3), rampOf(7 * 3), 7, 3)},
      {"NaN, infinities, zeros and the smallest floats",
       imageOf({},
               {nan, -nan, inf, -inf, 0.0f, -0.0f, std::numeric_limits<float>::denorm_min(),
                std::numeric_limits<float>::max(), std::numeric_limits<float>::lowest(),
                floatWithBits(0x7fc12345), floatWithBits(0x7f800001), floatWithBits(0xff812345),
                1.0f, 100.0f},
               7, 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    msgpack::zone tree_zone;
    msgpack::zone packed_zone;
    const std::string expected = responseBytes(packAsObjectTree(c.image, tree_zone));
    const msgpack::object packed = c.image.pack(packed_zone);
    const std::string actual = responseBytes(packed);
    ASSERT_EQ(actual.size(), expected.size());
    EXPECT_TRUE(actual == expected);
    // The reply's buffer is sized from the packed tree before it is written.
    EXPECT_GE(rpc::internal::written_size_bound(packed) + 16, actual.size());
    // Gathered as the server sends it, and from shared pixels (encoded once, then reused).
    EXPECT_TRUE(gatheredBytes(packed) == expected);
    const RpcImageResult shared = sharedOf(c.image);
    msgpack::zone shared_zone;
    const msgpack::object shared_tree = shared.pack(shared_zone);
    EXPECT_TRUE(gatheredBytes(shared_tree) == expected);
    EXPECT_TRUE(gatheredBytes(shared.pack(shared_zone)) == expected);
    EXPECT_TRUE(responseBytes(shared_tree) == expected);
    // Encoded beforehand in chunks that run out of order, as a capture spreads it over its
    // workers; a later encoding leaves it as it is.
    const RpcImageResult early = sharedOf(c.image);
    const WireParallelFor backwards = [](size_t count, size_t,
                                         const std::function<void(size_t, size_t)>& body) {
      constexpr size_t kChunk = 7;
      for (size_t end = count; end > 0;) {
        const size_t begin = end > kChunk ? end - kChunk : 0;
        body(begin, end);
        end = begin;
      }
    };
    encodeSharedFloats(*early.shared, backwards);
    encodeSharedFloats(*early.shared, nullptr);
    msgpack::zone early_zone;
    EXPECT_TRUE(gatheredBytes(early.pack(early_zone)) == expected);
    // Made in pieces out of order beside a capture's other work, then given to the pixels.
    const RpcImageResult pieces = sharedOf(c.image);
    {
      SharedFloatsWireForm form(*pieces.shared);
      for (size_t end = pieces.shared->floats.size(); end > 0;) {
        const size_t begin = end > 5 ? end - 5 : 0;
        form.encode(begin, end);
        end = begin;
      }
      form.publish();
    }
    msgpack::zone pieces_zone;
    EXPECT_TRUE(gatheredBytes(pieces.pack(pieces_zone)) == expected);
  }
}

// A shared image's long runs are sent from where they lie; the reply copies only the rest.
TEST(ImageReplyPacking, SharedPixelsAreReferredNotCopied) {
  const RpcImageResult shared = sharedOf(imageOf(bytesOf(20000), rampOf(256 * 144), 256, 144));
  msgpack::zone zone;
  const msgpack::object tree = shared.pack(zone);
  bool refers = false;
  const std::string bytes = gatheredBytes(tree, &refers);
  EXPECT_TRUE(refers);
  EXPECT_LT(rpc::internal::own_size_bound(tree), 1024U);
  EXPECT_GT(bytes.size(), 20000U + 5U * 256U * 144U);
}

// Several images in one reply, as "simGetImages" answers: the list of maps around the runs.
TEST(ImageReplyPacking, AListOfImagesWritesTheSameBytes) {
  const std::vector<RpcImageResult> images{imageOf(bytesOf(901), {}, 30, 10),
                                           imageOf({}, rampOf(256 * 144), 256, 144),
                                           RpcImageResult(), imageOf(bytesOf(3), {-1.0f}, 1, 1)};
  msgpack::zone tree_zone;
  msgpack::object tree = internal::makeWireArray(images.size(), tree_zone);
  for (std::size_t i = 0; i < images.size(); ++i) {
    tree.via.array.ptr[i] = packAsObjectTree(images[i], tree_zone);
  }
  const msgpack::object_handle reply = buildWireReply(images);
  EXPECT_TRUE(responseBytes(reply.get()) == responseBytes(tree));

  // And a client reads the pixels back as they were sent.
  const std::string bytes = responseBytes(reply.get());
  const msgpack::object_handle read = msgpack::unpack(bytes.data(), bytes.size());
  const msgpack::object& second = read.get().via.array.ptr[3].via.array.ptr[1];
  std::vector<float> floats;
  for (uint32_t i = 0; i < second.via.map.size; ++i) {
    if (second.via.map.ptr[i].key.as<std::string>() == "image_data_float") {
      floats = second.via.map.ptr[i].val.as<std::vector<float>>();
    }
  }
  EXPECT_EQ(floats, images[1].image_data_float);
}

// The wire form of a large image's floats goes into the block an earlier image of its size
// left, and is written over in full: each image's reply holds its own floats, never the bytes
// an image before it left, whether the new image's floats are encoded on workers or by the
// reply. An image of another size gets a block of its own.
TEST(ImageReplyPacking, AKeptBlockOfFloatsHoldsOnlyTheNewImage) {
  // 1.3 MB of wire form, large enough to be kept.
  constexpr int32_t kWidth = 512, kHeight = 512;
  auto runOf = [](const RpcImageResult& shared, std::string& bytes) {
    msgpack::zone zone;
    rpc::internal::gathered_reply out(16 + rpc::internal::own_size_bound(shared.pack(zone)));
    rpc::internal::pack_response(out, 9, msgpack::object(), shared.pack(zone));
    std::vector<asio::const_buffer> views;
    out.add_views(views);
    const asio::const_buffer* run = &views.front();
    bytes.clear();
    for (const asio::const_buffer& view : views) {
      bytes.append(static_cast<const char*>(view.data()), view.size());
      if (view.size() > run->size()) {
        run = &view;
      }
    }
    return run->data();
  };
  const WireParallelFor inChunks = [](size_t count, size_t grain,
                                      const std::function<void(size_t, size_t)>& body) {
    for (size_t begin = 0; begin < count; begin += grain)
      body(begin, std::min(count, begin + grain));
  };
  std::string bytes;
  const void* first = nullptr;
  {
    const RpcImageResult early = sharedOf(imageOf({}, rampOf(kWidth * kHeight), kWidth, kHeight));
    first = runOf(early, bytes);
  }
  for (bool on_workers : {true, false}) {
    SCOPED_TRACE(on_workers ? "encoded on workers" : "encoded by the reply");
    std::vector<float> other = rampOf(kWidth * kHeight);
    for (float& value : other) {
      value = -value * 3.0f + (on_workers ? 1.0f : 2.0f);
    }
    const RpcImageResult image = imageOf({}, other, kWidth, kHeight);
    msgpack::zone tree_zone;
    const std::string expected = responseBytes(packAsObjectTree(image, tree_zone));
    const RpcImageResult later = sharedOf(image);
    if (on_workers) {
      encodeSharedFloats(*later.shared, inChunks);
    }
    const void* run = runOf(later, bytes);
    EXPECT_EQ(run, first) << "the block the image before left";
    EXPECT_TRUE(bytes == expected);
    // Meanwhile an image of another size.
    const RpcImageResult wider =
        sharedOf(imageOf({}, rampOf(2 * kWidth * kHeight), 2 * kWidth, kHeight));
    std::string wider_bytes;
    EXPECT_NE(runOf(wider, wider_bytes), first);
  }
}

}  // namespace
}  // namespace qalt
