#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/assets/texture.h"
#include "engine/core/color.h"
#include "engine/render/float16.h"

namespace engine {

// Pixel formats by the engine's numbers (settings give them as numbers). Render targets record
// the format they were made with; every target stores RGBA halves whatever it is.
enum EPixelFormat : uint8_t {
  PF_Unknown = 0,
  PF_A32B32G32R32F = 1,
  PF_B8G8R8A8 = 2,
  PF_G8 = 3,
  PF_G16 = 4,
  PF_DXT1 = 5,
  PF_DXT3 = 6,
  PF_DXT5 = 7,
  PF_UYVY = 8,
  PF_FloatRGB = 9,
  PF_FloatRGBA = 10,
  PF_DepthStencil = 11,
  PF_ShadowDepth = 12,
  PF_R32_FLOAT = 13,
};

struct FIntPoint {
  int32_t X = 0, Y = 0;
  bool operator==(const FIntPoint& o) const { return X == o.X && Y == o.Y; }
};

// A pixel rectangle, Max exclusive.
struct FIntRect {
  FIntPoint Min, Max;
  FIntRect() = default;
  FIntRect(int32_t x0, int32_t y0, int32_t x1, int32_t y1) : Min{x0, y0}, Max{x1, y1} {}
  int32_t Width() const { return Max.X - Min.X; }
  int32_t Height() const { return Max.Y - Min.Y; }
};

// The pixels of a render target: width × height RGBA halves, rows top to bottom. Render thread
// only (the renderer writes it, surface reads copy it). The memory is taken when the pixels are
// first written, so a target nobody draws into costs only its size; until then every pixel
// reads as the clear colour.
class FRHITexture2D {
 public:
  FRHITexture2D() = default;
  // A copy holds its own pixels.
  FRHITexture2D(const FRHITexture2D& other);
  FRHITexture2D& operator=(const FRHITexture2D& other);
  FRHITexture2D(FRHITexture2D&&) = default;
  FRHITexture2D& operator=(FRHITexture2D&&) = default;

  FIntPoint GetSizeXY() const { return {width_, height_}; }
  // Sets the size; every pixel reads as `clear` until written. Frees what the old size held.
  // When pixels of that size could not be had the texture is left empty (0 x 0), so nothing
  // draws into it, and AllocationError says why.
  void Resize(int32_t width, int32_t height, const FLinearColor& clear);
  // For writing: takes the memory (filled with the clear colour) on first use.
  FFloat16Color* Pixels();
  // For a writer that sets every pixel (a render pass): takes the memory on first use without
  // filling it, so that its pages are first touched where the pixels are written.
  FFloat16Color* PixelsToOverwrite();
  // For reading: null while nothing was written (see ClearValue).
  const FFloat16Color* Pixels() const { return pixels_.get(); }
  const FFloat16Color& ClearValue() const { return clear_; }
  // Gives the memory back; the pixels read as the clear colour again.
  void Release();
  size_t AllocatedBytes() const {
    return pixels_ != nullptr ? PixelCount() * sizeof(FFloat16Color) : 0;
  }
  // Empty unless the last Resize could not have its pixels.
  const std::string& AllocationError() const { return allocation_error_; }

 private:
  struct FreePixels {
    void operator()(FFloat16Color* pixels) const { std::free(pixels); }
  };
  size_t PixelCount() const {
    return static_cast<size_t>(std::max(width_, 0)) * static_cast<size_t>(std::max(height_, 0));
  }

  int32_t width_ = 0, height_ = 0;
  FFloat16Color clear_;
  // Null until first written; width × height pixels then.
  std::unique_ptr<FFloat16Color[], FreePixels> pixels_;
  std::string allocation_error_;
};

// A render target's render-thread resource.
class FTextureRenderTargetResource {
 public:
  // Render thread.
  FIntPoint GetSizeXY() const { return texture_.GetSizeXY(); }
  FRHITexture2D* GetRenderTargetTexture() { return &texture_; }

 private:
  FRHITexture2D texture_;
};

// A texture the scene captures draw into. Game thread: the size, format and gamma are set
// here, and the new size reaches the resource through a render command, so the captures and
// reads queued after it see it. Formats and gamma are recorded only: see EPixelFormat.
class UTextureRenderTarget2D : public UTexture {
  QALT_DECLARE_CLASS(UTextureRenderTarget2D, UTexture)

 public:
  UTextureRenderTarget2D();

  // A target of the given size and format; `force_linear_gamma` is recorded.
  void InitCustomFormat(uint32_t width, uint32_t height, EPixelFormat format,
                        bool force_linear_gamma);
  // A target of the given size in the engine's automatic format (PF_B8G8R8A8 recorded).
  void InitAutoFormat(uint32_t width, uint32_t height);

  int32_t SizeX = 0;
  int32_t SizeY = 0;
  EPixelFormat OverrideFormat = PF_Unknown;
  bool bForceLinearGamma = true;
  // 0: the engine default.
  float TargetGamma = 0.0F;
  // What the resource holds before the first capture.
  FLinearColor ClearColor = FLinearColor(0, 0, 0, 1);

  float GetSurfaceWidth() const { return static_cast<float>(SizeX); }
  float GetSurfaceHeight() const { return static_cast<float>(SizeY); }

  // nullptr until the target has been given a non-zero size. Any thread; the resource's
  // contents belong to the render thread.
  FTextureRenderTargetResource* GetRenderTargetResource() const;
  // The resource, kept alive by render commands that outlive the target.
  std::shared_ptr<FTextureRenderTargetResource> GetSharedResource() const { return resource_; }
  // Frees the pixel memory in order with the render commands (the size stays; the next draw
  // takes it again). For a target that no capture draws into any more.
  void ReleasePixels();

 private:
  void UpdateResource();

  std::shared_ptr<FTextureRenderTargetResource> resource_;
  std::atomic<bool> has_resource_{false};
};

enum ERangeCompressionMode { RCM_UNorm, RCM_SNorm, RCM_MinMaxNorm, RCM_MinMax };
enum ECubeFace {
  CubeFace_PosX = 0,
  CubeFace_NegX,
  CubeFace_PosY,
  CubeFace_NegY,
  CubeFace_PosZ,
  CubeFace_NegZ,
  CubeFace_MAX
};

// How ReadSurfaceData converts. Only the UNorm range is implemented; the rest is recorded.
struct FReadSurfaceDataFlags {
  explicit FReadSurfaceDataFlags(ERangeCompressionMode mode = RCM_UNorm,
                                 ECubeFace cube_face = CubeFace_MAX)
      : CompressionMode(mode), CubeFace(cube_face) {}
  void SetLinearToGamma(bool value) { bLinearToGamma = value; }
  void SetMaxDepthRange(float value) { MaxDepthRange = value; }
  void SetOutputStencil(bool value) { bOutputStencil = value; }
  void SetMip(uint8_t mip) { MipLevel = mip; }
  void SetArrayIndex(int32_t index) { ArrayIndex = index; }

  ERangeCompressionMode CompressionMode;
  ECubeFace CubeFace;
  bool bLinearToGamma = true;
  float MaxDepthRange = 16000.0F;
  bool bOutputStencil = false;
  uint8_t MipLevel = 0;
  int32_t ArrayIndex = 0;
};

// Synchronous surface reads. Render thread only: calling them elsewhere throws
// std::logic_error, as does a compression mode other than RCM_UNorm. The rectangle is clipped
// to the texture; `out` gets its pixels row by row.
class FRHICommandListImmediate {
 public:
  // 8-bit read: each channel clamped to 0..1 and rounded to the nearest of 0..255 (NaN, which
  // a half reads as 65504, gives 255).
  // No gamma is applied (the flag is recorded): targets already hold display values.
  void ReadSurfaceData(const FRHITexture2D* texture, const FIntRect& rect, std::vector<FColor>& out,
                       const FReadSurfaceDataFlags& flags);
  // The halves as stored.
  void ReadSurfaceFloatData(const FRHITexture2D* texture, const FIntRect& rect,
                            std::vector<FFloat16Color>& out, ECubeFace cube_face,
                            int32_t array_index, int32_t mip_level);
};

// The conversions of the two reads, for a texture the calling thread owns (a private draw that
// no render target holds), on any thread.
void CopyTextureBytes(const FRHITexture2D& texture, std::vector<FColor>& out);
void CopyTextureHalves(const FRHITexture2D& texture, std::vector<FFloat16Color>& out);
// One row of those reads, for loops that share a texture the calling thread owns among threads:
// row `y`'s 8-bit read as R, G, B, A (a PNG's order) or B, G, R bytes, and its red channel as
// floats.
void ReadTextureRowRgba8(const FRHITexture2D& texture, int32_t y, uint8_t* out);
void ReadTextureRowBgr8(const FRHITexture2D& texture, int32_t y, uint8_t* out);
void ReadTextureRowRed(const FRHITexture2D& texture, int32_t y, float* out);

struct FRHICommandListExecutor {
  static FRHICommandListImmediate& GetImmediateCommandList();
};

}  // namespace engine
