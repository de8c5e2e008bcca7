#include "engine/assets/texture.h"

#include <png.h>

#include <cstdio>
#include <filesystem>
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
  if (width < 0 || height < 0 ||
      rgba.size() != static_cast<size_t>(width) * static_cast<size_t>(height) * 4) {
    throw std::invalid_argument("texture " + GetName() + ": " + std::to_string(rgba.size()) +
                                " bytes for " + std::to_string(width) + "x" +
                                std::to_string(height) + " RGBA pixels");
  }
  width_ = width;
  height_ = height;
  pixels_ = std::move(rgba);
  double sum[4] = {0, 0, 0, 0};
  for (size_t i = 0; i + 3 < pixels_.size(); i += 4) {
    const FLinearColor c = FLinearColor::FromSRGBColor(
        FColor(pixels_[i], pixels_[i + 1], pixels_[i + 2], pixels_[i + 3]));
    sum[0] += c.R;
    sum[1] += c.G;
    sum[2] += c.B;
    sum[3] += c.A;
  }
  const double count = static_cast<double>(pixels_.size() / 4);
  average_ =
      count == 0
          ? FLinearColor(1, 1, 1, 1)
          : FLinearColor(static_cast<float>(sum[0] / count), static_cast<float>(sum[1] / count),
                         static_cast<float>(sum[2] / count), static_cast<float>(sum[3] / count));
  NoteSurfaceChange();
}

std::unique_ptr<UTexture2D> ReadTexture2DFromFile(const std::string& file) {
  const std::filesystem::path path(file);
  if (ToLowerAscii(path.extension().string()) == ".hdr") {
    EngineLog(LogEngine, ELogVerbosity::Warning,
              "cannot import texture " + file +
                  ": high-dynamic-range (.hdr) images are not supported, only PNG");
    return nullptr;
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, file.c_str()) == 0) {
    EngineLog(LogEngine, ELogVerbosity::Warning,
              "cannot import texture " + file + ": " + image.message);
    return nullptr;
  }
  image.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) == 0) {
    EngineLog(LogEngine, ELogVerbosity::Warning,
              "cannot import texture " + file + ": " + image.message);
    png_image_free(&image);
    return nullptr;
  }
  auto texture = std::make_unique<UTexture2D>();
  texture->SetPixels(static_cast<int32_t>(image.width), static_cast<int32_t>(image.height),
                     std::move(pixels));
  return texture;
}

UTexture2D* ImportFileAsTexture2D(const std::string& file) {
  std::unique_ptr<UTexture2D> texture = ReadTexture2DFromFile(file);
  if (texture == nullptr)
    return nullptr;
  UTexture2D* raw = texture.get();
  const size_t slash = file.find_last_of('/');
  ObjectStore::Get().Adopt(std::move(texture), nullptr,
                           slash == std::string::npos ? file : file.substr(slash + 1));
  return raw;
}

}  // namespace engine
