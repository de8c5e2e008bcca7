/*
 * Decodes PNG and JPEG data into RGBA8 textures. LoadTexture2DFromFile reads the file, lets
 * DecodeImage choose the decoder and passes the result to SetPixels, which also derives the
 * average colour and the mip levels. The steps below it report failure by exception.
 * ReadTexture2DFromFile turns that into a log line and a null result, and ImportFileAsTexture2D
 * adds ownership by the ObjectStore.
 */
#include "engine/assets/texture.h"

#include <png.h>
#include <turbojpeg.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

#include "engine/assets/object_store.h"
#include "engine/assets/surface_revision.h"
#include "engine/core/engine_log.h"
#include "engine/core/strings.h"

namespace engine {

QALT_IMPLEMENT_CLASS(UTexture, "Texture", "Engine", [](UClass&) {})
QALT_IMPLEMENT_CLASS(UTexture2D, "Texture2D", "Engine", [](UClass&) {})

void UTexture2D::SetPixels(int32_t width, int32_t height, std::vector<uint8_t> rgba) {
  // Negative sizes are ruled out before the casts, which would turn them into huge values. A 2x2
  // image needs 16 bytes, and 0x0 with no bytes is accepted as an empty texture.
  if (width < 0 || height < 0 ||
      rgba.size() != static_cast<size_t>(width) * static_cast<size_t>(height) * 4) {
    throw std::invalid_argument("texture " + GetName() + ": " + std::to_string(rgba.size()) +
                                " bytes for " + std::to_string(width) + "x" +
                                std::to_string(height) + " RGBA pixels");
  }
  width_ = width;
  height_ = height;
  pixels_ = std::move(rgba);
  // Colour bytes are averaged after conversion to linear light, so one black and one white pixel
  // give 0.5. Alpha is not sRGB-encoded and is just scaled to 0 to 1.
  const std::array<float, 256>& linear = SrgbToLinearTable();
  double sum[4] = {0, 0, 0, 0};
  for (size_t i = 0; i + 3 < pixels_.size(); i += 4) {
    sum[0] += linear[pixels_[i]];
    sum[1] += linear[pixels_[i + 1]];
    sum[2] += linear[pixels_[i + 2]];
    sum[3] += pixels_[i + 3] / 255.0;
  }
  // Zero pixels would mean dividing by zero below, so an empty texture gets white and no mips.
  const double count = static_cast<double>(pixels_.size() / 4);
  average_ =
      count == 0
          ? FLinearColor(1, 1, 1, 1)
          : FLinearColor(static_cast<float>(sum[0] / count), static_cast<float>(sum[1] / count),
                         static_cast<float>(sum[2] / count), static_cast<float>(sum[3] / count));
  mips_ = count == 0 ? nullptr : std::make_shared<const FTextureMips>(width_, height_, pixels_);
  // Comes last, once pixels, average and mips all describe the new image.
  NoteSurfaceChange();
}

namespace {

constexpr uint8_t kPngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr uint8_t kJpegSignature[] = {0xFF, 0xD8, 0xFF};

template <size_t N>
bool StartsWith(const uint8_t* bytes, size_t size, const uint8_t (&signature)[N]) {
  // The length test comes first so that memcmp does not read past a short input.
  return size >= N && std::memcmp(bytes, signature, N) == 0;
}

FDecodedImage DecodePng(const uint8_t* bytes, size_t size) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, bytes, size) == 0)
    throw std::runtime_error(std::string("damaged PNG image: ") + image.message);
  // Set between the two read calls: it asks libpng to convert any PNG to RGBA, and PNG_IMAGE_SIZE
  // below depends on it.
  image.format = PNG_FORMAT_RGBA;
  FDecodedImage decoded;
  decoded.width = static_cast<int32_t>(image.width);
  decoded.height = static_cast<int32_t>(image.height);
  decoded.rgba.resize(PNG_IMAGE_SIZE(image));
  // A row stride of 0 means tightly packed rows, top row first, which is the layout SetPixels
  // expects.
  if (png_image_finish_read(&image, nullptr, decoded.rgba.data(), 0, nullptr) == 0) {
    const std::string message = image.message;
    png_image_free(&image);
    throw std::runtime_error("damaged PNG image: " + message);
  }
  return decoded;
}

FDecodedImage DecodeJpeg(const uint8_t* bytes, size_t size) {
  // The deleter frees the decoder on every way out, including the throws below.
  std::unique_ptr<void, int (*)(tjhandle)> handle(tjInitDecompress(), tjDestroy);
  if (handle == nullptr)
    throw std::runtime_error("the JPEG decoder cannot start");
  auto* data = const_cast<unsigned char*>(bytes);
  const auto length = static_cast<unsigned long>(size);
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  if (tjDecompressHeader3(handle.get(), data, length, &width, &height, &subsampling, &colorspace) !=
      0) {
    throw std::runtime_error(std::string("damaged JPEG image: ") + tjGetErrorStr2(handle.get()));
  }
  FDecodedImage decoded;
  decoded.width = width;
  decoded.height = height;
  decoded.rgba.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  // Only fatal errors reject the image. With a mere warning, such as for data that ends early, the
  // pixels decoded so far are kept. JPEG has no alpha, and TJPF_RGBA fills it with 255.
  if (tjDecompress2(handle.get(), data, length, decoded.rgba.data(), width, 0, height, TJPF_RGBA,
                    0) != 0 &&
      tjGetErrorCode(handle.get()) == TJERR_FATAL) {
    throw std::runtime_error(std::string("damaged JPEG image: ") + tjGetErrorStr2(handle.get()));
  }
  return decoded;
}

std::vector<uint8_t> ReadWholeFile(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in)
    throw std::runtime_error(std::strerror(errno));
  // The extra parentheses around the first argument keep this from being parsed as a function
  // declaration.
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  if (in.bad())
    throw std::runtime_error("it cannot be read to the end");
  return bytes;
}

}  // namespace

FDecodedImage DecodeImage(const uint8_t* bytes, size_t size) {
  FDecodedImage decoded;
  if (StartsWith(bytes, size, kPngSignature))
    decoded = DecodePng(bytes, size);
  else if (StartsWith(bytes, size, kJpegSignature))
    decoded = DecodeJpeg(bytes, size);
  else
    throw std::runtime_error("not a PNG or JPEG image");
  // Applies to both decoders, so callers can count on at least one pixel.
  if (decoded.width <= 0 || decoded.height <= 0)
    throw std::runtime_error("the image has no pixels");
  return decoded;
}

std::unique_ptr<UTexture2D> LoadTexture2DFromFile(const std::string& file) {
  const std::filesystem::path path(file);
  // Tested by extension before the file is opened, so ".hdr" and ".HDR" get this specific reason
  // instead of the general one from DecodeImage.
  if (ToLowerAscii(path.extension().string()) == ".hdr") {
    throw std::runtime_error(
        "high-dynamic-range (.hdr) images are not supported, only PNG and JPEG");
  }
  std::vector<uint8_t> bytes = ReadWholeFile(file);
  FDecodedImage image = DecodeImage(bytes.data(), bytes.size());
  auto texture = std::make_unique<UTexture2D>();
  texture->SetPixels(image.width, image.height, std::move(image.rgba));
  return texture;
}

std::unique_ptr<UTexture2D> ReadTexture2DFromFile(const std::string& file) {
  try {
    // Any standard exception ends up as a warning and nullptr, including a failed allocation for a
    // very large image.
    return LoadTexture2DFromFile(file);
  } catch (const std::exception& error) {
    EngineLog(LogEngine, ELogVerbosity::Warning,
              "cannot import texture " + file + ": " + error.what());
    return nullptr;
  }
}

UTexture2D* ImportFileAsTexture2D(const std::string& file) {
  std::unique_ptr<UTexture2D> texture = ReadTexture2DFromFile(file);
  if (texture == nullptr)
    return nullptr;
  UTexture2D* raw = texture.get();
  const size_t slash = file.find_last_of('/');
  // A null outer files the texture under the process itself, named after the last path part:
  // "maps/wood.png" becomes "wood.png". Importing the same file again makes a second texture,
  // "wood.png_1".
  ObjectStore::Get().Adopt(std::move(texture), nullptr,
                           slash == std::string::npos ? file : file.substr(slash + 1));
  return raw;
}

}  // namespace engine
