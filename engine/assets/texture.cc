#include "engine/assets/texture.h"

#include <png.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

#include "engine/assets/object_store.h"
#include "engine/core/engine_log.h"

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
}

std::unique_ptr<UTexture2D> ReadTexture2DFromFile(const std::string& file) {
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
