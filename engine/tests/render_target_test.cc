/*
 * These tests pin down how a render target keeps its size, pixels and clear colour, and what the
 * surface reads return for them. Most take the texture from a target's resource on the test's
 * thread, then write and read it inside a render command that is flushed before the results are
 * checked. The pointer stays in use across later inits, so the same texture object has to survive
 * a resize, a failed allocation and a release of its pixels. The row reads are checked apart from
 * that, on bare textures and without the command queue.
 */
#include "engine/render/render_target.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/runtime/render_thread.h"

namespace engine {
namespace {

using ::testing::HasSubstr;

// Runs `body` as a render command and waits for it (inline: the queue is not threaded here).
template <class Body>
void OnRenderThread(Body body) {
  EnqueueRenderCommand("Test", body);
  // The bodies capture the caller's locals by reference, so the flush must finish before this
  // returns; it also makes their results ready to check.
  FlushRenderingCommands();
}

TEST(RenderTarget, ResourceAppearsWithASizeAndTakesItInCommandOrder) {
  UTextureRenderTarget2D target;
  EXPECT_EQ(target.GetRenderTargetResource(), nullptr);
  target.InitCustomFormat(4, 2, PF_FloatRGBA, false);
  EXPECT_EQ(target.OverrideFormat, PF_FloatRGBA);
  EXPECT_FALSE(target.bForceLinearGamma);
  EXPECT_EQ(target.GetSurfaceWidth(), 4.0F);
  FTextureRenderTargetResource* resource = target.GetRenderTargetResource();
  ASSERT_NE(resource, nullptr);
  FIntPoint size;
  OnRenderThread([&] {
    size = resource->GetSizeXY();
  });
  EXPECT_EQ(size, (FIntPoint{4, 2}));

  // A resize queued after a command lands after it.
  FIntPoint before_resize;
  // Queued without a flush, so the resize below is issued while this command may still be waiting.
  // It must see 4 x 2 either way, and before_resize has to outlive it until the next flush.
  EnqueueRenderCommand("Before", [&] {
    before_resize = resource->GetSizeXY();
  });
  target.InitAutoFormat(3, 3);
  OnRenderThread([&] {
    size = resource->GetSizeXY();
  });
  EXPECT_EQ(before_resize, (FIntPoint{4, 2}));
  EXPECT_EQ(size, (FIntPoint{3, 3}));
  EXPECT_EQ(target.OverrideFormat, PF_B8G8R8A8);

  // A zero side leaves the target with no resource, so the pointer taken above must not be used
  // from here on.
  target.InitAutoFormat(0, 3);
  EXPECT_EQ(target.GetRenderTargetResource(), nullptr);
  FlushRenderingCommands();
}

TEST(RenderTarget, ByteReadClampsAndRoundsEachChannelWithoutGamma) {
  UTextureRenderTarget2D target;
  target.InitCustomFormat(2, 1, PF_FloatRGBA, false);
  FRHITexture2D* texture = target.GetRenderTargetResource()->GetRenderTargetTexture();
  std::vector<FColor> bytes;
  std::vector<FFloat16Color> halves;
  OnRenderThread([&] {
    // Scaled by 255 and rounded to nearest: 0.25 gives 63.75 and so 64, while -0.5 clamps to 0 and
    // 1.7 to 255.
    texture->Pixels()[0] = FFloat16Color(-0.5F, 0.25F, 1.7F, 1.0F);
    texture->Pixels()[1] =
        FFloat16Color(std::numeric_limits<float>::quiet_NaN(), 0.5F, 1.0F / 255.0F, 0.0F);
    FRHICommandListImmediate& list = FRHICommandListExecutor::GetImmediateCommandList();
    FReadSurfaceDataFlags flags(RCM_UNorm, CubeFace_MAX);
    // With gamma encoding on, 0.25 would come out brighter than 64.
    flags.SetLinearToGamma(false);
    list.ReadSurfaceData(texture, FIntRect(0, 0, 2, 1), bytes, flags);
    list.ReadSurfaceFloatData(texture, FIntRect(0, 0, 2, 1), halves, CubeFace_PosX, 0, 0);
  });
  ASSERT_EQ(bytes.size(), 2U);
  EXPECT_EQ(bytes[0], FColor(0, 64, 255, 255));
  // Read-backs hand the bytes over in the order blue, green, red, alpha.
  const uint8_t in_memory[4] = {255, 64, 0, 255};
  EXPECT_EQ(std::memcmp(&bytes[0], in_memory, 4), 0);
  EXPECT_EQ(bytes[1], FColor(255, 128, 1, 0));  // NaN reads as the largest half
  ASSERT_EQ(halves.size(), 2U);
  EXPECT_EQ(halves[0].R.GetFloat(), -0.5F);
  // The float read does not clamp. 1.7 has no exact half, so the expected value takes the same
  // trip through FFloat16; -0.5 is exact and needs none.
  EXPECT_EQ(halves[0].B.GetFloat(), FFloat16(1.7F).GetFloat());
}

// The row reads give what the whole-texture reads give, row by row, for every kind of half
// (out of range, negative, NaN, infinite, subnormal) and for a texture never written.
TEST(RenderTarget, RowReadsMatchTheWholeReads) {
  constexpr int32_t kWidth = 7, kHeight = 3;
  const float values[] = {0.0F,
                          1.0F,
                          0.5F,
                          -0.25F,
                          1.7F,
                          1e-6F,
                          0.999F,
                          std::numeric_limits<float>::quiet_NaN(),
                          std::numeric_limits<float>::infinity(),
                          65504.0F,
                          0.0039F};
  FRHITexture2D drawn, never_written;
  drawn.Resize(kWidth, kHeight, FLinearColor(0, 0, 0, 1));
  // Pixels() is never called on this one, so its reads have to come from the clear colour. Blue at
  // 1.5 makes them clamp as well.
  never_written.Resize(kWidth, kHeight, FLinearColor(0.2F, 0.6F, 1.5F, 1.0F));
  for (int32_t i = 0; i < kWidth * kHeight; ++i) {
    auto value = [&](int32_t k) {
      // The 11 values shift by 4 from pixel to pixel, and 4 and 11 share no factor, so over 21
      // pixels every value reaches every channel. Pixel 2 starts at index 8 and gets infinity,
      // 65504, 0.0039 and then, wrapped round, 0.
      return values[(i * 4 + k) % (sizeof values / sizeof values[0])];
    };
    drawn.Pixels()[i] = FFloat16Color(value(0), value(1), value(2), value(3));
  }
  for (const FRHITexture2D* texture : {&drawn, &never_written}) {
    std::vector<FColor> bytes;
    std::vector<FFloat16Color> halves;
    CopyTextureBytes(*texture, bytes);
    CopyTextureHalves(*texture, halves);
    for (int32_t y = 0; y < kHeight; ++y) {
      uint8_t rgba[kWidth * 4], bgr[kWidth * 3];
      float red[kWidth];
      ReadTextureRowRgba8(*texture, y, rgba);
      ReadTextureRowBgr8(*texture, y, bgr);
      ReadTextureRowRed(*texture, y, red);
      for (int32_t x = 0; x < kWidth; ++x) {
        const FColor& c = bytes[y * kWidth + x];
        EXPECT_EQ(FColor(rgba[4 * x], rgba[4 * x + 1], rgba[4 * x + 2], rgba[4 * x + 3]), c) << x;
        // The BGR row carries no alpha, so the expected one is borrowed to compare whole colours.
        EXPECT_EQ(FColor(bgr[3 * x + 2], bgr[3 * x + 1], bgr[3 * x], c.A), c) << x;
        // NaN never equals itself, so this also needs a stored NaN to read back as an ordinary
        // number; pixel 10 puts one in red.
        EXPECT_EQ(red[x], halves[y * kWidth + x].R.GetFloat()) << x;
      }
    }
  }
}

TEST(RenderTarget, ReadsClipTheRectangleToTheTexture) {
  UTextureRenderTarget2D target;
  target.InitCustomFormat(3, 2, PF_FloatRGBA, false);
  FRHITexture2D* texture = target.GetRenderTargetResource()->GetRenderTargetTexture();
  std::vector<FFloat16Color> inside, beyond;
  OnRenderThread([&] {
    for (int i = 0; i < 6; ++i)
      texture->Pixels()[i] = FFloat16Color(static_cast<float>(i), 0, 0, 1);
    FRHICommandListImmediate& list = FRHICommandListExecutor::GetImmediateCommandList();
    // The maximum corner is exclusive and clips to (3, 2), leaving columns 1 and 2 of both rows:
    // pixels 1, 2, 4 and 5.
    list.ReadSurfaceFloatData(texture, FIntRect(1, 0, 9, 9), inside, CubeFace_PosX, 0, 0);
    list.ReadSurfaceFloatData(texture, FIntRect(5, 5, 9, 9), beyond, CubeFace_PosX, 0, 0);
  });
  std::vector<float> reds;
  for (const FFloat16Color& p : inside) reds.push_back(p.R.GetFloat());
  EXPECT_EQ(reds, (std::vector<float>{1, 2, 4, 5}));
  EXPECT_TRUE(beyond.empty());
}

// A size whose pixels cannot be held leaves an empty texture (the renderer skips a texture that
// is not its view's size), says why, and a later size that fits makes it whole again.
TEST(RenderTarget, PixelsThatCannotBeAllocatedLeaveAnEmptyTextureThatSaysWhy) {
  // At four halves a pixel, the square of this side needs more bytes than 64 bits can count, so
  // the allocation fails on any machine.
  constexpr int32_t kHuge = std::numeric_limits<int32_t>::max();
  UTextureRenderTarget2D target;
  target.InitCustomFormat(4, 2, PF_FloatRGBA, false);
  FRHITexture2D* texture = target.GetRenderTargetResource()->GetRenderTargetTexture();
  target.InitCustomFormat(kHuge, kHuge, PF_FloatRGBA, false);
  FIntPoint size;
  std::string error;
  std::vector<FFloat16Color> halves;
  OnRenderThread([&] {
    size = texture->GetSizeXY();
    error = texture->AllocationError();
    FRHICommandListImmediate& list = FRHICommandListExecutor::GetImmediateCommandList();
    // The rectangle clips to the empty texture, so the read returns nothing instead of trying to
    // size its output for the huge area.
    list.ReadSurfaceFloatData(texture, FIntRect(0, 0, kHuge, kHuge), halves, CubeFace_PosX, 0, 0);
  });
  EXPECT_EQ(size, (FIntPoint{0, 0}));
  EXPECT_THAT(error, HasSubstr("render target of 2147483647 x 2147483647 pixels could not be "
                               "allocated"));
  EXPECT_TRUE(halves.empty());

  target.InitCustomFormat(3, 3, PF_FloatRGBA, false);
  OnRenderThread([&] {
    size = texture->GetSizeXY();
    error = texture->AllocationError();
    // The last pixel of 3 x 3, so the write needs the whole new size to be there.
    texture->Pixels()[8] = FFloat16Color(1, 0, 0, 1);
  });
  EXPECT_EQ(size, (FIntPoint{3, 3}));
  EXPECT_EQ(error, "");
}

// A target nobody draws into holds no pixels; it reads as its clear colour all the same.
TEST(RenderTarget, PixelMemoryIsTakenOnTheFirstWriteAndGivenBack) {
  UTextureRenderTarget2D target;
  target.ClearColor = FLinearColor(0.25F, 0.5F, 0.75F, 1.0F);
  target.InitCustomFormat(4, 2, PF_FloatRGBA, false);
  FRHITexture2D* texture = target.GetRenderTargetResource()->GetRenderTargetTexture();
  FRHICommandListImmediate& list = FRHICommandListExecutor::GetImmediateCommandList();
  auto read = [&] {
    std::vector<FFloat16Color> halves;
    std::vector<FColor> bytes;
    size_t held = 0;
    OnRenderThread([&] {
      list.ReadSurfaceFloatData(texture, FIntRect(0, 0, 4, 2), halves, CubeFace_PosX, 0, 0);
      list.ReadSurfaceData(texture, FIntRect(0, 0, 4, 2), bytes, FReadSurfaceDataFlags());
      // Asked after both reads, so a zero shows that reading takes no memory either.
      held = texture->AllocatedBytes();
    });
    EXPECT_EQ(halves.size(), 8u);
    EXPECT_EQ(bytes.size(), 8u);
    return std::make_tuple(halves, bytes, held);
  };
  auto [halves, bytes, held] = read();
  EXPECT_EQ(held, 0u);
  EXPECT_EQ(halves.back().G.GetFloat(), 0.5F);
  EXPECT_EQ(bytes.back(), FColor(64, 128, 191, 255));

  OnRenderThread([&] {
    // Only the last pixel is written, yet this first write has to allocate all eight and fill the
    // others with the clear colour.
    texture->Pixels()[7] = FFloat16Color(1, 0, 0, 1);
  });
  std::tie(halves, bytes, held) = read();
  EXPECT_EQ(held, 8 * sizeof(FFloat16Color));
  EXPECT_EQ(halves[0].B.GetFloat(), 0.75F);  // the rest still the clear colour
  EXPECT_EQ(bytes[7], FColor(255, 0, 0, 255));

  // Drops the red pixel with the memory: pixel 7 reads as the clear colour again, while the
  // resource and its size stay.
  target.ReleasePixels();
  std::tie(halves, bytes, held) = read();
  EXPECT_EQ(held, 0u);
  EXPECT_EQ(bytes[7], FColor(64, 128, 191, 255));
  EXPECT_EQ(target.GetRenderTargetResource()->GetSizeXY(), (FIntPoint{4, 2}));
}

TEST(RenderTarget, SurfaceReadsRefuseOtherThreadsAndOtherRanges) {
  FRHITexture2D texture;
  std::vector<FColor> bytes;
  FRHICommandListImmediate& list = FRHICommandListExecutor::GetImmediateCommandList();
  // Called outside a render command, which alone must make it throw.
  EXPECT_THROW(list.ReadSurfaceData(&texture, FIntRect(), bytes, FReadSurfaceDataFlags()),
               std::logic_error);
  bool threw = false;
  OnRenderThread([&] {
    // Caught inside the command, so the exception does not have to pass through the queue to be
    // noticed. Here only the range mode is left to refuse.
    try {
      list.ReadSurfaceData(&texture, FIntRect(), bytes, FReadSurfaceDataFlags(RCM_MinMax));
    } catch (const std::logic_error&) {
      threw = true;
    }
  });
  EXPECT_TRUE(threw);
}

}  // namespace
}  // namespace engine
