// Building and writing image replies as a handler does: the core result converted to its wire
// record, packed into the call's zone and written as the response message.
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>
#include <msgpack.hpp>

#include "corelib/api/image_result.h"
#include "corelib/rpc/record_list_conversions.h"
#include "corelib/rpc/rpc_image_records.h"
#include "corelib/rpc/wire_object_builder.h"
#include "mprpc/protocol.h"

namespace {

void replyWithImages(benchmark::State& state, const qalt::ImageResult& image) {
  const std::vector<qalt::ImageResult> results{image};
  msgpack::sbuffer message;
  for (auto _ : state) {
    message.clear();
    const msgpack::object_handle reply =
        qalt::buildWireReply(qalt::toRpcList<qalt::RpcImageResult>(results));
    rpc::internal::pack_response(message, 1, msgpack::object(), reply.get());
    benchmark::DoNotOptimize(message.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(message.size()));
}

// A 256x144 float image (depth, say): one float 32 object and five wire bytes per pixel.
void BM_ImageReplyFloats256x144(benchmark::State& state) {
  qalt::ImageResult image;
  image.image_data_float.assign(256 * 144, 12.5f);
  image.pixels_as_float = true;
  image.width = 256;
  image.height = 144;
  replyWithImages(state, image);
}
BENCHMARK(BM_ImageReplyFloats256x144)->Unit(benchmark::kMicrosecond);

// A compressed image of 1 MB: one bin value.
void BM_ImageReplyPng1MB(benchmark::State& state) {
  qalt::ImageResult image;
  image.image_data_uint8.resize(std::size_t{1} << 20);
  for (std::size_t i = 0; i < image.image_data_uint8.size(); ++i) {
    image.image_data_uint8[i] = static_cast<std::uint8_t>(i * 31);
  }
  image.width = 1024;
  image.height = 768;
  replyWithImages(state, image);
}
BENCHMARK(BM_ImageReplyPng1MB)->Unit(benchmark::kMicrosecond);

}  // namespace
