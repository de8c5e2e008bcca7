/*
 * Keeps the pixel memory of render targets and turns it into bytes or floats for readers. Changes
 * of size and releases made on a target travel as render commands to the texture it shares with
 * them, so they take effect in queue order with draws and reads. Pixel memory appears on the first
 * write; until then the readers here substitute the clear colour for the null pointer they get.
 * Rectangle reads go through one clipping copy loop, while row reads use tables indexed by a
 * half's bits.
 */
#include "engine/render/render_target.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "engine/core/engine_log.h"
#include "engine/runtime/render_thread.h"

namespace engine {

QALT_IMPLEMENT_CLASS(UTextureRenderTarget2D, "TextureRenderTarget2D", "Engine", [](UClass&) {})

void FRHITexture2D::Resize(int32_t width, int32_t height, const FLinearColor& clear) {
  // The size is set only once its pixels can be had, since the renderer writes whatever it
  // says. The memory itself is taken on the first write; here it is only asked for.
  width_ = 0;
  height_ = 0;
  allocation_error_.clear();
  try {
    // The reserve serves as a test of the size: the probe's memory goes back at the end of the
    // block. Negative sides count as 0, so they ask for nothing.
    std::vector<FFloat16Color> probe;
    probe.reserve(static_cast<size_t>(std::max(width, 0)) *
                  static_cast<size_t>(std::max(height, 0)));
  } catch (const std::exception& error) {  // std::bad_alloc or std::length_error
    Release();
    allocation_error_ = "the render target of " + std::to_string(width) + " x " +
                        std::to_string(height) + " pixels could not be allocated (" + error.what() +
                        ")";
    EngineLog(LogEngine, ELogVerbosity::Error, allocation_error_);
    return;
  }
  width_ = width;
  height_ = height;
  clear_ = FFloat16Color(clear.R, clear.G, clear.B, clear.A);
  // PixelsToOverwrite keeps any block it finds without checking its size, so the old one has to go
  // here; a larger new size would otherwise be written past its end.
  Release();
}

FRHITexture2D::FRHITexture2D(const FRHITexture2D& other) {
  *this = other;
}

FRHITexture2D& FRHITexture2D::operator=(const FRHITexture2D& other) {
  if (this == &other)
    return *this;
  width_ = other.width_;
  height_ = other.height_;
  clear_ = other.clear_;
  allocation_error_ = other.allocation_error_;
  // Dropping the old block makes PixelsToOverwrite below take one for the size just copied. A
  // source never written leaves this copy without memory too, reading as the copied clear colour.
  pixels_.reset();
  if (other.pixels_ != nullptr)
    std::copy(other.pixels_.get(), other.pixels_.get() + PixelCount(), PixelsToOverwrite());
  return *this;
}

// The contents are indeterminate after a first call, so the caller must set every pixel before
// anything reads them. Returns null for an empty texture and throws std::bad_alloc when the memory
// can't be had.
FFloat16Color* FRHITexture2D::PixelsToOverwrite() {
  static_assert(std::is_trivially_copyable<FFloat16Color>::value &&
                    std::is_trivially_destructible<FFloat16Color>::value,
                "pixels are plain memory");
  const size_t count = PixelCount();
  if (pixels_ == nullptr && count > 0) {
    pixels_.reset(static_cast<FFloat16Color*>(std::malloc(count * sizeof(FFloat16Color))));
    if (pixels_ == nullptr)
      throw std::bad_alloc();
  }
  return pixels_.get();
}

FFloat16Color* FRHITexture2D::Pixels() {
  // The test comes before PixelsToOverwrite because afterwards a fresh block can't be told from
  // one already drawn into, and filling the latter would erase the image.
  if (pixels_ == nullptr) {
    FFloat16Color* pixels = PixelsToOverwrite();
    std::fill(pixels, pixels + PixelCount(), clear_);
  }
  return pixels_.get();
}

void FRHITexture2D::Release() {
  pixels_.reset();
}

// The resource exists from the start and is never replaced, so a pointer from GetSharedResource
// stays good across changes of size.
UTextureRenderTarget2D::UTextureRenderTarget2D()
    : resource_(std::make_shared<FTextureRenderTargetResource>()) {}

void UTextureRenderTarget2D::InitCustomFormat(uint32_t width, uint32_t height, EPixelFormat format,
                                              bool force_linear_gamma) {
  SizeX = static_cast<int32_t>(width);
  SizeY = static_cast<int32_t>(height);
  OverrideFormat = format;
  bForceLinearGamma = force_linear_gamma;
  UpdateResource();
}

void UTextureRenderTarget2D::InitAutoFormat(uint32_t width, uint32_t height) {
  InitCustomFormat(width, height, PF_B8G8R8A8, true);
}

void UTextureRenderTarget2D::UpdateResource() {
  // This flag changes at once on the calling thread, while the texture gets its new size only when
  // the command runs. The command captures the shared resource and copies of the values, never the
  // target itself, which may be gone by then.
  has_resource_ = SizeX > 0 && SizeY > 0;
  // The render thread owns the pixels: resize them in order with the commands that use them.
  EnqueueRenderCommand("UpdateRenderTarget", [resource = resource_, width = std::max(SizeX, 0),
                                              height = std::max(SizeY, 0), clear = ClearColor] {
    resource->GetRenderTargetTexture()->Resize(width, height, clear);
  });
}

void UTextureRenderTarget2D::ReleasePixels() {
  EnqueueRenderCommand("ReleaseRenderTarget", [resource = resource_] {
    resource->GetRenderTargetTexture()->Release();
  });
}

FTextureRenderTargetResource* UTextureRenderTarget2D::GetRenderTargetResource() const {
  return has_resource_ ? resource_.get() : nullptr;
}

namespace {

void CheckRenderThread(const char* what) {
  if (!IsInRenderingThread())
    throw std::logic_error(std::string(what) + " runs on the render thread only");
}

// The part of `rect` inside the texture (empty when none).
FIntRect Clip(const FRHITexture2D& texture, const FIntRect& rect) {
  const FIntPoint size = texture.GetSizeXY();
  FIntRect out(std::clamp(rect.Min.X, 0, size.X), std::clamp(rect.Min.Y, 0, size.Y),
               std::clamp(rect.Max.X, 0, size.X), std::clamp(rect.Max.Y, 0, size.Y));
  if (out.Width() <= 0 || out.Height() <= 0)
    return {};
  return out;
}

uint8_t UNormByte(const FFloat16& half) {
  const float value = half.GetFloat();
  if (!(value > 0.0F))
    return 0;
  // Rounds to nearest, halves up, as lround does for these non-negative values, without its call.
  return static_cast<uint8_t>(std::min(value, 1.0F) * 255.0F + 0.5F);
}

template <class Pixel, class Convert>
void CopyRect(const FRHITexture2D* texture, const FIntRect& rect, std::vector<Pixel>& out,
              Convert convert) {
  out.clear();
  if (texture == nullptr)
    return;
  const FIntRect clipped = Clip(*texture, rect);
  const size_t count = static_cast<size_t>(clipped.Width()) * static_cast<size_t>(clipped.Height());
  // The pointer to const picks the overload that returns null for an unwritten texture, so a read
  // never takes memory.
  const FFloat16Color* pixels = texture->Pixels();
  if (pixels == nullptr) {
    // Never drawn: every pixel is the clear colour.
    out.assign(count, convert(texture->ClearValue()));
    return;
  }
  const int32_t width = texture->GetSizeXY().X;
  out.resize(count);
  Pixel* to = out.data();
  for (int32_t y = clipped.Min.Y; y < clipped.Max.Y; ++y) {
    // Rows are spaced by the whole texture's width, not the clipped one. The index is widened to
    // size_t before the product so that large images don't overflow 32 bits.
    const FFloat16Color* row = pixels + static_cast<size_t>(y) * width;
    for (int32_t x = clipped.Min.X; x < clipped.Max.X; ++x) *to++ = convert(row[x]);
  }
}

FColor UNormColor(const FFloat16Color& p) {
  return FColor(UNormByte(p.R), UNormByte(p.G), UNormByte(p.B), UNormByte(p.A));
}

FFloat16Color AsStored(const FFloat16Color& p) {
  return p;
}

FIntRect Whole(const FRHITexture2D& texture) {
  const FIntPoint size = texture.GetSizeXY();
  return FIntRect(0, 0, size.X, size.Y);
}

}  // namespace

namespace {

// The 8-bit read of every half, as UNormByte gives it: a row's conversion is a lookup a channel.
const uint8_t* UNormBytesOfHalves() {
  // The first call builds the table, and C++ makes other threads wait for it. It has an entry for
  // each 16-bit pattern, so no Encoded value can index outside it.
  static const std::vector<uint8_t> table = [] {
    std::vector<uint8_t> bytes(65536);
    FFloat16 half;
    // The counter is wider than the half's bits: a 16-bit one would wrap from 65535 to 0 and never
    // end the loop.
    for (uint32_t bits = 0; bits < bytes.size(); ++bits) {
      half.Encoded = static_cast<uint16_t>(bits);
      bytes[bits] = UNormByte(half);
    }
    return bytes;
  }();
  return table.data();
}

// GetFloat of every half, by its bits.
const float* FloatsOfHalves() {
  static const std::vector<float> table = [] {
    std::vector<float> values(65536);
    FFloat16 half;
    for (uint32_t bits = 0; bits < values.size(); ++bits) {
      half.Encoded = static_cast<uint16_t>(bits);
      values[bits] = half.GetFloat();
    }
    return values;
  }();
  return table.data();
}

// Row `y` of `texture`, or null when it was never written (every pixel its clear colour).
const FFloat16Color* RowOf(const FRHITexture2D& texture, int32_t y) {
  const FFloat16Color* pixels = texture.Pixels();
  return pixels != nullptr ? pixels + static_cast<size_t>(y) * texture.GetSizeXY().X : nullptr;
}

}  // namespace

// `out` must have room for 4 x width bytes. Threads may read different rows at once as long as
// none writes the texture.
void ReadTextureRowRgba8(const FRHITexture2D& texture, int32_t y, uint8_t* out) {
  const uint8_t* bytes = UNormBytesOfHalves();
  const FFloat16Color* row = RowOf(texture, y);
  const int32_t width = texture.GetSizeXY().X;
  for (int32_t x = 0; x < width; ++x, out += 4) {
    const FFloat16Color& p = row != nullptr ? row[x] : texture.ClearValue();
    out[0] = bytes[p.R.Encoded];
    out[1] = bytes[p.G.Encoded];
    out[2] = bytes[p.B.Encoded];
    out[3] = bytes[p.A.Encoded];
  }
}

// Pixels are packed without padding at the row's end, so `out` needs 3 x width bytes; alpha is
// dropped.
void ReadTextureRowBgr8(const FRHITexture2D& texture, int32_t y, uint8_t* out) {
  const uint8_t* bytes = UNormBytesOfHalves();
  const FFloat16Color* row = RowOf(texture, y);
  const int32_t width = texture.GetSizeXY().X;
  for (int32_t x = 0; x < width; ++x, out += 3) {
    const FFloat16Color& p = row != nullptr ? row[x] : texture.ClearValue();
    out[0] = bytes[p.B.Encoded];
    out[1] = bytes[p.G.Encoded];
    out[2] = bytes[p.R.Encoded];
  }
}

// Values aren't clamped to 0..1, so a depth of 37.5 metres comes out as 37.5. `out` needs width
// floats.
void ReadTextureRowRed(const FRHITexture2D& texture, int32_t y, float* out) {
  const FFloat16Color* row = RowOf(texture, y);
  const int32_t width = texture.GetSizeXY().X;
  const float* floats = FloatsOfHalves();
  for (int32_t x = 0; x < width; ++x)
    out[x] = floats[(row != nullptr ? row[x] : texture.ClearValue()).R.Encoded];
}

void CopyTextureBytes(const FRHITexture2D& texture, std::vector<FColor>& out) {
  CopyRect(&texture, Whole(texture), out, UNormColor);
}

void CopyTextureHalves(const FRHITexture2D& texture, std::vector<FFloat16Color>& out) {
  CopyRect(&texture, Whole(texture), out, AsStored);
}

void FRHICommandListImmediate::ReadSurfaceData(const FRHITexture2D* texture, const FIntRect& rect,
                                               std::vector<FColor>& out,
                                               const FReadSurfaceDataFlags& flags) {
  // Both checks come before CopyRect clears `out`, so a call that throws leaves the caller's
  // vector as it was.
  CheckRenderThread("ReadSurfaceData");
  if (flags.CompressionMode != RCM_UNorm)
    throw std::logic_error("ReadSurfaceData: only the UNorm range compression is implemented");
  CopyRect(texture, rect, out, UNormColor);
}

void FRHICommandListImmediate::ReadSurfaceFloatData(
    const FRHITexture2D* texture, const FIntRect& rect, std::vector<FFloat16Color>& out,
    ECubeFace /*cube_face*/, int32_t /*array_index*/, int32_t /*mip_level*/) {
  CheckRenderThread("ReadSurfaceFloatData");
  CopyRect(texture, rect, out, AsStored);
}

FRHICommandListImmediate& FRHICommandListExecutor::GetImmediateCommandList() {
  static FRHICommandListImmediate list;
  return list;
}

}  // namespace engine
