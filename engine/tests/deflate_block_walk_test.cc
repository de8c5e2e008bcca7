#include "engine/render/deflate_block_walk.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace engine {
namespace {

using png_internal::FDeflateBlocks;
using png_internal::WalkDeflateBlocks;

// Bytes of a kind: noise (stored blocks), a smooth gradient and filtered-image-like runs
// (dynamic codes with long matches), one value (a few long matches) and short text (fixed
// codes).
std::vector<uint8_t> BytesOf(const std::string& kind, size_t n) {
  std::mt19937 random(static_cast<uint32_t>(n) + 3);
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) {
    if (kind == "noise")
      bytes[i] = static_cast<uint8_t>(random());
    else if (kind == "gradient")
      bytes[i] = static_cast<uint8_t>(i / 97 + (i % 4) * 60);
    else if (kind == "filtered rows")
      bytes[i] = i % 1025 == 0 ? 4 : static_cast<uint8_t>(random() % 5 == 0 ? random() % 7 : 0);
    else if (kind == "one value")
      bytes[i] = 200;
    else
      bytes[i] = static_cast<uint8_t>("the band's stream "[i % 18]);
  }
  return bytes;
}

// The stream and 8 bytes of slack after it, which the walk may read.
struct Stream {
  std::vector<uint8_t> bytes;
  size_t size = 0;
  // The slack alone left after the stream, so that a sanitizer sees a read past it.
  void Fit() { bytes = std::vector<uint8_t>(bytes.begin(), bytes.begin() + size + 8); }
};

Stream Libdeflate(const std::vector<uint8_t>& data, int level) {
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(level);
  Stream out;
  out.bytes.resize(libdeflate_deflate_compress_bound(compressor, data.size()) + 8);
  out.size = libdeflate_deflate_compress(compressor, data.data(), data.size(), out.bytes.data(),
                                         out.bytes.size() - 8);
  libdeflate_free_compressor(compressor);
  out.Fit();
  return out;
}

// zlib's raw stream, flushed in full every `flush` bytes (empty stored blocks between), with
// its fixed codes when asked.
Stream Zlib(const std::vector<uint8_t>& data, int strategy, size_t flush) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, strategy);
  Stream out;
  out.bytes.resize(deflateBound(&z, static_cast<uLong>(data.size())) +
                   64 * (1 + data.size() / flush));
  z.next_out = out.bytes.data();
  z.avail_out = static_cast<uInt>(out.bytes.size() - 8);
  for (size_t at = 0;; at += flush) {
    const size_t end = std::min(data.size(), at + flush);
    z.next_in = const_cast<Bytef*>(data.data() + at);
    z.avail_in = static_cast<uInt>(end - at);
    const bool last = end == data.size();
    deflate(&z, last ? Z_FINISH : Z_FULL_FLUSH);
    if (last)
      break;
  }
  out.size = out.bytes.size() - 8 - z.avail_out;
  deflateEnd(&z);
  out.Fit();
  return out;
}

// Where zlib's inflate finds the final block's start and the stream's end, and what it makes.
FDeflateBlocks Inflated(const Stream& stream, size_t data_size) {
  std::vector<uint8_t> out(data_size + 1);
  z_stream z{};
  inflateInit2(&z, -MAX_WBITS);
  z.next_in = const_cast<Bytef*>(stream.bytes.data());
  z.avail_in = static_cast<uInt>(stream.size);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  FDeflateBlocks blocks;
  int status = Z_OK;
  while (status == Z_OK) {
    status = inflate(&z, Z_BLOCK);
    if (status == Z_OK && (z.data_type & 128) != 0) {
      const uint64_t at =
          uint64_t{stream.size - z.avail_in} * 8 - static_cast<unsigned>(z.data_type & 7);
      ((z.data_type & 64) != 0 ? blocks.end : blocks.final_start) = at;
    }
  }
  EXPECT_EQ(status, Z_STREAM_END);
  blocks.inflated = out.size() - z.avail_out;
  inflateEnd(&z);
  return blocks;
}

// The walk finds the final block and the end where inflating the stream does, and counts the
// bytes it makes, for streams of every block type (stored, fixed and dynamic codes, several
// blocks and the empty stored blocks of a flush) from libdeflate at its levels and from zlib.
TEST(DeflateBlockWalk, FindsTheBlocksInflatingFinds) {
  for (const std::string kind : {"noise", "gradient", "filtered rows", "one value", "text"}) {
    for (size_t n : {size_t{0}, size_t{1}, size_t{100}, size_t{70000}, size_t{400000}}) {
      const std::vector<uint8_t> data = BytesOf(kind, n);
      std::vector<std::pair<std::string, Stream>> streams;
      for (int level : {0, 1, 6, 7, 12})
        streams.emplace_back("libdeflate level " + std::to_string(level), Libdeflate(data, level));
      streams.emplace_back("zlib", Zlib(data, Z_DEFAULT_STRATEGY, n + 1));
      streams.emplace_back("zlib, fixed codes", Zlib(data, Z_FIXED, n + 1));
      streams.emplace_back("zlib, flushed", Zlib(data, Z_DEFAULT_STRATEGY, 30000));
      for (const auto& [how, stream] : streams) {
        SCOPED_TRACE(kind + ", " + std::to_string(n) + " bytes, " + how);
        ASSERT_GT(stream.size, 0U);
        const FDeflateBlocks expected = Inflated(stream, n);
        FDeflateBlocks walked;
        std::string error;
        ASSERT_TRUE(WalkDeflateBlocks(stream.bytes.data(), stream.size, &walked, error)) << error;
        EXPECT_EQ(walked.final_start, expected.final_start);
        EXPECT_EQ(walked.end, expected.end);
        EXPECT_EQ(walked.inflated, n);
        EXPECT_EQ(expected.inflated, n);
      }
    }
  }
}

// A stream cut short, one with bytes after its end and one of a reserved block type are
// errors that say so; so is a stream whose bytes were changed, unless it is still valid.
TEST(DeflateBlockWalk, AStreamNotWholeIsAnError) {
  const std::vector<uint8_t> data = BytesOf("filtered rows", 20000);
  const Stream whole = Libdeflate(data, 7);
  for (size_t cut = 0; cut < whole.size; cut += 1 + cut / 8) {
    SCOPED_TRACE("cut to " + std::to_string(cut) + " bytes");
    FDeflateBlocks blocks;
    std::string error;
    EXPECT_FALSE(WalkDeflateBlocks(whole.bytes.data(), cut, &blocks, error));
    EXPECT_FALSE(error.empty());
  }
  Stream longer = whole;
  longer.bytes.insert(longer.bytes.begin() + static_cast<std::ptrdiff_t>(whole.size), 0);
  ++longer.size;
  FDeflateBlocks blocks;
  std::string error;
  EXPECT_FALSE(WalkDeflateBlocks(longer.bytes.data(), longer.size, &blocks, error));
  EXPECT_EQ(error, "bytes after the stream's final block");

  const std::vector<uint8_t> reserved = {0x07, 0, 0, 0, 0, 0, 0, 0, 0};
  error.clear();
  EXPECT_FALSE(WalkDeflateBlocks(reserved.data(), 1, &blocks, error));
  EXPECT_EQ(error, "a block of the reserved type");

  // Changed bytes: the walk takes what inflating takes, and counts the bytes it makes.
  std::mt19937 random(5);
  libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
  int taken = 0;
  for (int trial = 0; trial < 400; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    Stream changed = whole;
    changed.bytes[random() % whole.size] ^= static_cast<uint8_t>(1 + random() % 255);
    std::vector<uint8_t> out(data.size() * 2);
    size_t in_bytes = 0, out_bytes = 0;
    const bool valid = libdeflate_deflate_decompress_ex(
                           decompressor, changed.bytes.data(), changed.size, out.data(), out.size(),
                           &in_bytes, &out_bytes) == LIBDEFLATE_SUCCESS &&
                       in_bytes == changed.size;
    error.clear();
    blocks = FDeflateBlocks();
    EXPECT_EQ(WalkDeflateBlocks(changed.bytes.data(), changed.size, &blocks, error), valid)
        << error;
    EXPECT_EQ(error.empty(), valid);
    if (valid) {
      EXPECT_EQ(blocks.inflated, out_bytes);
      ++taken;
    }
  }
  libdeflate_free_decompressor(decompressor);
  // Some changes leave a valid stream (a literal's code for another's), so both ways are met.
  EXPECT_GT(taken, 0);
  EXPECT_LT(taken, 400);
}

}  // namespace
}  // namespace engine
