/*
 * Adds repeatable sensor noise to an image: shifted rows, a moving bright band, blocky grain and
 * broken white lines. Every random value is a hash of the seed, a noise frame taken from the time,
 * a stream and a row, pixel or cell, so no generator state is shared and the result doesn't depend
 * on how rows are split between workers. Row shifts come first and need a copy of the image; the
 * other effects then work on each pixel in place.
 */
#include "engine/render/post_process_noise.h"

#include <cmath>
#include <utility>

#include "engine/render/post_process_image_internal.h"

namespace engine {
namespace {

using post_process_internal::Lerp;
using post_process_internal::Load;
using post_process_internal::Rgb;
using post_process_internal::RgbImage;
using post_process_internal::Store;

// The independent random streams of the stages.
enum Stream : uint64_t { kRowShift = 1, kGrain = 2, kNoiseLine = 3, kNoisyPixel = 4 };

// Each step can be undone in 64-bit arithmetic, so two different inputs never give the same
// output.
uint64_t Mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

// The hashes of one image: seed and noise frame are mixed in once.
class Hasher {
 public:
  Hasher(uint32_t seed, int64_t frame) : base_(Mix(Mix(seed) ^ static_cast<uint64_t>(frame))) {}

  // Uniform in [0, 1), 24 bits.
  float operator()(Stream stream, int64_t a, int64_t b = 0) const {
    // The stream sits in the top byte, apart from small row and cell indices. Mixing again before
    // b enters keeps (a, b) and (b, a) from sharing a value.
    const uint64_t h =
        Mix(Mix(base_ ^ (stream << 56) ^ static_cast<uint64_t>(a)) ^ static_cast<uint64_t>(b));
    // A float holds 24 bits exactly, so the largest result is 1 - 2^-24 and a density of 1 passes
    // every draw.
    return static_cast<float>(h >> 40) * (1.0F / 16777216.0F);
  }

 private:
  uint64_t base_;
};

// The pattern holds for 1 / speed seconds: at speed 10, time 2.37 gives frame 23, which lasts
// until 2.4. A speed of 0 or less freezes it at frame 0.
int64_t NoiseFrame(double time_seconds, float speed) {
  const double frame = std::floor(time_seconds * speed);
  // Beyond this the frames would no longer be whole numbers; a stuck pattern is the sane answer.
  constexpr double kLimit = 9.0e15;
  if (!(speed > 0.0F) || !std::isfinite(frame) || std::fabs(frame) > kLimit)
    return 0;
  return static_cast<int64_t>(frame);
}

void ShiftRows(const FSensorNoise& n, const Hasher& hash, ESceneCaptureKind kind,
               FRHITexture2D& image, WorkerPool* pool) {
  // Rows are read from this copy, since a shifted pixel may need a neighbour that the loop has
  // already overwritten.
  const RgbImage source(image);
  const int32_t width = source.width();
  const bool smooth = post_process_internal::SamplesSmoothly(kind);
  // Taken once, before the workers: the first write takes the memory.
  FFloat16Color* pixels = image.Pixels();
  post_process_internal::ForRows(pool, source.height(), [&](int32_t first, int32_t end) {
    for (int32_t v = first; v < end; ++v) {
      // One draw for the whole row, spread to -1..1: strength 0.05 on a 640 pixel width moves it
      // by up to 32 pixels either way.
      const double shift = n.HorzDistortionStrength * width * (2.0 * hash(kRowShift, v) - 1.0);
      FFloat16Color* row = pixels + static_cast<std::size_t>(v) * width;
      for (int32_t u = 0; u < width; ++u) {
        const double x = u + 0.5 - shift, y = v + 0.5;
        const Rgb moved = smooth ? source.Bilinear(x, y) : source.Nearest(x, y);
        Store(row[u], Lerp(source.at(u, v), moved, n.HorzDistortionContrib));
      }
    }
  });
}

// The wave, the grain and the noise lines change each pixel on its own.
void ChangePixels(const FSensorNoise& n, const Hasher& hash, double time_seconds,
                  FRHITexture2D& image, WorkerPool* pool) {
  const int32_t width = image.GetSizeXY().X, height = image.GetSizeXY().Y;
  // Both sizes are divisors below, so they must be positive.
  const bool wave = n.HorzWaveContrib != 0.0F && n.HorzWaveStrength != 0.0F &&
                    n.HorzWaveVertSize > 0.0F && n.HorzWaveScreenSize > 0.0F;
  const bool grain = n.RandContrib != 0.0F;
  const bool lines = n.HorzNoiseLinesContrib != 0.0F && n.HorzNoiseLinesDensityY > 0.0F &&
                     n.HorzNoiseLinesDensityXY > 0.0F;
  if (!wave && !grain && !lines)
    return;
  // RandSize is the number of grain cells across the width: 320 on 640 pixels gives 2 by 2 pixel
  // blocks. Cells get no finer than a pixel, and a size of 0 or less makes the whole image one
  // cell.
  const double cells_per_pixel =
      n.RandSize > 0.0F ? std::min(1.0, static_cast<double>(n.RandSize) / width) : 0.0;
  // Only the fraction of a second matters, because p wraps at 1; the band's motion therefore
  // repeats every second without a jump.
  const double wave_phase = time_seconds - std::floor(time_seconds);
  FFloat16Color* pixels = image.Pixels();
  post_process_internal::ForRows(pool, height, [&](int32_t first, int32_t end) {
    for (int32_t v = first; v < end; ++v) {
      float brighten = 1.0F;
      if (wave) {
        // HorzWaveScreenSize is the band spacing as a share of the height: 0.5 shows two periods,
        // moving down half the height per second. Within a period only the first HorzWaveVertSize
        // is lit, by half a sine that peaks in its middle.
        double p = (v + 0.5) / height / n.HorzWaveScreenSize - wave_phase;
        p -= std::floor(p);
        const double w = p < n.HorzWaveVertSize ? std::sin(M_PI * p / n.HorzWaveVertSize) : 0.0;
        brighten = static_cast<float>(1.0 + n.HorzWaveContrib * n.HorzWaveStrength * w);
      }
      // Drawn once per row; the pixels of a chosen row are then drawn one by one. Densities 0.1
      // and 0.5 whiten about 5% of the image.
      const bool noise_line = lines && hash(kNoiseLine, v) < n.HorzNoiseLinesDensityY;
      const auto cell_v = static_cast<int64_t>(std::floor(v * cells_per_pixel));
      FFloat16Color* row = pixels + static_cast<std::size_t>(v) * width;
      for (int32_t u = 0; u < width; ++u) {
        Rgb c = Load(row[u]);
        c = {c.r * brighten, c.g * brighten, c.b * brighten};
        if (grain) {
          const auto cell_u = static_cast<int64_t>(std::floor(u * cells_per_pixel));
          // RandDensity is the spread around mid grey: 0.4 gives greys from 0.3 to 0.7, and 0 a
          // flat 0.5.
          const float g =
              std::clamp(0.5F + n.RandDensity * (hash(kGrain, cell_u, cell_v) - 0.5F), 0.0F, 1.0F);
          c = Lerp(c, {g, g, g}, n.RandContrib);
        }
        if (noise_line && hash(kNoisyPixel, u, v) < n.HorzNoiseLinesDensityXY)
          c = Lerp(c, {1.0F, 1.0F, 1.0F}, n.HorzNoiseLinesContrib);
        Store(row[u], c);
      }
    }
  });
}

}  // namespace

// A parameter that `read` doesn't find, or that isn't finite, keeps the member's default.
FSensorNoise FSensorNoise::FromParameters(
    const std::function<bool(const std::string&, float&)>& read) {
  FSensorNoise n;
  const std::pair<const char*, float*> fields[] = {
      {"RandContrib", &n.RandContrib},
      {"RandSpeed", &n.RandSpeed},
      {"RandSize", &n.RandSize},
      {"RandDensity", &n.RandDensity},
      {"HorzWaveContrib", &n.HorzWaveContrib},
      {"HorzWaveStrength", &n.HorzWaveStrength},
      {"HorzWaveVertSize", &n.HorzWaveVertSize},
      {"HorzWaveScreenSize", &n.HorzWaveScreenSize},
      {"HorzNoiseLinesContrib", &n.HorzNoiseLinesContrib},
      {"HorzNoiseLinesDensityY", &n.HorzNoiseLinesDensityY},
      {"HorzNoiseLinesDensityXY", &n.HorzNoiseLinesDensityXY},
      {"HorzDistortionContrib", &n.HorzDistortionContrib},
      {"HorzDistortionStrength", &n.HorzDistortionStrength},
  };
  for (const auto& [name, field] : fields) {
    float value = 0.0F;
    if (read(name, value) && std::isfinite(value))
      *field = value;
  }
  return n;
}

// These tests match the ones that switch each stage on below, so a new stage or condition must be
// added in both places.
bool FSensorNoise::Any() const {
  return (HorzDistortionContrib != 0.0F && HorzDistortionStrength != 0.0F) ||
         (HorzWaveContrib != 0.0F && HorzWaveStrength != 0.0F && HorzWaveVertSize > 0.0F &&
          HorzWaveScreenSize > 0.0F) ||
         RandContrib != 0.0F ||
         (HorzNoiseLinesContrib != 0.0F && HorzNoiseLinesDensityY > 0.0F &&
          HorzNoiseLinesDensityXY > 0.0F);
}

void ApplySensorNoise(const FSensorNoise& noise, uint32_t seed, double time_seconds,
                      ESceneCaptureKind kind, FRHITexture2D& image, WorkerPool* pool) {
  if (image.GetSizeXY().X <= 0 || image.GetSizeXY().Y <= 0 || !noise.Any())
    return;
  // NoiseFrame copes with such a time itself, but the wave's phase would become NaN and spread to
  // the pixels.
  if (!std::isfinite(time_seconds))
    time_seconds = 0.0;
  const Hasher hash(seed, NoiseFrame(time_seconds, noise.RandSpeed));
  // Shifting first keeps the band, grain and lines aligned to the pixel grid instead of moving
  // with the rows.
  if (noise.HorzDistortionContrib != 0.0F && noise.HorzDistortionStrength != 0.0F)
    ShiftRows(noise, hash, kind, image, pool);
  ChangePixels(noise, hash, time_seconds, image, pool);
}

}  // namespace engine
