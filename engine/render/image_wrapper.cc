#include "engine/render/image_wrapper.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <string>
#include <thread>

#include "engine/core/loop_item_wait.h"
#include "engine/core/worker_pool.h"
#include "engine/render/deflate_block_walk.h"
#include "engine/render/png_deflate_internal.h"
#include "engine/render/png_filter_internal.h"
#include "engine/render/render_worker_pool.h"
#include "engine/render/scratch_blocks.h"

namespace engine {
namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr size_t kBytesPerPixel = 4;
// A byte's values.
constexpr size_t kValues = 256;
// libdeflate's levels. A band of middling detail (its filtered bytes' entropy from 0.3 to 1.4
// bits a byte: walls, facades, trees against the sky) is deflated at level 6 in about half the
// time of level 7 for some 4 % more bytes, which the rows' filters, chosen by their entropy,
// more than make up; a smooth band (the sky's gradient, up to 40 % larger at level 6) at level
// 7. A band of the most detail (textured ground, 1.6 bits a byte and more, which those filters
// leave as it was) takes level 6 too, for some 3.5 % more bytes, where under half the image's
// rows are of such detail: the rest of the image then leaves room for them. Where most are (a
// frame of ground alone), level 6 would leave the file 2.7-3.3 % larger than zlib's default
// makes it, so its bands stay at 7.
constexpr int kDeflateLevel = 7;
constexpr int kMiddlingLevel = 6;
// Tenths of a bit a byte: middling detail, and the most detail from where it takes level 6
// outside a detailed image.
constexpr uint64_t kMiddlingFrom = 3, kMiddlingTo = 14, kDetailedFrom = 16;
// Where the rows' filters, chosen by their entropy, leave an image's rows at least this many
// hundredths fewer bits than the least sum of magnitudes would (a street's frame 2 %, a
// facade's, which libdeflate alone makes some 4 % smaller than zlib's default, under 0.5 %),
// the middle of the middling detail (0.5 to 1.2 bits a byte) is deflated at level 5, in some
// 0.7 of level 6's time for 2-4 % more bytes, and the detail between the middling and the most
// (1.4 to 1.6 bits a byte: the ground below the player start's level view) at level 6 outside
// a detailed image. Below the middle (the sky's gradient, 20-30 % larger at level 5) and above
// it (where a frame of trees has its 3.5 % at level 6) the middling detail stays at 6.
constexpr uint64_t kFiltersGainPercent = 1;
constexpr int kCheapLevel = 5;
constexpr uint64_t kCheapFrom = 5, kCheapTo = 12;
// A band restarts the stream's code tables and ends on a byte boundary, and libdeflate starts
// it without the window of the band before it. A band holds at least this many filtered
// bytes, so that a detailed 256 × 144 image (a camera's textured view) is many bands...
constexpr size_t kBandBytes = 16 * 1024;
// ... and at least this much of the filters' sum of magnitudes, which grows with what the band
// compresses to: an image of flat colours, which compresses to little, gets few bands, so that
// their restarts stay a small part of the file...
constexpr uint64_t kBandMagnitude = 8192;
// ... and a large image no more than this many, a few for every core of a large machine, so
// that its bands stay long enough to lose little to their restarts. The file depends on the
// image alone, never on the cores there are.
constexpr size_t kMaxBands = 64;
// A band whose filtered bytes weigh more than this on average (their distance from 0) holds
// noise: a camera frame's bands weigh under 3, a band of random bytes 10 and more.
constexpr uint64_t kNoiseMagnitude = 3;
// A row's cost to deflate, by which the bands are cut: its bytes, and its changes of byte
// (each weighing as this many bytes), where libdeflate's search for matches goes on rather
// than running down a long run of one byte. On a street's 256 x 144 frame in bands of 16 rows,
// a band of textured road took 2.2 x one of sky, its filters' sum of magnitudes 0.4 a byte
// against 0.06 and its changes 4.8 x as many; cut by this cost, its bands took 0.60-0.91 ms
// rather than 0.41-1.10.
constexpr uint64_t kChangeBytes = 4;
// Bands are cut by their cost only where they are this few: there the slowest sets the file's
// time. A large image's many bands are cut by bytes, into unequal costs that the heaviest-first
// order packs onto the cores more tightly than bands of one cost (a 1080p frame's 64 bands cut
// by cost took 22.7-25.9 ms against 22.2-22.7 cut by bytes). The number of bands depends on the
// image alone, and so does the cut.
constexpr size_t kMostBandsCutByCost = 16;
// Deflate's window: zlib starts a band from the filtered bytes this far back.
constexpr size_t kWindowBytes = 32768;
// Rows a filtering task takes at most (it reads the row above its first again: at 1080p, with
// two rows a task, the rows' reads took half as long again)...
constexpr size_t kFilterTaskBytes = 64 * 1024;
// ... and fewer where the image would have fewer tasks than this: a small image's filters take
// the threads a draw's last items leave as they come free, a few rows each.
constexpr size_t kFilterTasks = 32;

void PutBigEndian(uint32_t value, uint8_t* out) {
  out[0] = static_cast<uint8_t>(value >> 24);
  out[1] = static_cast<uint8_t>(value >> 16);
  out[2] = static_cast<uint8_t>(value >> 8);
  out[3] = static_cast<uint8_t>(value);
}

void AppendBigEndian(std::vector<uint8_t>& out, uint32_t value) {
  const size_t at = out.size();
  out.resize(at + 4);
  PutBigEndian(value, &out[at]);
}

void AppendChunk(std::vector<uint8_t>& file, const char* type, const uint8_t* data, size_t size) {
  const size_t at = file.size();
  file.resize(at + 12 + size);
  PutBigEndian(static_cast<uint32_t>(size), &file[at]);
  std::memcpy(&file[at + 4], type, 4);
  if (size > 0)
    std::memcpy(&file[at + 8], data, size);
  PutBigEndian(static_cast<uint32_t>(crc32(0, &file[at + 4], static_cast<uInt>(4 + size))),
               &file[at + 8 + size]);
}

// One band of the filtered bytes and its part of the image data: an IDAT chunk of them
// compressed.
struct Band {
  size_t begin = 0, end = 0;
  // Length, type, data and (once the stream's check value is known, for the last band) the CRC.
  std::vector<uint8_t> chunk;
  uint32_t crc = 0;
  uint32_t adler = 1;
  std::string error;
};

struct FreeCompressor {
  void operator()(libdeflate_compressor* compressor) const {
    libdeflate_free_compressor(compressor);
  }
};

// This thread's compressor at `level`: it holds tables of a megabyte or so, made once.
libdeflate_compressor* ThreadCompressor(int level) {
  constexpr int kLevels = 13;
  thread_local std::unique_ptr<libdeflate_compressor, FreeCompressor> compressors[kLevels];
  if (level < 0 || level >= kLevels)
    return nullptr;
  auto& compressor = compressors[level];
  if (compressor == nullptr)
    compressor.reset(libdeflate_alloc_compressor(level));
  return compressor.get();
}

// Makes the raw deflate stream `stream[0, size)`, whose last block is marked final, one that
// goes on: the final mark is cleared and an empty stored block ends it on a byte boundary, as
// a flush of a stream that goes on would (the next band's stream starts there). The stream's
// codes are walked to find where its blocks start, without inflating it, and must make
// `data_size` bytes; the buffer holds 8 bytes more past `size`. Returns the new length (within
// size + 5 bytes), or 0 with `error` saying why.
size_t EndWithoutFinalBlock(uint8_t* stream, size_t size, size_t data_size, std::string& error) {
  png_internal::FDeflateBlocks blocks;
  if (!png_internal::WalkDeflateBlocks(stream, size, &blocks, error) ||
      blocks.inflated != data_size) {
    error = "a band's deflate stream does not make its bytes" +
            (error.empty() ? std::string() : " (" + error + ")");
    return 0;
  }
  const uint64_t block_start = blocks.final_start, end = blocks.end;
  stream[block_start / 8] &= static_cast<uint8_t>(~(1U << (block_start % 8)));
  // Three zero bits (not final, stored) from the end on, then zeros to the byte boundary, then
  // the stored block's length 0 and its complement.
  const size_t length = static_cast<size_t>((end + 3 + 7) / 8);
  if (end % 8 != 0)
    stream[end / 8] &= static_cast<uint8_t>((1U << (end % 8)) - 1);
  for (size_t at = static_cast<size_t>((end + 7) / 8); at < length; ++at) stream[at] = 0;
  const uint8_t stored_empty[4] = {0x00, 0x00, 0xFF, 0xFF};
  std::memcpy(stream + length, stored_empty, sizeof stored_empty);
  return length + sizeof stored_empty;
}

// zlib's deflate of `size` bytes at `data` into `out` (room for deflateBound and 16 bytes
// more), starting from the window of the `window` bytes before them, ended for the last band
// and flushed to a byte boundary for the others. Returns the length, or 0 with `error`.
size_t ZlibDeflate(const uint8_t* data, size_t size, size_t window, bool last, uint8_t* out,
                   size_t room, std::string& error) {
  z_stream z{};
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_FILTERED) != Z_OK) {
    error = "deflateInit2 failed";
    return 0;
  }
  if (window > 0)
    deflateSetDictionary(&z, data - window, static_cast<uInt>(window));
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(size);
  z.next_out = out;
  z.avail_out = static_cast<uInt>(room);
  const int status = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
  const size_t written = room - z.avail_out;
  deflateEnd(&z);
  if (status != (last ? Z_STREAM_END : Z_OK) || z.avail_in != 0) {
    error = "deflate stopped with status " + std::to_string(status);
    return 0;
  }
  return written;
}

// Deflates `band` of `filtered` into its chunk: the zlib header first for the first band, and
// a stream ended for the last one, continued on a byte boundary for the others. A band of noise
// is deflated by zlib, from the window of the band before it: its matching, which passes over
// short far matches, codes noise in some 8 % fewer bytes than libdeflate's, which is smaller
// and faster on everything else.
// `entropy_bits` are the band's bytes' (as EntropyBits gives them), for the level it chooses.
void DeflateBand(const uint8_t* filtered, bool first, bool last, int level,
                 png_internal::FImageDetail image, uint64_t entropy_bits, Band& band) {
  const uint8_t* data = filtered + band.begin;
  const size_t size = band.end - band.begin;
  const bool noise = png_internal::SumOfMagnitudes(data, size) > kNoiseMagnitude * size;
  if (!noise && level == png_internal::kLevelByBand)
    level = png_internal::BandLevelOfBits(entropy_bits, size, image);
  libdeflate_compressor* compressor = noise ? nullptr : ThreadCompressor(level);
  if (!noise && compressor == nullptr) {
    band.error = "no deflate compressor could be made";
    return;
  }
  // The length, type and zlib header ahead; the stored block that continues the stream after.
  const size_t head = 8 + (first ? 2 : 0);
  const size_t bound = noise ? compressBound(static_cast<uLong>(size)) + 16
                             : libdeflate_deflate_compress_bound(compressor, size) + 8;
  // Deflated into room this thread keeps, and only what it made copied to the band's chunk: a
  // chunk as large as the bound was cleared and, past the allocator's threshold for mapping
  // blocks of their own, had its pages faulted in and unmapped again for every band, the last
  // of it on one thread after the deflate (at 1080p half a millisecond of the file's tail).
  thread_local std::vector<uint8_t> room;
  if (room.size() < head + bound)
    room.resize(head + bound);
  uint8_t* const out = room.data();
  std::memcpy(out + 4, "IDAT", 4);
  if (first) {
    out[8] = 0x78;  // deflate, 32 KB window
    out[9] = 0xDA;  // a slower level than the default, no dictionary
  }
  size_t written = 0;
  if (noise) {
    written = ZlibDeflate(data, size, std::min(band.begin, kWindowBytes), last, out + head, bound,
                          band.error);
  } else {
    written = libdeflate_deflate_compress(compressor, data, size, out + head, bound - 8);
    if (written == 0)
      band.error = "deflate found no room for a band";
    else if (!last)
      written = EndWithoutFinalBlock(out + head, written, size, band.error);
  }
  if (written == 0)
    return;
  PutBigEndian(static_cast<uint32_t>(head + written - 8 + (last ? 4 : 0)), out);
  band.crc = libdeflate_crc32(0, out + 4, head + written - 4);
  // The CRC follows, and for the last band the stream's check value before it.
  band.chunk.reserve(head + written + 8);
  band.chunk.assign(out, out + head + written);
  if (!last)
    AppendBigEndian(band.chunk, band.crc);
  band.adler = libdeflate_adler32(1, data, size);
}

}  // namespace

namespace png_internal {

bool DetailedRow(uint64_t entropy_bits, size_t n) {
  // Sixteenths of a bit, against the row's bytes in tenths.
  return 10 * entropy_bits >= 16 * kMiddlingTo * n;
}

FImageDetail ImageDetailOf(size_t rows, size_t detailed_rows, uint64_t entropy_bits,
                           uint64_t least_magnitude_bits) {
  FImageDetail image;
  image.detailed = 2 * detailed_rows > rows;
  image.filters_gain =
      100 * least_magnitude_bits >= (100 + kFiltersGainPercent) * entropy_bits && entropy_bits > 0;
  return image;
}

FImageDetail ImageDetailOfRows(int32_t width, int32_t height, const FPngRowSource& rows) {
  const size_t stride = static_cast<size_t>(width) * kBytesPerPixel;
  std::vector<uint8_t> above(stride, 0), row(stride), out(stride + 1), scratch(4 * stride);
  size_t detailed = 0;
  uint64_t bits = 0, least_bits = 0;
  for (int32_t y = 0; y < height; ++y) {
    rows(y, row.data());
    const FRowWeight weight =
        FilterRow(row.data(), above.data(), stride, out.data(), scratch.data());
    detailed += DetailedRow(weight.entropy_bits, stride) ? 1 : 0;
    bits += weight.entropy_bits;
    least_bits += weight.least_magnitude_bits;
    above.swap(row);
  }
  return ImageDetailOf(static_cast<size_t>(height), detailed, bits, least_bits);
}

int BandLevel(const uint8_t* filtered, size_t size, FImageDetail image) {
  return BandLevelOfBits(EntropyBits(filtered, size), size, image);
}

int BandLevelOfBits(uint64_t entropy_bits, size_t size, FImageDetail image) {
  const uint64_t bits = 10 * entropy_bits;
  auto from = [bits, size](uint64_t tenths) {
    return bits >= 16 * tenths * size;
  };
  if (image.filters_gain && from(kCheapFrom) && !from(kCheapTo))
    return kCheapLevel;
  if (from(kMiddlingFrom) && !from(kMiddlingTo))
    return kMiddlingLevel;
  // Where the filters gain, from the middling detail's end; elsewhere (a facade's frame, whose
  // bands of 1.4-1.6 bits a byte came out 10-15 % larger at level 6) from the most detail's.
  const uint64_t detailed_from = image.filters_gain ? kMiddlingTo : kDetailedFrom;
  return !image.detailed && from(detailed_from) ? kMiddlingLevel : kDeflateLevel;
}

}  // namespace png_internal

struct FPngEncoding::FState {
  int32_t width = 0, height = 0;
  FPngRowSource rows;
  int level = png_internal::kLevelByBand;
  size_t stride = 0, filtered_stride = 0, row_count = 0, filtered_size = 0;
  // Rows are filtered side by side, each task reading the row above its first again. The
  // filtered bytes are not cleared first: every one is written, by the tasks in parallel.
  FScratchBlocks::FBlock filtered_bytes;
  uint8_t* filtered = nullptr;
  std::vector<uint64_t> magnitudes, costs;
  // Each row's entropy, and what the filters of the least sum of magnitudes would have left.
  std::vector<uint64_t> entropy_bits, least_magnitude_bits;
  // Each row's filtered bytes' counts of their values, 256 a row, of which a band's entropy is
  // summed rather than counted again (at 1080p 4 ms of one core).
  FScratchBlocks::FBlock values_block;
  uint32_t* values = nullptr;
  // Set with the bands' cut.
  png_internal::FImageDetail image;
  size_t filter_grain = 1, filter_tasks = 0;
  // The most bands the image may have, by its size: one item each.
  size_t band_items = 0;
  std::atomic<size_t> filters_left{0};
  // Set once the last filter has cut the bands: the bands' items wait for it, asleep on the
  // signal once their spin has passed.
  std::atomic<bool> cut{false};
  FLoopItemSignal cut_signal;
  std::vector<Band> bands;
  // The bands by index, the heaviest first.
  std::vector<size_t> order;
  std::mutex error_mutex;
  std::exception_ptr row_error;

  void Filter(size_t task) {
    const size_t y0 = task * filter_grain;
    const size_t y1 = std::min(row_count, y0 + filter_grain);
    std::vector<uint8_t> above(stride, 0), row(stride), scratch(4 * stride);
    if (y0 > 0)
      rows(static_cast<int32_t>(y0 - 1), above.data());
    for (size_t y = y0; y < y1; ++y) {
      rows(static_cast<int32_t>(y), row.data());
      uint8_t* const out = &filtered[y * filtered_stride];
      const png_internal::FRowWeight weight = png_internal::FilterRow(
          row.data(), above.data(), stride, out, scratch.data(), &values[y * kValues]);
      magnitudes[y] = weight.magnitude;
      entropy_bits[y] = weight.entropy_bits;
      least_magnitude_bits[y] = weight.least_magnitude_bits;
      costs[y] = kChangeBytes * png_internal::CountChanges(out, filtered_stride) + filtered_stride;
      above.swap(row);
    }
  }

  // The entropy of a band's bytes: its whole rows' counts and type bytes, and the bytes of the
  // rows its ends cut counted here. The same as EntropyBits of its bytes.
  uint64_t BandEntropyBits(const Band& band) const {
    uint32_t counts[kValues] = {};
    const size_t first_row = (band.begin + filtered_stride - 1) / filtered_stride;
    const size_t end_row = band.end / filtered_stride;
    if (first_row >= end_row) {
      png_internal::CountValues(filtered + band.begin, band.end - band.begin, counts);
    } else {
      png_internal::CountValues(filtered + band.begin, first_row * filtered_stride - band.begin,
                                counts);
      for (size_t r = first_row; r < end_row; ++r) {
        ++counts[filtered[r * filtered_stride]];
        const uint32_t* row = &values[r * kValues];
        for (size_t v = 0; v < kValues; ++v) counts[v] += row[v];
      }
      png_internal::CountValues(filtered + end_row * filtered_stride,
                                band.end - end_row * filtered_stride, counts);
    }
    return png_internal::EntropyBitsOfCounts(counts, band.end - band.begin);
  }

  // Once every row is filtered: where the bands begin and end, and their order.
  void CutBands() {
    uint64_t magnitude = 0;
    for (uint64_t m : magnitudes) magnitude += m;
    size_t detailed = 0;
    uint64_t bits = 0, least_bits = 0;
    for (size_t y = 0; y < row_count; ++y) {
      detailed += png_internal::DetailedRow(entropy_bits[y], stride) ? 1 : 0;
      bits += entropy_bits[y];
      least_bits += least_magnitude_bits[y];
    }
    image = png_internal::ImageDetailOf(row_count, detailed, bits, least_bits);
    const size_t band_count = static_cast<size_t>(std::max<uint64_t>(
        1, std::min<uint64_t>({filtered_size / kBandBytes, magnitude / kBandMagnitude,
                               uint64_t{kMaxBands}, uint64_t{row_count}})));
    // A few bands are whole rows, cut where the rows' costs before them come nearest to an even
    // share of the image's, so that the slowest band (the call waits on it) takes about as long
    // as the others: cut by bytes, a small frame's sky bands took half the time of its road's.
    // Many are cut by bytes. The cut depends on the image alone.
    bands.resize(band_count);
    std::vector<uint64_t> weights(band_count, 0);
    if (band_count > kMostBandsCutByCost) {
      for (size_t k = 0; k < band_count; ++k) {
        bands[k].begin = filtered_size * k / band_count;
        bands[k].end = filtered_size * (k + 1) / band_count;
      }
    } else {
      uint64_t total_cost = 0;
      for (uint64_t c : costs) total_cost += c;
      size_t y = 0;
      uint64_t before = 0;  // the cost of rows [0, y)
      for (size_t k = 1; k < band_count; ++k) {
        const uint64_t share = total_cost * k / band_count;
        while (y < row_count && before + costs[y] <= share) before += costs[y++];
        // Rows [0, y) cost at most the share and [0, y + 1) more: the nearer of the two cuts.
        size_t cut_row = y;
        if (y < row_count && before + costs[y] - share < share - before)
          cut_row = y + 1;
        const size_t first = bands[k - 1].begin / filtered_stride + 1;
        cut_row = std::min(std::max(cut_row, first), row_count - (band_count - k));
        bands[k - 1].end = bands[k].begin = cut_row * filtered_stride;
      }
      bands.back().end = filtered_size;
    }
    for (size_t r = 0, k = 0; r < row_count; ++r) {
      while (r * filtered_stride >= bands[k].end) ++k;
      weights[k] += costs[r];
    }
    // The heavier bands first: a band's cost tells about how long its deflate takes, so the
    // bands begun last are short ones and the cores end near together. The file is the same
    // whatever the order.
    order.resize(band_count);
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(), [&weights](size_t a, size_t b) {
      return weights[a] > weights[b];
    });
  }
};

FPngEncoding::FPngEncoding(int32_t width, int32_t height, FPngRowSource rows, int level)
    : state_(std::make_unique<FState>()) {
  if (width <= 0 || height <= 0) {
    throw std::invalid_argument("PNG encoding: an image of " + std::to_string(width) + "x" +
                                std::to_string(height) + " pixels");
  }
  FState& s = *state_;
  s.width = width;
  s.height = height;
  s.rows = std::move(rows);
  s.level = level;
  s.stride = static_cast<size_t>(width) * kBytesPerPixel;
  s.filtered_stride = s.stride + 1;
  s.row_count = static_cast<size_t>(height);
  s.filtered_size = s.filtered_stride * s.row_count;
  s.filtered_bytes = FScratchBlocks::Take(s.filtered_size);
  s.filtered = s.filtered_bytes.get();
  s.magnitudes.resize(s.row_count);
  s.entropy_bits.resize(s.row_count);
  s.values_block = FScratchBlocks::Take(s.row_count * kValues * sizeof(uint32_t));
  s.values = reinterpret_cast<uint32_t*>(s.values_block.get());
  s.least_magnitude_bits.resize(s.row_count);
  s.costs.resize(s.row_count);
  s.filter_grain = std::max<size_t>(
      1, std::min(kFilterTaskBytes / s.stride, (s.row_count + kFilterTasks - 1) / kFilterTasks));
  s.filter_tasks = (s.row_count + s.filter_grain - 1) / s.filter_grain;
  s.band_items =
      std::max<size_t>(1, std::min({s.filtered_size / kBandBytes, kMaxBands, s.row_count}));
  s.filters_left.store(s.filter_tasks);
}

FPngEncoding::~FPngEncoding() = default;

std::size_t FPngEncoding::ItemCount() const {
  return state_->filter_tasks + state_->band_items;
}

void FPngEncoding::RunItem(std::size_t item) {
  FState& s = *state_;
  if (item < s.filter_tasks) {
    try {
      s.Filter(item);
    } catch (...) {
      std::lock_guard<std::mutex> lock(s.error_mutex);
      if (s.row_error == nullptr)
        s.row_error = std::current_exception();
    }
    // The last filter to end cuts the bands, for the items waiting on it.
    if (s.filters_left.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      if (s.row_error == nullptr)
        s.CutBands();
      s.cut.store(true, std::memory_order_release);
      s.cut_signal.Notify();
    }
    return;
  }
  WaitForLoopItems(
      [&s] {
        return s.cut.load(std::memory_order_acquire);
      },
      &s.cut_signal);
  const size_t slot = item - s.filter_tasks;
  if (slot >= s.order.size())
    return;
  const size_t k = s.order[slot];
  const uint64_t bits = s.level == png_internal::kLevelByBand ? s.BandEntropyBits(s.bands[k]) : 0;
  DeflateBand(s.filtered, k == 0, k + 1 == s.bands.size(), s.level, s.image, bits, s.bands[k]);
}

std::vector<uint8_t> FPngEncoding::Finish() {
  FState& s = *state_;
  if (s.row_error != nullptr)
    std::rethrow_exception(s.row_error);
  std::vector<Band>& bands = s.bands;
  if (bands.empty())
    throw std::logic_error("PNG encoding: the file was asked for before its items ran");
  for (const Band& band : bands) {
    if (!band.error.empty())
      throw std::runtime_error("PNG encoding failed: " + band.error);
  }

  // The stream's check value joins the bands' and closes the last band's chunk.
  uLong adler = bands[0].adler;
  for (size_t k = 1; k < bands.size(); ++k)
    adler =
        adler32_combine(adler, bands[k].adler, static_cast<z_off_t>(bands[k].end - bands[k].begin));
  Band& last = bands.back();
  AppendBigEndian(last.chunk, static_cast<uint32_t>(adler));
  last.crc = libdeflate_crc32(last.crc, &last.chunk[last.chunk.size() - 4], 4);
  AppendBigEndian(last.chunk, static_cast<uint32_t>(last.crc));

  std::vector<uint8_t> file(kSignature, kSignature + sizeof kSignature);
  uint8_t header[13];
  PutBigEndian(static_cast<uint32_t>(s.width), header);
  PutBigEndian(static_cast<uint32_t>(s.height), header + 4);
  header[8] = 8;   // bits per channel
  header[9] = 6;   // RGBA
  header[10] = 0;  // deflate
  header[11] = 0;  // adaptive filtering
  header[12] = 0;  // not interlaced
  AppendChunk(file, "IHDR", header, sizeof header);
  const uint8_t perceptual = 0;  // the pixels are sRGB
  AppendChunk(file, "sRGB", &perceptual, 1);
  size_t size = file.size() + 12;
  for (const Band& band : bands) size += band.chunk.size();
  file.reserve(size);
  for (const Band& band : bands) file.insert(file.end(), band.chunk.begin(), band.chunk.end());
  AppendChunk(file, "IEND", nullptr, 0);
  return file;
}

namespace png_internal {

std::vector<uint8_t> EncodePngRgba8AtLevel(int32_t width, int32_t height, const FPngRowSource& rows,
                                           WorkerPool* pool, int level) {
  FPngEncoding encoding(width, height, rows, level);
  WorkerPool::RunItems(pool, encoding.ItemCount(), [&encoding](size_t item) {
    encoding.RunItem(item);
  });
  return encoding.Finish();
}

}  // namespace png_internal

std::vector<uint8_t> EncodePngRgba8(int32_t width, int32_t height, const FPngRowSource& rows,
                                    WorkerPool* pool) {
  return png_internal::EncodePngRgba8AtLevel(width, height, rows, pool, png_internal::kLevelByBand);
}

std::vector<uint8_t> EncodePngRgba8(const uint8_t* rgba, size_t size, int32_t width, int32_t height,
                                    WorkerPool* pool) {
  if (width <= 0 || height <= 0 ||
      size != static_cast<size_t>(width) * static_cast<size_t>(height) * kBytesPerPixel) {
    throw std::invalid_argument("PNG encoding: " + std::to_string(size) + " bytes for " +
                                std::to_string(width) + "x" + std::to_string(height) +
                                " RGBA pixels");
  }
  const size_t stride = static_cast<size_t>(width) * kBytesPerPixel;
  return EncodePngRgba8(
      width, height,
      [rgba, stride](int32_t y, uint8_t* out) {
        std::memcpy(out, rgba + static_cast<size_t>(y) * stride, stride);
      },
      pool);
}

namespace {

class FPngImageWrapper : public IImageWrapper {
 public:
  bool SetRaw(const void* raw, int64_t size, int32_t width, int32_t height, ERGBFormat format,
              int32_t bit_depth) override {
    raw_.clear();
    if (raw == nullptr || format != ERGBFormat::RGBA || bit_depth != 8 || width <= 0 ||
        height <= 0 || size != static_cast<int64_t>(width) * height * 4) {
      return false;
    }
    const auto* bytes = static_cast<const uint8_t*>(raw);
    raw_.assign(bytes, bytes + size);
    width_ = width;
    height_ = height;
    return true;
  }

  std::vector<uint8_t> GetCompressed(int32_t /*quality*/) override {
    if (raw_.empty())
      return {};
    return EncodePngRgba8(raw_.data(), raw_.size(), width_, height_, &RenderWorkerPool());
  }

 private:
  std::vector<uint8_t> raw_;
  int32_t width_ = 0, height_ = 0;
};

}  // namespace

std::shared_ptr<IImageWrapper> IImageWrapperModule::CreateImageWrapper(EImageFormat format) const {
  if (format != EImageFormat::PNG)
    return nullptr;
  return std::make_shared<FPngImageWrapper>();
}

IImageWrapperModule& LoadImageWrapperModule() {
  return *static_cast<IImageWrapperModule*>(FModuleManager::Get().LoadModule("ImageWrapper"));
}

}  // namespace engine
