#include "engine/render/image_wrapper.h"

#include <libdeflate.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/core/worker_pool.h"
#include "engine/render/png_deflate_internal.h"
#include "engine/render/png_filter_internal.h"
#include "engine/tests/png_decode.h"

namespace engine {
namespace {

using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

// 5 × 3 pixels with every channel different, alpha included, so a swapped or dropped channel
// or a row-order slip shows.
std::vector<uint8_t> TestPixels(int32_t width, int32_t height) {
  std::vector<uint8_t> rgba;
  std::mt19937 random(11);
  for (int32_t i = 0; i < width * height * 4; ++i) rgba.push_back(static_cast<uint8_t>(random()));
  return rgba;
}

std::vector<uint8_t> DecodeWithLibpng(const std::vector<uint8_t>& file, int32_t* width,
                                      int32_t* height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  EXPECT_NE(png_image_begin_read_from_memory(&image, file.data(), file.size()), 0) << image.message;
  EXPECT_EQ(image.format & PNG_FORMAT_FLAG_ALPHA, PNG_FORMAT_FLAG_ALPHA);
  image.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
  EXPECT_NE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr), 0) << image.message;
  *width = static_cast<int32_t>(image.width);
  *height = static_cast<int32_t>(image.height);
  return pixels;
}

TEST(PngEncoding, DecodesToTheSameRgbaWithLibpngAndPython) {
  constexpr int32_t kWidth = 5, kHeight = 3;
  const std::vector<uint8_t> rgba = TestPixels(kWidth, kHeight);
  auto wrapper = LoadImageWrapperModule().CreateImageWrapper(EImageFormat::PNG);
  ASSERT_NE(wrapper, nullptr);
  ASSERT_TRUE(wrapper->SetRaw(rgba.data(), static_cast<int64_t>(rgba.size()), kWidth, kHeight,
                              ERGBFormat::RGBA, 8));
  const std::vector<uint8_t> file = wrapper->GetCompressed();

  int32_t width = 0, height = 0;
  EXPECT_EQ(DecodeWithLibpng(file, &width, &height), rgba);
  EXPECT_EQ(width, kWidth);
  EXPECT_EQ(height, kHeight);

  std::ostringstream expected;
  expected << kWidth << " " << kHeight << " " << testing::Hex(rgba) << "\n";
  EXPECT_EQ(testing::DecodePngWithPython(file), expected.str());
}

// libpng's own writer at its default level, as images were encoded before the bands.
std::vector<uint8_t> EncodeWithLibpng(const std::vector<uint8_t>& rgba, int32_t width,
                                      int32_t height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t bytes = PNG_IMAGE_PNG_SIZE_MAX(image);
  std::vector<uint8_t> out(bytes);
  EXPECT_NE(png_image_write_to_memory(&image, out.data(), &bytes, 0, rgba.data(), 0, nullptr), 0)
      << image.message;
  out.resize(bytes);
  return out;
}

size_t ChunksOfType(const std::vector<uint8_t>& file, const char* type) {
  size_t count = 0;
  for (size_t at = 8; at + 12 <= file.size();) {
    const size_t length =
        static_cast<size_t>(file[at]) << 24 | file[at + 1] << 16 | file[at + 2] << 8 | file[at + 3];
    count += std::memcmp(&file[at + 4], type, 4) == 0 ? 1 : 0;
    at += 12 + length;
  }
  return count;
}

// A frame as a camera sees one: sky with a gradient, flat ground, a textured block and a noisy
// patch, so that every filter and long and short matches all occur.
std::vector<uint8_t> CameraLikePixels(int32_t width, int32_t height) {
  std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4);
  std::mt19937 random(5);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
      if (y < height / 2) {
        p[0] = static_cast<uint8_t>(120 + y / 8);
        p[1] = static_cast<uint8_t>(170 + y / 16);
        p[2] = 235;
      } else {
        p[0] = 130, p[1] = 150, p[2] = 120;
      }
      if (x > width / 3 && x < width / 2 && y > height / 4)
        p[0] = static_cast<uint8_t>((x * 7 + y * 3) % 64 + 150), p[1] = 70, p[2] = 60;
      if (x > 2 * width / 3 && y > 2 * height / 3)
        p[0] = static_cast<uint8_t>(random()), p[1] = static_cast<uint8_t>(random());
      p[3] = 255;
    }
  }
  return rgba;
}

// A frame large enough for several bands decodes to its pixels, whether the bands ran on a pool
// or in turn, in one file that does not depend on how they ran, and at least as small as
// libpng's own writer makes it. A camera-sized frame with detail is in bands too: a textured
// view takes milliseconds to deflate as one stream.
TEST(PngEncoding, ALargeImageInBandsIsOneStreamAsSmallAsLibpngs) {
  struct Case {
    int32_t width, height;
    size_t more_bands_than;
  };
  for (const Case& c : {Case{1280, 720, 2}, Case{256, 144, 1}}) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    const std::vector<uint8_t> rgba = CameraLikePixels(c.width, c.height);
    WorkerPool pool(4);
    const std::vector<uint8_t> file =
        EncodePngRgba8(rgba.data(), rgba.size(), c.width, c.height, &pool);
    EXPECT_EQ(EncodePngRgba8(rgba.data(), rgba.size(), c.width, c.height), file);
    EXPECT_GT(ChunksOfType(file, "IDAT"), c.more_bands_than) << "one chunk a band";

    int32_t width = 0, height = 0;
    EXPECT_TRUE(DecodeWithLibpng(file, &width, &height) == rgba);
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
    std::ostringstream expected;
    expected << c.width << " " << c.height << " " << testing::Hex(rgba) << "\n";
    EXPECT_TRUE(testing::DecodePngWithPython(file) == expected.str());

    // Within 2 % of what zlib's default level makes in one stream: the bands are cut by their
    // cost, and this frame's detail and noise, a third of its rows, take most of them.
    const size_t libpng = EncodeWithLibpng(rgba, c.width, c.height).size();
    EXPECT_LE(file.size(), libpng + libpng / 50) << "libpng's default makes " << libpng;
  }
}

// Where each image-data chunk (band) of a file begins in its filtered rows, the end last.
std::vector<size_t> BandCuts(const std::vector<uint8_t>& file, size_t filtered_size) {
  std::vector<uint8_t> filtered(filtered_size);
  z_stream z{};
  EXPECT_EQ(inflateInit(&z), Z_OK);
  z.next_out = filtered.data();
  z.avail_out = static_cast<uInt>(filtered.size());
  std::vector<size_t> cuts = {0};
  for (size_t at = 8; at + 12 <= file.size();) {
    const size_t length =
        static_cast<size_t>(file[at]) << 24 | file[at + 1] << 16 | file[at + 2] << 8 | file[at + 3];
    if (std::memcmp(&file[at + 4], "IDAT", 4) == 0) {
      // Each band ends on a byte boundary: its chunk alone inflates to all of its rows.
      z.next_in = const_cast<Bytef*>(&file[at + 8]);
      z.avail_in = static_cast<uInt>(length);
      const int status = inflate(&z, Z_SYNC_FLUSH);
      EXPECT_TRUE(status == Z_OK || status == Z_STREAM_END) << status;
      cuts.push_back(z.total_out);
    }
    at += 12 + length;
  }
  inflateEnd(&z);
  EXPECT_EQ(cuts.back(), filtered_size);
  return cuts;
}

// A small file's few bands are whole rows, cut by what they cost to deflate rather than by
// their bytes: rows of one colour, which deflate fast, take few bands, and rows of detail many,
// each of fewer rows. An image of fewer rows than its bytes would make bands has a band a row.
// A large file's many bands are cut by bytes.
TEST(PngEncoding, FewBandsAreWholeRowsCutByTheirCost) {
  enum class Cut { kByCost, kARow, kByBytes };
  struct Case {
    int32_t width, height;
    Cut cut;  // by cost and by bytes: flat above, noise below; a row: noise in every row
  };
  for (const Case& c :
       {Case{256, 144, Cut::kByCost}, Case{8192, 3, Cut::kARow}, Case{640, 360, Cut::kByBytes}}) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    const size_t stride = static_cast<size_t>(c.width) * 4;
    const size_t filtered_size = (stride + 1) * static_cast<size_t>(c.height);
    std::vector<uint8_t> rgba = TestPixels(c.width, c.height);
    if (c.cut != Cut::kARow)
      std::fill(rgba.begin(), rgba.begin() + static_cast<std::ptrdiff_t>(rgba.size() / 2), 90);
    WorkerPool pool(4);
    const std::vector<uint8_t> file =
        EncodePngRgba8(rgba.data(), rgba.size(), c.width, c.height, &pool);
    const std::vector<size_t> cuts = BandCuts(file, filtered_size);
    ASSERT_GE(cuts.size(), 3U);
    const size_t bands = cuts.size() - 1;
    if (c.cut == Cut::kByBytes) {
      EXPECT_GT(bands, 16U);
      for (size_t k = 0; k < bands; ++k) EXPECT_EQ(cuts[k], filtered_size * k / bands) << k;
    } else {
      EXPECT_LE(bands, 16U);
      std::vector<size_t> rows;
      for (size_t k = 0; k < bands; ++k) {
        EXPECT_EQ(cuts[k] % (stride + 1), 0U) << "band " << k << " begins inside a row";
        rows.push_back((cuts[k + 1] - cuts[k]) / (stride + 1));
      }
      if (c.cut == Cut::kByCost) {
        // The flat half has fewer than a third of the bands (cut by bytes, it would have half),
        // each of over three times the rows of a noisy one.
        EXPECT_GT(rows.front(), 3 * rows.back());
        EXPECT_GT(cuts[bands / 3], filtered_size / 2);
      } else {
        EXPECT_EQ(rows, std::vector<size_t>(static_cast<size_t>(c.height), 1));
      }
    }
    int32_t width = 0, height = 0;
    EXPECT_TRUE(DecodeWithLibpng(file, &width, &height) == rgba);
    EXPECT_EQ(EncodePngRgba8(rgba.data(), rgba.size(), c.width, c.height), file);
  }
}

// The levels of a file's bands, by their filtered bytes and the image as the encoder weighs them.
std::vector<int> BandLevels(const std::vector<uint8_t>& file, const std::vector<uint8_t>& rgba,
                            int32_t width, int32_t height) {
  const size_t stride = static_cast<size_t>(width) * 4;
  const size_t filtered_size = (stride + 1) * static_cast<size_t>(height);
  std::vector<uint8_t> filtered(filtered_size);
  uLongf size = filtered_size;
  std::vector<uint8_t> stream;
  for (size_t at = 8; at + 12 <= file.size();) {
    const size_t length =
        static_cast<size_t>(file[at]) << 24 | file[at + 1] << 16 | file[at + 2] << 8 | file[at + 3];
    if (std::memcmp(&file[at + 4], "IDAT", 4) == 0)
      stream.insert(stream.end(), &file[at + 8], &file[at + 8 + length]);
    at += 12 + length;
  }
  EXPECT_EQ(uncompress(filtered.data(), &size, stream.data(), stream.size()), Z_OK);
  const std::vector<size_t> cuts = BandCuts(file, filtered_size);
  const png_internal::FImageDetail image =
      png_internal::ImageDetailOfRows(width, height, [&](int32_t y, uint8_t* out) {
        std::memcpy(out, &rgba[static_cast<size_t>(y) * stride], stride);
      });
  std::vector<int> levels;
  for (size_t k = 0; k + 1 < cuts.size(); ++k)
    levels.push_back(png_internal::BandLevel(&filtered[cuts[k]], cuts[k + 1] - cuts[k], image));
  return levels;
}

// A band's level goes by its filtered bytes' entropy: middling detail at 6, and the middle of it
// at 5 where the image's filters gain; the smooth at 7; the most detailed at 6 unless most of the
// image is as detailed (then 7); between the middling and the most detailed, 6 where the filters
// gain, else 7.
TEST(PngEncoding, ABandsLevelGoesByItsEntropyAndTheImagesDetail) {
  std::mt19937 random(8);
  // Bytes whose values 0, 1, ... come with the given chances.
  auto bytes = [&random](std::vector<double> chances) {
    std::discrete_distribution<int> value(chances.begin(), chances.end());
    std::vector<uint8_t> out(16384);
    for (uint8_t& b : out) b = static_cast<uint8_t>(value(random));
    return out;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> band;
    int level, in_a_detailed_image, where_filters_gain;
  };
  const Case cases[] = {
      {"one value", std::vector<uint8_t>(16384, 0), 7, 7, 7},
      {"a rare change (0.1 bits a byte)", bytes({0.987, 0.013}), 7, 7, 7},
      {"0.4 bits a byte", bytes({0.92, 0.08}), 6, 6, 6},
      {"two values (a bit a byte)", bytes({0.5, 0.5}), 6, 6, 5},
      {"1.35 bits a byte", bytes({0.6, 0.25, 0.15}), 6, 6, 6},
      {"three values (1.5 bits a byte)", bytes({0.5, 0.25, 0.25}), 7, 7, 6},
      {"four values (1.75 bits a byte)", bytes({0.5, 0.25, 0.125, 0.125}), 6, 7, 6},
      {"eight values (three bits a byte)", bytes(std::vector<double>(8, 0.125)), 6, 7, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    png_internal::FImageDetail image;
    EXPECT_EQ(png_internal::BandLevel(c.band.data(), c.band.size(), image), c.level);
    image.detailed = true;
    EXPECT_EQ(png_internal::BandLevel(c.band.data(), c.band.size(), image), c.in_a_detailed_image);
    image.detailed = false;
    image.filters_gain = true;
    EXPECT_EQ(png_internal::BandLevel(c.band.data(), c.band.size(), image), c.where_filters_gain);
  }
}

// An image is detailed where over half its rows are, and its filters gain where its rows'
// entropy is a hundredth under what the least sum of magnitudes would have left.
TEST(PngEncoding, AnImagesDetailComesFromItsRows) {
  struct Case {
    const char* what;
    size_t detailed_rows;
    uint64_t bits, least_magnitude_bits;
    bool detailed, filters_gain;
  };
  const Case cases[] = {
      {"half the rows detailed, no gain", 50, 1000, 1000, false, false},
      {"one row more", 51, 1000, 1000, true, false},
      {"a gain of a hundredth", 0, 1000, 1010, false, true},
      {"just under it", 0, 1000, 1009, false, false},
      {"no bits at all", 0, 0, 0, false, false},
  };
  for (const Case& c : cases) {
    const png_internal::FImageDetail image =
        png_internal::ImageDetailOf(100, c.detailed_rows, c.bits, c.least_magnitude_bits);
    EXPECT_EQ(image.detailed, c.detailed) << c.what;
    EXPECT_EQ(image.filters_gain, c.filters_gain) << c.what;
  }
}

// Textured ground: each channel a gradient jittered by up to two either way, whose filtered
// bytes take some two bits each, far from noise. Rows from `y0` down; above them a smooth sky.
std::vector<uint8_t> GroundPixels(int32_t width, int32_t height, int32_t y0) {
  std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4);
  std::mt19937 random(11);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
      for (int c = 0; c < 3; ++c) {
        const int jitter = y >= y0 ? static_cast<int>(random() % 5) - 2 : 0;
        p[c] = static_cast<uint8_t>(60 + 40 * c + 80 * y / height + jitter);
      }
      p[3] = 255;
    }
  }
  return rgba;
}

// Where most of an image's rows are textured ground, its bands take level 7, the file that
// level 7 throughout makes; under a sky that fills most of the frame, the ground's bands take
// level 6 and the sky's 7, and the file is not level 7's throughout. Either way it decodes to
// the image.
TEST(PngEncoding, TexturedGroundTakesLevelSixOnlyBesideLessDetail) {
  constexpr int32_t kWidth = 640, kHeight = 360;
  WorkerPool pool(4);
  struct Case {
    const char* what;
    int32_t ground_from;
  };
  for (const Case& c : {Case{"ground throughout", 0}, Case{"a fifth of ground", 288}}) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> rgba = GroundPixels(kWidth, kHeight, c.ground_from);
    const std::vector<uint8_t> file =
        EncodePngRgba8(rgba.data(), rgba.size(), kWidth, kHeight, &pool);
    const std::vector<uint8_t> at_level_7 = png_internal::EncodePngRgba8AtLevel(
        kWidth, kHeight,
        [&rgba](int32_t y, uint8_t* out) {
          std::memcpy(out, &rgba[static_cast<size_t>(y) * kWidth * 4], kWidth * 4);
        },
        &pool, 7);
    const std::vector<int> levels = BandLevels(file, rgba, kWidth, kHeight);
    const std::vector<size_t> cuts = BandCuts(file, (kWidth * 4 + 1) * size_t{kHeight});
    for (size_t k = 0; k < levels.size(); ++k) {
      const bool ground = cuts[k] >= (kWidth * 4 + 1) * static_cast<size_t>(c.ground_from);
      const bool sky = cuts[k + 1] <= (kWidth * 4 + 1) * static_cast<size_t>(c.ground_from);
      if (ground) {
        EXPECT_EQ(levels[k], c.ground_from == 0 ? 7 : 6) << "a band of ground, " << k;
      }
      if (sky) {
        EXPECT_EQ(levels[k], 7) << "a band of sky, " << k;
      }
    }
    EXPECT_EQ(file == at_level_7, c.ground_from == 0);
    int32_t width = 0, height = 0;
    EXPECT_TRUE(DecodeWithLibpng(file, &width, &height) == rgba);
  }
}

// Each band of a large image, its ends inside rows, is deflated at the level BandLevel gives
// its own bytes: its chunk holds libdeflate's stream of them at that level, but for the few
// bytes that end it on a byte boundary, the zlib header before the first and the check value
// after the last (the levels' streams differ by hundreds of bytes).
TEST(PngEncoding, EachBandTakesTheLevelOfItsOwnBytes) {
  constexpr int32_t kWidth = 1920, kHeight = 1080;
  const std::vector<uint8_t> rgba = GroundPixels(kWidth, kHeight, kHeight * 4 / 5);
  WorkerPool pool(4);
  const std::vector<uint8_t> file =
      EncodePngRgba8(rgba.data(), rgba.size(), kWidth, kHeight, &pool);
  const size_t filtered_size = (kWidth * 4 + 1) * static_cast<size_t>(kHeight);
  const std::vector<size_t> cuts = BandCuts(file, filtered_size);
  const std::vector<int> levels = BandLevels(file, rgba, kWidth, kHeight);
  ASSERT_GT(levels.size(), 16U) << "bands cut by bytes, inside rows";
  EXPECT_NE(std::count(levels.begin(), levels.end(), levels.front()),
            static_cast<std::ptrdiff_t>(levels.size()))
      << "bands of more than one level";
  // The filtered bytes, for libdeflate's streams of each band.
  std::vector<uint8_t> filtered(filtered_size), stream;
  std::vector<size_t> chunks;
  for (size_t at = 8; at + 12 <= file.size();) {
    const size_t length =
        static_cast<size_t>(file[at]) << 24 | file[at + 1] << 16 | file[at + 2] << 8 | file[at + 3];
    if (std::memcmp(&file[at + 4], "IDAT", 4) == 0) {
      stream.insert(stream.end(), &file[at + 8], &file[at + 8 + length]);
      chunks.push_back(length);
    }
    at += 12 + length;
  }
  uLongf size = filtered_size;
  ASSERT_EQ(uncompress(filtered.data(), &size, stream.data(), stream.size()), Z_OK);
  for (size_t k = 0; k < levels.size(); ++k) {
    SCOPED_TRACE("band " + std::to_string(k) + " at level " + std::to_string(levels[k]));
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(levels[k]);
    const size_t bytes = cuts[k + 1] - cuts[k];
    std::vector<uint8_t> out(libdeflate_deflate_compress_bound(compressor, bytes));
    const size_t deflated =
        libdeflate_deflate_compress(compressor, &filtered[cuts[k]], bytes, out.data(), out.size());
    libdeflate_free_compressor(compressor);
    const size_t framing = (k == 0 ? 2 : 0) + (k + 1 == levels.size() ? 4 : 0);
    const size_t ending = k + 1 == levels.size() ? 0 : 5;
    EXPECT_LE(chunks[k], deflated + framing + ending);
    EXPECT_GE(chunks[k], deflated + framing);
  }
}

// Whatever level each band takes, a file is one valid stream of its pixels: at every size from
// one pixel to 1080p, for a camera's frame, a segmentation's flat regions and a smooth sky, on
// a pool or in turn. A camera frame's bands take both levels.
TEST(PngEncoding, BandsOfEitherLevelDecodeToTheImageAtEverySize) {
  enum class Kind { kCamera, kSegmentation, kSky };
  auto pixels = [](Kind kind, int32_t width, int32_t height) {
    if (kind == Kind::kCamera)
      return CameraLikePixels(width, height);
    std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4);
    for (int32_t y = 0; y < height; ++y) {
      for (int32_t x = 0; x < width; ++x) {
        uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
        if (kind == Kind::kSegmentation) {
          const int region = (x * 5 / width) + 5 * (y * 3 / height);
          p[0] = static_cast<uint8_t>(region * 37), p[1] = static_cast<uint8_t>(region * 91);
          p[2] = static_cast<uint8_t>(region * 13);
        } else {
          p[0] = static_cast<uint8_t>(90 + 60 * y / height + 10 * x / width);
          p[1] = static_cast<uint8_t>(140 + 50 * y / height);
          p[2] = static_cast<uint8_t>(230 - 20 * x / width);
        }
        p[3] = 255;
      }
    }
    return rgba;
  };
  struct Size {
    int32_t width, height;
  };
  WorkerPool pool(4);
  bool both_levels = false;
  for (Kind kind : {Kind::kCamera, Kind::kSegmentation, Kind::kSky}) {
    for (const Size size :
         {Size{1, 1}, Size{7, 3}, Size{256, 144}, Size{640, 360}, Size{1920, 1080}}) {
      SCOPED_TRACE("kind " + std::to_string(static_cast<int>(kind)) + ", " +
                   std::to_string(size.width) + "x" + std::to_string(size.height));
      const std::vector<uint8_t> rgba = pixels(kind, size.width, size.height);
      const std::vector<uint8_t> file =
          EncodePngRgba8(rgba.data(), rgba.size(), size.width, size.height, &pool);
      EXPECT_TRUE(EncodePngRgba8(rgba.data(), rgba.size(), size.width, size.height) == file);
      int32_t width = 0, height = 0;
      EXPECT_TRUE(DecodeWithLibpng(file, &width, &height) == rgba);
      EXPECT_EQ(width, size.width);
      EXPECT_EQ(height, size.height);
      const std::vector<int> levels = BandLevels(file, rgba, size.width, size.height);
      if (kind == Kind::kCamera) {
        both_levels = both_levels || (std::count(levels.begin(), levels.end(), 6) > 0 &&
                                      std::count(levels.begin(), levels.end(), 7) > 0);
      }
    }
  }
  EXPECT_TRUE(both_levels) << "no camera frame had bands of both levels";
}

// Bands of noise and bands of detail take different deflaters; a stream that passes from one
// to the other and back is still one stream of the image.
TEST(PngEncoding, NoiseBetweenDetailIsOneStream) {
  constexpr int32_t kWidth = 640, kHeight = 360;
  std::vector<uint8_t> rgba = CameraLikePixels(kWidth, kHeight);
  const std::vector<uint8_t> noise = TestPixels(kWidth, kHeight / 3);
  std::copy(noise.begin(), noise.end(), rgba.begin() + rgba.size() / 3);
  WorkerPool pool(4);
  const std::vector<uint8_t> file =
      EncodePngRgba8(rgba.data(), rgba.size(), kWidth, kHeight, &pool);
  EXPECT_EQ(EncodePngRgba8(rgba.data(), rgba.size(), kWidth, kHeight), file);
  EXPECT_GT(ChunksOfType(file, "IDAT"), 8U);
  int32_t width = 0, height = 0;
  EXPECT_TRUE(DecodeWithLibpng(file, &width, &height) == rgba);
  std::ostringstream expected;
  expected << kWidth << " " << kHeight << " " << testing::Hex(rgba) << "\n";
  EXPECT_TRUE(testing::DecodePngWithPython(file) == expected.str());
  const size_t libpng = EncodeWithLibpng(rgba, kWidth, kHeight).size();
  EXPECT_LE(file.size(), libpng + libpng / 100) << "libpng's default makes " << libpng;
}

// A file made by items of a caller's loop, beside work of the caller's own, is the file
// EncodePngRgba8 makes, whether on a pool or in turn; a row that fails fails the file, and the
// caller's work runs each of its items once all the same.
TEST(PngEncoding, ItemsInACallersLoopMakeTheSameFileBesideItsOwnWork) {
  constexpr int32_t kWidth = 640, kHeight = 360;
  const std::vector<uint8_t> rgba = CameraLikePixels(kWidth, kHeight);
  const std::vector<uint8_t> alone = EncodePngRgba8(rgba.data(), rgba.size(), kWidth, kHeight);
  ASSERT_GT(ChunksOfType(alone, "IDAT"), 2U);
  auto rows = [&rgba](int32_t y, uint8_t* out) {
    std::memcpy(out, &rgba[static_cast<size_t>(y) * kWidth * 4], kWidth * 4);
  };
  auto failing = [](int32_t y, uint8_t*) {
    if (y == kHeight / 2)
      throw std::runtime_error("no row");
  };
  WorkerPool pool(4);
  struct Case {
    const char* name;
    WorkerPool* pool;
    int32_t height;
    bool fails;
  };
  for (const Case& c :
       {Case{"on a pool", &pool, kHeight, false}, Case{"in turn", nullptr, kHeight, false},
        Case{"a failing row on a pool", &pool, kHeight, true},
        Case{"a failing row in turn", nullptr, kHeight, true}, Case{"no pixels", &pool, 0, true}}) {
    SCOPED_TRACE(c.name);
    std::vector<std::atomic<int>> runs(37);
    std::vector<uint8_t> file;
    bool made = false;  // an image of no pixels is refused before any item
    try {
      FPngEncoding encoding(kWidth, c.height, c.fails ? FPngRowSource(failing) : rows);
      made = true;
      const size_t items = encoding.ItemCount();
      WorkerPool::RunItems(c.pool, items + runs.size(), [&](size_t item) {
        if (item < items)
          encoding.RunItem(item);
        else
          ++runs.at(item - items);
      });
      file = encoding.Finish();
      EXPECT_FALSE(c.fails) << "no error";
    } catch (const std::exception&) {
      EXPECT_TRUE(c.fails);
    }
    EXPECT_EQ(made, c.height > 0);
    for (size_t i = 0; made && i < runs.size(); ++i) EXPECT_EQ(runs[i].load(), 1) << "item " << i;
    if (!c.fails) {
      EXPECT_TRUE(file == alone);
    }
  }
}

TEST(PngEncoding, WrapperRefusesWhatItCannotEncode) {
  const std::vector<uint8_t> rgba = TestPixels(2, 2);
  struct Case {
    const char* name;
    int64_t size;
    int32_t width, height;
    ERGBFormat format;
    int32_t depth;
  };
  const Case cases[] = {
      {"blue first", 16, 2, 2, ERGBFormat::BGRA, 8},
      {"16-bit channels", 16, 2, 2, ERGBFormat::RGBA, 16},
      {"too few bytes", 12, 2, 2, ERGBFormat::RGBA, 8},
      {"no pixels", 0, 0, 0, ERGBFormat::RGBA, 8},
  };
  for (const Case& c : cases) {
    auto wrapper = LoadImageWrapperModule().CreateImageWrapper(EImageFormat::PNG);
    EXPECT_FALSE(wrapper->SetRaw(rgba.data(), c.size, c.width, c.height, c.format, c.depth))
        << c.name;
    EXPECT_TRUE(wrapper->GetCompressed().empty()) << c.name;
  }
  EXPECT_EQ(LoadImageWrapperModule().CreateImageWrapper(EImageFormat::JPEG), nullptr);
}

TEST(PngEncoding, EncoderNamesABadSize) {
  const std::vector<uint8_t> rgba = TestPixels(2, 2);
  EXPECT_THAT(
      [&] {
        EncodePngRgba8(rgba.data(), rgba.size(), 3, 2);
      },
      ThrowsMessage<std::invalid_argument>(HasSubstr("16 bytes for 3x2 RGBA pixels")));
}

}  // namespace
}  // namespace engine
