#include "engine/render/image_wrapper.h"

#include <png.h>

#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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
