#include "engine/render/image_wrapper.h"

#include <png.h>

#include <stdexcept>
#include <string>

namespace engine {

std::vector<uint8_t> EncodePngRgba8(const uint8_t* rgba, size_t size, int32_t width,
                                    int32_t height) {
  if (width <= 0 || height <= 0 ||
      size != static_cast<size_t>(width) * static_cast<size_t>(height) * 4) {
    throw std::invalid_argument("PNG encoding: " + std::to_string(size) + " bytes for " +
                                std::to_string(width) + "x" + std::to_string(height) +
                                " RGBA pixels");
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGBA;
  // Speed before size: no row filters and a light deflate level, a quarter of the default's time
  // for a textured camera image at a fifth more bytes.
  image.flags = PNG_IMAGE_FLAG_FAST;
  // One pass into room for the largest file these pixels can make: measuring first would
  // compress them twice.
  png_alloc_size_t bytes = PNG_IMAGE_PNG_SIZE_MAX(image);
  std::vector<uint8_t> out(bytes);
  if (png_image_write_to_memory(&image, out.data(), &bytes, 0, rgba, 0, nullptr) == 0) {
    const std::string message = image.message;
    png_image_free(&image);
    throw std::runtime_error("PNG encoding failed: " + message);
  }
  out.resize(bytes);
  return out;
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
    return EncodePngRgba8(raw_.data(), raw_.size(), width_, height_);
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
