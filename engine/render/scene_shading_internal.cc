/*
 * Turns batches of rays and their hits into linear colours, and encodes linear colours as sRGB
 * half floats. The shading model's constructor folds sun height, weather and sky into ready-made
 * colours and flags, which its const methods then read for each sample. The sampler's Shade drives
 * a batch in a fixed order: ray directions and eye distances, surfaces through SurfaceAt, texture
 * samples, nearby lights, one batch of shadow rays, and last a colour per sample. Its scratch
 * buffers are thread-local, so threads shading at once share no working memory. The encoding
 * functions stand apart and share one lookup table built on first use.
 */
#include "engine/render/scene_shading_internal.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <new>
#include <optional>
#include <type_traits>
#include <variant>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/collision/eigen_conversions.h"

namespace engine::render_internal {
namespace {

constexpr float kPi = 3.14159265358979F;

// The sky's colours (linear) at the hours the gradient blends between.
struct SkyColours {
  Eigen::Array3f zenith, horizon;
};
const SkyColours kDaySky{{0.073F, 0.214F, 0.694F}, {0.477F, 0.638F, 0.89F}};
const SkyColours kDuskSky{{0.033F, 0.051F, 0.171F}, {0.85F, 0.32F, 0.12F}};
const SkyColours kNightSky{{0.0025F, 0.004F, 0.011F}, {0.01F, 0.013F, 0.028F}};
// The sun's colour high in the sky and at the horizon.
const Eigen::Array3f kHighSun(1.0F, 0.95F, 0.88F);
const Eigen::Array3f kLowSun(1.0F, 0.5F, 0.2F);
const Eigen::Array3f kSnowCover(0.85F, 0.87F, 0.9F);
const Eigen::Array3f kDust(0.55F, 0.4F, 0.24F);
// Fallen leaves and falling maple leaves (sRGB for the falling ones, drawn over the image).
const std::array<Eigen::Array3f, 3> kLeafAlbedo = {Eigen::Array3f(0.55F, 0.16F, 0.03F),
                                                   Eigen::Array3f(0.42F, 0.05F, 0.02F),
                                                   Eigen::Array3f(0.4F, 0.25F, 0.04F)};
const std::array<Eigen::Array3f, 3> kFallingLeaf = {Eigen::Array3f(0.85F, 0.35F, 0.08F),
                                                    Eigen::Array3f(0.7F, 0.12F, 0.06F),
                                                    Eigen::Array3f(0.75F, 0.55F, 0.15F)};

// Clamped cubic ramp from 0 at edge0 to 1 at edge1, level at both ends; halfway gives 0.25 * (3 -
// 1) = 0.5. The edges must differ, or the division is by zero.
float Smoothstep(float edge0, float edge1, float x) {
  const float t = std::clamp((x - edge0) / (edge1 - edge0), 0.0F, 1.0F);
  return t * t * (3.0F - 2.0F * t);
}

float Luminance(const Eigen::Array3f& c) {
  return 0.2126F * c[0] + 0.7152F * c[1] + 0.0722F * c[2];
}

// Blends towards the grey of equal luminance: 0 keeps the colour, 1 makes it grey. The luminance
// weights add up to 1, so brightness stays the same for any amount.
Eigen::Array3f Desaturate(const Eigen::Array3f& c, float amount) {
  return c + (Eigen::Array3f::Constant(Luminance(c)) - c) * amount;
}

// The finite test comes first because std::clamp would pass a NaN on, and it would spread into the
// colours built from the weather.
float Clamp01(float v) {
  return std::isfinite(v) ? std::clamp(v, 0.0F, 1.0F) : 0.0F;
}

// A well-mixed hash of integer cell coordinates, in [0, 1).
float Hash01(int32_t i, int32_t j, int32_t k, uint32_t salt) {
  // Unsigned arithmetic wraps, so negative cell coordinates hash as well as positive ones.
  // Different salts give one cell several unrelated picks, such as whether it is filled, where its
  // centre lies and which colour it takes.
  uint32_t h = static_cast<uint32_t>(i) * 0x8DA6B343U ^ static_cast<uint32_t>(j) * 0xD8163841U ^
               static_cast<uint32_t>(k) * 0xCB1AB31FU ^ salt * 0x165667B1U;
  h ^= h >> 15;
  h *= 0x2C1B3C6DU;
  h ^= h >> 12;
  h *= 0x297A2D39U;
  h ^= h >> 15;
  // Keeps the top 24 bits, which a float holds exactly, so the largest result is 16777215 /
  // 16777216 and stays below 1.
  return static_cast<float>(h >> 8) * (1.0F / 16777216.0F);
}

int32_t FloorToInt(float v) {
  // Floor, not a plain cast: -0.3 must fall in cell -1. Truncation would put it in cell 0 and make
  // that cell twice as wide as the others.
  return static_cast<int32_t>(std::floor(v));
}

// m · v written out: the compiler keeps Eigen's general product out of line, a call per pixel.
inline Eigen::Vector3f Times(const Eigen::Matrix3f& m, const Eigen::Vector3f& v) {
  return Eigen::Vector3f(m(0, 0) * v.x() + m(0, 1) * v.y() + m(0, 2) * v.z(),
                         m(1, 0) * v.x() + m(1, 1) * v.y() + m(1, 2) * v.z(),
                         m(2, 0) * v.x() + m(2, 1) * v.y() + m(2, 2) * v.z());
}

// The sky's colours for a sun whose height (sine of its elevation) is h.
SkyColours SkyFor(float h) {
  const auto mix = [](const SkyColours& a, const SkyColours& b, float t) {
    return SkyColours{a.zenith + (b.zenith - a.zenith) * t,
                      a.horizon + (b.horizon - a.horizon) * t};
  };
  // The branches meet without a jump: at h = 0.3 the dusk-to-day blend has reached 1, and at 0.02
  // the night-to-dusk blend has. For example h = 0.16 gives (0.16 - 0.02) / 0.28 = 0.5, halfway
  // from dusk to day.
  if (h >= 0.3F)
    return kDaySky;
  if (h >= 0.02F)
    return mix(kDuskSky, kDaySky, (h - 0.02F) / 0.28F);
  if (h >= -0.15F)
    return mix(kNightSky, kDuskSky, (h + 0.15F) / 0.17F);
  return kNightSky;
}

// The falling-particle layers: how far away each is and how large it looks.
struct ParticleLayer {
  // Metres from the eye. A layer is drawn only over pixels whose surface lies farther away than
  // this, so near objects hide it.
  float depth_m;
  // Multiplies the sizes and speeds of the particles, so farther layers look smaller and slower.
  float scale;
};
constexpr std::array<ParticleLayer, 3> kParticleLayers = {
    {{2.0F, 1.0F}, {5.0F, 0.6F}, {12.0F, 0.35F}}};

// Coverage (0..1) of a round particle per cell of `cell` pixels at (x, y), falling at `speed`
// pixels a second with `amount` of the cells holding one; `variant` receives the particle's
// random pick in [0, 1).
float RoundParticles(float x, float y, float t, float cell, float speed, float radius, float amount,
                     int32_t layer, uint32_t salt, float* variant) {
  // Moves the pixel back along the fall instead of moving the particles, so the pattern stays
  // fixed in its cells. As t grows the particles travel towards larger y and drift towards smaller
  // x by 6% of their speed.
  const float fy = y - t * speed;
  const float fx = x + 0.06F * t * speed;
  const int32_t i = FloorToInt(fx / cell), j = FloorToInt(fy / cell);
  // An empty cell leaves *variant untouched, so a caller may use it only when the coverage
  // returned is above 0.
  if (Hash01(i, j, layer, salt) >= amount)
    return 0.0F;
  // The centre keeps 15% of a cell away from the cell's edges, because a pixel looks up its own
  // cell only and the part of a disc reaching into a neighbour is not drawn.
  const float cx = (static_cast<float>(i) + 0.15F + 0.7F * Hash01(i, j, layer, salt + 1)) * cell;
  const float cy = (static_cast<float>(j) + 0.15F + 0.7F * Hash01(i, j, layer, salt + 2)) * cell;
  const float d = std::hypot(fx - cx, fy - cy);
  *variant = Hash01(i, j, layer, salt + 3);
  // A soft edge one pixel wide: full coverage up to radius - 0.5, none from radius + 0.5.
  return std::clamp(radius - d + 0.5F, 0.0F, 1.0F);
}

}  // namespace

namespace {

// The sRGB curve's halves by the square root of the linear value (steps fine near black, where
// the curve is steep), 4096 steps: within a tenth of an 8-bit step of the curve.
constexpr int kEncodeSteps = 4096;
struct EncodedStep {
  FFloat16 half;
  float value;  // the half's own value
};
const EncodedStep* EncodeTable() {
  // Built by the first caller while other threads arriving meanwhile wait, as the language
  // guarantees for a local static. It is not freed, so it stays usable during program exit.
  static const EncodedStep* const table = [] {
    // One entry more than the steps, because both ends, 0 and 4096, are valid indices.
    auto* t = new EncodedStep[kEncodeSteps + 1];
    for (int i = 0; i <= kEncodeSteps; ++i) {
      // The index stands for the square root of the linear value, so the entry's colour is its
      // square: step 1024 has root 0.25, linear value 0.0625 and encodes to about 0.277.
      const float root = static_cast<float>(i) / kEncodeSteps;
      const float c = root * root;
      t[i].half =
          FFloat16(c <= 0.0031308F ? 12.92F * c : 1.055F * std::pow(c, 1.0F / 2.4F) - 0.055F);
      // Read back from the half, so a brightness summed from these values matches what the pixel
      // holds after rounding.
      t[i].value = t[i].half.GetFloat();
    }
    return t;
  }();
  return table;
}

inline const EncodedStep& EncodedStepOf(const EncodedStep* table, float linear) {
  // Also 0 for NaN.
  const float clamped = linear > 0.0F ? (linear < 1.0F ? linear : 1.0F) : 0.0F;
  // Adding 0.5 rounds to the nearest step: linear 0.25 has root 0.5 and takes entry 2048. The
  // largest input, 1, gives 4096.5 and truncates to the last entry, so the index stays in the
  // table.
  return table[static_cast<int>(std::sqrt(clamped) * kEncodeSteps + 0.5F)];
}

}  // namespace

FFloat16 SrgbEncodedHalf(float linear) {
  return EncodedStepOf(EncodeTable(), linear).half;
}

void SrgbEncodedHalves(const Eigen::Array3f& linear, FFloat16* out) {
  const EncodedStep* table = EncodeTable();
  for (int c = 0; c < 3; ++c) out[c] = EncodedStepOf(table, linear[c]).half;
}

namespace {

// The three channels' steps of the table, and the brightness of their halves.
inline float EncodedStepsOf(const EncodedStep* table, const Eigen::Array3f& linear,
                            const EncodedStep** r_out, const EncodedStep** g_out,
                            const EncodedStep** b_out) {
#if defined(__SSE2__)
  // The three channels' steps side by side, by the same operations as EncodedStepOf: max puts 0
  // for NaN, as the comparisons do there.
  const __m128 clamped =
      _mm_min_ps(_mm_max_ps(_mm_setr_ps(linear[0], linear[1], linear[2], 0.0F), _mm_setzero_ps()),
                 _mm_set1_ps(1.0F));
  // Truncates like the int cast in EncodedStepOf, so both builds choose the same entry. In the
  // clamp above, zero must stay the second operand of max, since that is the one returned when a
  // lane is NaN.
  const __m128i steps = _mm_cvttps_epi32(
      _mm_add_ps(_mm_mul_ps(_mm_sqrt_ps(clamped), _mm_set1_ps(static_cast<float>(kEncodeSteps))),
                 _mm_set1_ps(0.5F)));
  // The aligned store below needs 16-byte alignment. The fourth lane was filled with 0 and its
  // index goes unused.
  alignas(16) int32_t index[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(index), steps);
  const EncodedStep& r = table[index[0]];
  const EncodedStep& g = table[index[1]];
  const EncodedStep& b = table[index[2]];
#else
  const EncodedStep& r = EncodedStepOf(table, linear[0]);
  const EncodedStep& g = EncodedStepOf(table, linear[1]);
  const EncodedStep& b = EncodedStepOf(table, linear[2]);
#endif
  *r_out = &r;
  *g_out = &g;
  *b_out = &b;
  // Weighs the encoded values, unlike Luminance, which takes linear ones. The weights add up to 1,
  // so white has brightness 1.
  return 0.299F * r.value + 0.587F * g.value + 0.114F * b.value;
}

}  // namespace

// The brightness comes from the same table entries as the halves, so no half has to be converted
// back to a float.
float SrgbEncodedHalvesAndBrightness(const Eigen::Array3f& linear, FFloat16* out) {
  const EncodedStep *r, *g, *b;
  const float brightness = EncodedStepsOf(EncodeTable(), linear, &r, &g, &b);
  out[0] = r->half;
  out[1] = g->half;
  out[2] = b->half;
  return brightness;
}

// `pixels` and `brightness` each need room for `count` entries; a count of 0 writes nothing.
void SrgbEncodedPixels(const Eigen::Array3f* linear, std::size_t count, uint64_t* pixels,
                       float* brightness) {
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "a pixel's R lies lowest");
  const EncodedStep* table = EncodeTable();
  for (std::size_t i = 0; i < count; ++i) {
    const EncodedStep *r, *g, *b;
    brightness[i] = EncodedStepsOf(table, linear[i], &r, &g, &b);
    // R takes bits 0 to 15, G 16 to 31 and B 32 to 47; the top 16 bits are the half float 1.0 as
    // alpha. Each half is widened to 64 bits before its shift, which would otherwise push it out
    // of a narrower integer.
    pixels[i] = uint64_t{r->half.Encoded} | uint64_t{g->half.Encoded} << 16 |
                uint64_t{b->half.Encoded} << 32 | uint64_t{0x3C00} << 48;
  }
}

namespace {

#if defined(__SSE2__)
// Four segments' directions, component by component, and their lengths: the squares summed in
// the order Eigen's norm sums them, x² + (y² + z²).
struct FourDirections {
  __m128 x, y, z, length;
};

// b - a of four pairs of points, with their lengths, built in registers: stores of single
// lanes read back as one vector would wait on each other.
template <class From, class To>
inline FourDirections DirectionsOf(From a, To b) {
  // `a` and `b` are called with a lane number from 0 to 3 and return that lane's point, so the
  // same body serves a segment's two ends and a single eye point repeated four times.
  const auto lanes = [](auto get) {
    return _mm_setr_ps(get(0), get(1), get(2), get(3));
  };
  FourDirections d;
  d.x = _mm_sub_ps(lanes([&](int j) {
                     return b(j).x();
                   }),
                   lanes([&](int j) {
                     return a(j).x();
                   }));
  d.y = _mm_sub_ps(lanes([&](int j) {
                     return b(j).y();
                   }),
                   lanes([&](int j) {
                     return a(j).y();
                   }));
  d.z = _mm_sub_ps(lanes([&](int j) {
                     return b(j).z();
                   }),
                   lanes([&](int j) {
                     return a(j).z();
                   }));
  d.length = _mm_sqrt_ps(
      _mm_add_ps(_mm_mul_ps(d.x, d.x), _mm_add_ps(_mm_mul_ps(d.y, d.y), _mm_mul_ps(d.z, d.z))));
  return d;
}

inline FourDirections DirectionsOf(const collision::TraceSegment* s) {
  return DirectionsOf(
      [s](int j) -> const Eigen::Vector3f& {
        return s[j].start;
      },
      [s](int j) -> const Eigen::Vector3f& {
        return s[j].end;
      });
}
#endif

}  // namespace

// Four segments at a time where SSE2 is there, the remaining zero to three by the scalar loop.
// Each segment must have some length: one whose ends coincide divides 0 by 0 and yields NaN on
// either path.
void UnitDirections(const collision::TraceSegment* segments, std::size_t count,
                    Eigen::Vector3f* directions) {
  static_assert(sizeof(Eigen::Vector3f) == 3 * sizeof(float), "directions lie float by float");
  std::size_t i = 0;
#if defined(__SSE2__)
  for (; i + 4 <= count; i += 4) {
    const FourDirections d = DirectionsOf(segments + i);
    const __m128 x = _mm_div_ps(d.x, d.length);
    const __m128 y = _mm_div_ps(d.y, d.length);
    const __m128 z = _mm_div_ps(d.z, d.length);
    // Lanes to directions: each row x, y, z and a spare lane, which the next row's store
    // overwrites (the last row's is left out).
    const __m128 xy01 = _mm_unpacklo_ps(x, y), xy23 = _mm_unpackhi_ps(x, y);
    // Doubling z fills the spare lanes. The first row becomes x0 y0 z0 z0 at float 0, the second
    // x1 y1 z1 z1 at float 3, so the second row's x1 replaces the spare z0.
    const __m128 zz01 = _mm_unpacklo_ps(z, z), zz23 = _mm_unpackhi_ps(z, z);
    const __m128 last = _mm_movehl_ps(zz23, xy23);
    float* out = directions[i].data();
    _mm_storeu_ps(out, _mm_movelh_ps(xy01, zz01));
    _mm_storeu_ps(out + 3, _mm_movehl_ps(zz01, xy01));
    _mm_storeu_ps(out + 6, _mm_movelh_ps(xy23, zz23));
    // Four directions are exactly 12 floats, so the last row is stored as x3 y3 and then z3 alone.
    // A full four-lane store at out + 9 would write a thirteenth float, past the array when this
    // is the final group.
    _mm_storel_pi(reinterpret_cast<__m64*>(out + 9), last);
    _mm_store_ss(out + 11, _mm_movehl_ps(last, last));
  }
#endif
  for (; i < count; ++i) {
    const Eigen::Vector3f along = segments[i].end - segments[i].start;
    directions[i] = along / along.norm();
  }
}

// Measures to the start of each segment, not its end; the sampler adds the hit's distance along
// the ray to get the distance from the eye.
void DistancesFrom(const Eigen::Vector3f& eye, const collision::TraceSegment* segments,
                   std::size_t count, float* distances) {
  std::size_t i = 0;
#if defined(__SSE2__)
  for (; i + 4 <= count; i += 4) {
    const collision::TraceSegment* s = segments + i;
    const FourDirections d = DirectionsOf(
        [&eye](int) -> const Eigen::Vector3f& {
          return eye;
        },
        [s](int j) -> const Eigen::Vector3f& {
          return s[j].start;
        });
    _mm_storeu_ps(distances + i, d.length);
  }
#endif
  for (; i < count; ++i) distances[i] = (segments[i].start - eye).norm();
}

// Works out once what would be the same for each pixel. The order counts: the clamped weather
// gives overcast_, that tints the sky and dims the sun, and the sky light, ground light, fog and
// dust colours are built from those results.
FShadingModel::FShadingModel(const FSceneLighting& lighting, float units_per_meter)
    : units_per_meter_(units_per_meter > 0.0F ? units_per_meter : 100.0F) {
  // A direction with a NaN or infinite component falls back to straight up, so the dot products
  // with it later stay finite.
  sun_direction_ = lighting.sun_direction.normalized();
  if (!sun_direction_.allFinite())
    sun_direction_ = Eigen::Vector3f::UnitZ();
  const FSceneWeather& w = lighting.weather;
  weather_.rain = Clamp01(w.rain);
  weather_.road_wetness = Clamp01(w.road_wetness);
  weather_.snow = Clamp01(w.snow);
  weather_.road_snow = Clamp01(w.road_snow);
  weather_.maple_leaf = Clamp01(w.maple_leaf);
  weather_.road_leaf = Clamp01(w.road_leaf);
  weather_.dust = Clamp01(w.dust);
  weather_.fog = Clamp01(w.fog);
  weather_.time_seconds = std::isfinite(w.time_seconds) ? w.time_seconds : 0.0;
  weather_on_ = weather_.Any();
  // These flags let the per-pixel code skip a whole group of effects with one test when its
  // amounts are all 0.
  ground_weather_ =
      weather_.road_wetness > 0.0F || weather_.road_snow > 0.0F || weather_.road_leaf > 0.0F;
  veils_ = weather_.fog > 0.0F || weather_.dust > 0.0F;
  falling_particles_ = weather_.rain > 0.0F || weather_.snow > 0.0F || weather_.maple_leaf > 0.0F;
  // Takes the stronger of rain and snow, so that both together do not darken the sky twice. Rain
  // 0.5 alone gives 0.4; full rain with full dust would give 1.1 and is capped at 1.
  overcast_ = std::min(1.0F, 0.8F * std::max(weather_.rain, weather_.snow) + 0.3F * weather_.dust);

  // With a unit direction, z is the sine of the sun's elevation; the clamp removes rounding just
  // beyond 1.
  const float h = std::clamp(sun_direction_.z(), -1.0F, 1.0F);
  const SkyColours sky = SkyFor(h);
  // Under a full overcast the zenith loses 70% of its saturation and 35% of its brightness; the
  // horizon loses only 20% of its brightness.
  zenith_ = Desaturate(sky.zenith, 0.7F * overcast_) * (1.0F - 0.35F * overcast_);
  horizon_ = Desaturate(sky.horizon, 0.7F * overcast_) * (1.0F - 0.2F * overcast_);
  const Eigen::Array3f sun_colour = kLowSun + (kHighSun - kLowSun) * Smoothstep(0.0F, 0.45F, h);
  Eigen::Array3f intensity = lighting.sun_intensity.array();
  if (!intensity.allFinite())
    intensity = Eigen::Array3f::Ones();
  // A negative channel would take light away from surfaces instead of adding it.
  intensity = intensity.max(0.0F);
  // Direct sun fades in while its height goes from -0.02 to 0.06 instead of switching on: at
  // height 0 the ramp is at 0.25, which gives about 16%. A full overcast leaves 30% of the light.
  sun_ = sun_colour * intensity *
         (kSunIrradiance * Smoothstep(-0.02F, 0.06F, h) * (1.0F - 0.7F * overcast_));
  // False once the sun has sunk below the ramp or its intensity is zero; no shadow rays are then
  // set up and the sun terms are skipped.
  sun_on_ = (sun_ > 0.0F).any();
  // The glow begins at a lower sun than the direct light does, so the sky brightens before
  // sunrise. The intensity is capped at 4 to keep a very strong sun from washing out the sky, and
  // a full overcast removes the glow.
  sun_glow_ =
      sun_colour * intensity.min(4.0F) * (Smoothstep(-0.12F, 0.05F, h) * (1.0F - overcast_));
  sky_light_ = Desaturate((zenith_ + horizon_) * 0.5F, 0.4F) * kSkyLightScale;
  const Eigen::Array3f ground_albedo(kGroundAlbedo[0], kGroundAlbedo[1], kGroundAlbedo[2]);
  // What level ground sends back up: h is also the cosine between the sun and straight up, so it
  // scales the sun's share, and a sun below the horizon adds nothing.
  ground_light_ = ground_albedo * (sun_ * std::max(h, 0.0F) + sky_light_);
  fog_colour_ = Desaturate(horizon_, 0.6F);
  // Dust has no light of its own, so it follows the horizon's brightness and darkens at night,
  // held between 2% and 100% of its colour.
  dust_colour_ = kDust * std::clamp(1.2F * Luminance(horizon_), 0.02F, 1.0F);
  for (const FSceneLight& light : lighting.lights) {
    // Drops lights that could add nothing or would spread NaN. The positive radius is also what
    // lets Shade divide by its square.
    if ((light.intensity.array() > 0.0F).any() && light.intensity.allFinite() &&
        light.position.allFinite() && light.attenuation_radius > 0.0F) {
      lights_.push_back(light);
    }
  }
}

// `d` must be a unit vector. The sun's disk is left out, because wet ground reflects this gradient
// and adds its own highlight only where the sun reaches it.
Eigen::Array3f FShadingModel::SkyGradient(const Eigen::Vector3f& d) const {
  const float up = d.z();
  // Below the horizon the colour darkens evenly to 75% straight down, without any sun glow.
  if (up <= 0.0F)
    return horizon_ * (1.0F + 0.25F * std::max(up, -1.0F));
  // The square root makes the colour change fastest near the horizon: at up = 0.25 it is already
  // halfway to the zenith's.
  const Eigen::Array3f sky = horizon_ + (zenith_ - horizon_) * std::sqrt(up);
  const float toward_sun = std::max(0.0F, d.dot(sun_direction_));
  // Powers 8 and 64 by multiplication, for a wide halo and a tight one. Where the cosine to the
  // sun is 0.9 they are about 0.43 and 0.001, so only the wide one is left.
  const float t2 = toward_sun * toward_sun, t4 = t2 * t2, t8 = t4 * t4;
  const float t64 = t8 * t8 * t8 * t8 * t8 * t8 * t8 * t8;
  return sky + sun_glow_ * (0.25F * t8 + 0.5F * t64);
}

Eigen::Array3f FShadingModel::Sky(const Eigen::Vector3f& d) const {
  Eigen::Array3f sky = SkyGradient(d);
  // The disk goes in before the veils so that fog and dust cover it too. It uses the glow colour,
  // so a full overcast hides it as well.
  if (d.dot(sun_direction_) > kSunDiskCosine)
    sky += sun_glow_ * 4.0F;
  if (veils_) {
    // The sky has no distance to fade over, so fog and dust cover fixed shares of it, at most 90%
    // and 70%.
    sky += (fog_colour_ - sky) * (0.9F * weather_.fog);
    sky += (dust_colour_ - sky) * (0.7F * weather_.dust);
  }
  return sky;
}

// The share hidden grows as 1 - exp(-distance * density): nothing at distance 0, about 63% where
// the product is 1. Fog goes before dust, the same order as in Sky.
Eigen::Array3f FShadingModel::Veil(const Eigen::Array3f& colour, float distance_m) const {
  Eigen::Array3f c = colour;
  if (weather_.fog > 0.0F)
    c += (fog_colour_ - c) * (1.0F - std::exp(-distance_m * kFogPerMeter * weather_.fog));
  if (weather_.dust > 0.0F)
    c += (dust_colour_ - c) * (1.0F - std::exp(-distance_m * kDustPerMeter * weather_.dust));
  return c;
}

// A coarse choice for a whole batch: a light is kept if it reaches the box, even if it reaches
// none of the points in it, and Shade tests each distance again. The pointers lead into lights_,
// so they last only as long as this model and its list stay unchanged.
void FShadingModel::LightsNear(const Eigen::AlignedBox3f& box, Lights* lights) const {
  lights->clear();
  for (const FSceneLight& light : lights_) {
    if (box.squaredExteriorDistance(light.position) <
        light.attenuation_radius * light.attenuation_radius) {
      lights->push_back(&light);
    }
  }
}

// `normal` and `ray` must be unit vectors, `ray` leading from the eye to the surface. Weather
// first changes the albedo, then the light is summed, wet gloss is added, and the veil comes last
// so that it covers the gloss too.
Eigen::Array3f FShadingModel::Shade(const Eigen::Vector3f& point, const Eigen::Vector3f& normal,
                                    const Eigen::Array3f& albedo, const Eigen::Vector3f& ray,
                                    bool lit, float distance_m, const Lights& lights) const {
  Eigen::Array3f a = albedo;
  float wet = 0.0F;
  // Weather settles only on faces that look upwards: steeper than about 53 degrees gets none, and
  // the effect fades in up to a z of 0.95, so there is no hard line on curved ground.
  if (ground_weather_ && normal.z() > 0.6F) {
    const float up = Smoothstep(0.6F, 0.95F, normal.z());
    wet = weather_.road_wetness * up;
    a *= 1.0F - 0.5F * wet;
    if (weather_.road_leaf > 0.0F) {
      // Leaves of about 12 cm on two offset grids of 25 cm cells.
      const float cell = 0.25F * units_per_meter_;
      for (int grid = 0; grid < 2; ++grid) {
        // Cells are laid out by world position, so leaves stay in place on the ground while the
        // view moves.
        const float gx = point.x() / cell + 0.5F * grid, gy = point.y() / cell + 0.5F * grid;
        const int32_t i = FloorToInt(gx), j = FloorToInt(gy);
        if (Hash01(i, j, grid, 11) >= 0.9F * weather_.road_leaf)
          continue;
        const float cx = static_cast<float>(i) + 0.2F + 0.6F * Hash01(i, j, grid, 12);
        const float cy = static_cast<float>(j) + 0.2F + 0.6F * Hash01(i, j, grid, 13);
        // Measured in cells, not engine units, since gx and gy were divided by the cell size.
        if (std::hypot(gx - cx, gy - cy) < 0.45F) {
          const Eigen::Array3f& leaf =
              kLeafAlbedo[static_cast<size_t>(Hash01(i, j, grid, 14) * 3.0F) % 3];
          a += (leaf - a) * up;
          // A leaf found on the first grid hides one the second grid may have at the same place.
          break;
        }
      }
    }
    // After the leaves, so that snow covers them. It also takes away wetness: with cover 0.5, a
    // wetness of 0.8 drops to 0.4 and the gloss weakens with it.
    if (weather_.road_snow > 0.0F) {
      const float cover = weather_.road_snow * up;
      a += (kSnowCover - a) * cover;
      wet *= 1.0F - cover;
    }
  }
  // Sky light from above, the ground's bounce from below.
  const float above = 0.5F + 0.5F * std::clamp(normal.z(), -1.0F, 1.0F);
  // A normal pointing up takes only sky light, one pointing down only ground light, and a vertical
  // wall half of each.
  Eigen::Array3f light = sky_light_ * above + ground_light_ * (1.0F - above);
  if (lit && sun_on_)
    light += sun_ * std::max(0.0F, normal.dot(sun_direction_));
  // `lit` concerns the sun alone; these lights are added without a shadow test.
  for (const FSceneLight* near : lights) {
    const FSceneLight& l = *near;
    const Eigen::Vector3f to_light = l.position - point;
    const float d2 = to_light.squaredNorm();
    const float r2 = l.attenuation_radius * l.attenuation_radius;
    if (d2 >= r2)
      continue;
    const float d = std::sqrt(d2);
    // A point exactly at the light has no direction to it; using the normal avoids 0 / 0 and
    // counts the surface as facing the light.
    const Eigen::Vector3f dir = d > 0.0F ? Eigen::Vector3f(to_light / d) : normal;
    const float facing = normal.dot(dir);
    if (facing <= 0.0F)
      continue;
    float spot = 1.0F;
    if (l.cos_outer > -1.0F) {
      // The negated dot is the cosine between the spot's axis and the way from the light to the
      // point. The upper edge is kept at least 1e-4 above the lower one, so equal cones do not
      // make Smoothstep divide by zero.
      spot = Smoothstep(l.cos_outer, std::max(l.cos_inner, l.cos_outer + 1e-4F),
                        -dir.dot(l.direction));
      if (spot <= 0.0F)
        continue;
    }
    const float ratio = d2 / r2;
    // Brings the light smoothly to 0 at its radius, so the cutoff above leaves no visible ring. At
    // half the radius the ratio is 0.25 and the factor still (1 - 0.0625)², about 0.88.
    const float window = (1.0F - ratio * ratio) * (1.0F - ratio * ratio);
    // The falloff is by the square of the distance in metres. The 10 cm floor keeps it from
    // growing without limit next to the light.
    const float d_m = std::max(d / units_per_meter_, 0.1F);
    light += l.intensity.array() * (kPointLightUnit * window * spot * facing / (d_m * d_m));
  }
  Eigen::Array3f colour = a * light;
  if (wet > 0.0F) {
    const float cosine = std::min(1.0F, std::fabs(ray.dot(normal)));
    // Schlick's approximation for a thin water film: 2% reflection looking straight down, about 5%
    // at a cosine of 0.5, and 100% at a grazing view.
    const float fresnel = 0.02F + 0.98F * std::pow(1.0F - cosine, 5.0F);
    const Eigen::Vector3f reflected = ray - 2.0F * ray.dot(normal) * normal;
    // The plain gradient without the sun's disk; the narrow highlight below stands in for it and
    // appears only where the sun is not shadowed.
    Eigen::Array3f gloss = SkyGradient(reflected) * fresnel;
    if (lit && sun_on_)
      gloss += sun_ * (4.0F * std::pow(std::max(0.0F, reflected.dot(sun_direction_)), 300.0F));
    colour += gloss * wet;
  }
  return veils_ ? Veil(colour, distance_m) : colour;
}

void FShadingModel::FallingParticles(float x, float y, float height, float depth_m,
                                     Eigen::Array3f* colour) const {
  // In pixels of a 144-pixel-tall image, so any image size shows the same weather.
  const float scale = 144.0F / height;
  const float px = x * scale, py = y * scale;
  // Wrapped to an hour while still a double, because a float of a very large time would be too
  // coarse to move the particles smoothly.
  const auto t = static_cast<float>(std::fmod(weather_.time_seconds, 3600.0));
  // Particles take their brightness from the horizon, with a floor of 0.1 so that they still show
  // at night.
  const float brightness = std::clamp(Luminance(horizon_) * 1.3F + 0.08F, 0.1F, 1.0F);
  for (int32_t k = 0; k < static_cast<int32_t>(kParticleLayers.size()); ++k) {
    const ParticleLayer& layer = kParticleLayers[static_cast<size_t>(k)];
    // A surface 6 m away gets the layers at 2 m and 5 m but not the one at 12 m; an infinite depth
    // gets all three. The negated test also skips a NaN depth.
    if (!(depth_m > layer.depth_m))
      continue;
    const float s = layer.scale;
    if (weather_.rain > 0.0F) {
      // Slanted streaks, one per column at most, repeating down the column.
      const float column = 5.0F * s, period = 60.0F * s, length = 14.0F * s;
      // Shifting x by 0.15 of y turns upright columns into slanted ones, so the rest can treat a
      // streak as vertical.
      const float slanted = px + 0.15F * py;
      const int32_t c = FloorToInt(slanted / column);
      if (Hash01(c, k, 0, 1) < 0.6F * weather_.rain) {
        const float centre = (static_cast<float>(c) + 0.1F + 0.8F * Hash01(c, k, 0, 2)) * column;
        const float across = std::max(0.0F, 1.0F - std::fabs(slanted - centre) / (0.9F * s + 0.3F));
        const float phase = Hash01(c, k, 0, 3) * period;
        // std::fmod keeps the sign of its input, so a negative remainder is moved up by one period
        // below: with scale 1, -10 becomes 50, which is past the 14-pixel streak and draws
        // nothing.
        const float along = std::fmod(py - t * 900.0F * s - phase, period);
        if (across > 0.0F && (along < 0.0F ? along + period : along) < length)
          *colour += (Eigen::Array3f::Constant(0.85F * brightness) - *colour) * (0.4F * across);
      }
    }
    float variant = 0.0F;
    if (weather_.snow > 0.0F) {
      // RoundParticles uses four salts from the one given, so the 20 here and the 40 for leaves
      // keep the two patterns unrelated.
      const float a = RoundParticles(px, py, t, 14.0F * s, 40.0F * s, 1.6F * s + 0.2F,
                                     0.7F * weather_.snow, k, 20, &variant);
      if (a > 0.0F)
        *colour += (Eigen::Array3f::Constant(0.95F * brightness + 0.05F) - *colour) * (0.9F * a);
    }
    if (weather_.maple_leaf > 0.0F) {
      const float a = RoundParticles(px, py, t, 22.0F * s, 30.0F * s, 2.4F * s + 0.2F,
                                     0.6F * weather_.maple_leaf, k, 40, &variant);
      if (a > 0.0F) {
        // `variant` is set here because a coverage above 0 means the cell held a leaf. The
        // brightness floor of 0.3 keeps the leaf colours visible in the dark.
        const Eigen::Array3f leaf =
            kFallingLeaf[static_cast<size_t>(variant * 3.0F) % 3] * std::max(brightness, 0.3F);
        *colour += (leaf - *colour) * (0.95F * a);
      }
    }
  }
}

namespace {

// The texture coordinates of a point of a primitive (q: the point in the shape's frame over
// its half size), and which of its faces it lies on.
struct Projected {
  Eigen::Vector2f uv;
  std::uint32_t part;
};

// Maps -1..1 to 0..1, with u along y and v against x: q = (1, -1) gives (0, 0). Mirroring turns v
// round for faces seen from below.
Projected ProjectTop(const Eigen::Vector3f& q, std::uint32_t part, bool mirrored) {
  const float v = mirrored ? (q.x() + 1.0F) * 0.5F : (1.0F - q.x()) * 0.5F;
  return {Eigen::Vector2f((q.y() + 1.0F) * 0.5F, v), part};
}

// q: the point over the box's half size.
Projected ProjectBox(const Eigen::Vector3f& q, const Eigen::Vector3f& local_normal) {
  const Eigen::Vector3f n = local_normal.cwiseAbs();
  // The axis the normal leans to most; on a tie x goes before y and y before z.
  const int axis = n.x() >= n.y() ? (n.x() >= n.z() ? 0 : 2) : (n.y() >= n.z() ? 1 : 2);
  const bool positive = local_normal[axis] > 0.0F;
  // Faces are numbered +x 0, -x 1, +y 2, -y 3, +z 4, -z 5. ProjectPrimitive gets the axis back by
  // halving, so the numbering and that division must change together.
  const auto part = static_cast<std::uint32_t>(2 * axis + (positive ? 0 : 1));
  if (axis == 2)
    return ProjectTop(q, part, !positive);
  const float v = (1.0F - q.z()) * 0.5F;
  float u;
  if (axis == 0)
    u = positive ? (1.0F - q.y()) * 0.5F : (q.y() + 1.0F) * 0.5F;
  else
    u = positive ? (q.x() + 1.0F) * 0.5F : (1.0F - q.x()) * 0.5F;
  return {Eigen::Vector2f(u, v), part};
}

float AzimuthU(const Eigen::Vector3f& p) {
  // The angle round z as 0..1, with the seam on the negative x side, where u jumps between 0 and
  // 1.
  return std::atan2(p.y(), p.x()) / (2.0F * kPi) + 0.5F;
}

}  // namespace

namespace {

// The texture coordinates of a primitive at `local` (the hit in its frame, over its scale; the
// normal there in its frame), with its texture-coordinate units per world unit.
Projected ProjectPrimitive(const collision::BoxShape&, const FComponentFrame& frame,
                           const Eigen::Vector3f& local, const Eigen::Vector3f& local_normal,
                           Eigen::Vector2f* uv_per_world) {
  const Projected projected = ProjectBox(local.cwiseProduct(frame.inverse_half), local_normal);
  const int axis = static_cast<int>(projected.part / 2);
  // The axes that u and v run along in ProjectBox: y and z on x faces, x and z on y faces, y and x
  // on z faces. They must match it, or the texture footprint is measured along the wrong edge.
  const int u_axis = axis == 1 ? 0 : 1, v_axis = axis == 2 ? 0 : 2;
  *uv_per_world = Eigen::Vector2f(frame.inverse_length[u_axis], frame.inverse_length[v_axis]);
  return projected;
}

Projected ProjectPrimitive(const collision::PlaneShape&, const FComponentFrame& frame,
                           const Eigen::Vector3f& local, const Eigen::Vector3f&,
                           Eigen::Vector2f* uv_per_world) {
  *uv_per_world = Eigen::Vector2f(frame.inverse_length.y(), frame.inverse_length.x());
  return ProjectTop(
      Eigen::Vector3f(local.x() * frame.inverse_half.x(), local.y() * frame.inverse_half.y(), 0), 0,
      false);
}

Projected ProjectPrimitive(const collision::SphereShape&, const FComponentFrame& frame,
                           const Eigen::Vector3f& local, const Eigen::Vector3f&,
                           Eigen::Vector2f* uv_per_world) {
  // Only the direction from the centre matters, so the radius drops out; v goes from 0 at the top
  // pole to 1 at the bottom one.
  const Eigen::Vector3f d = local.normalized();
  *uv_per_world = frame.side_uv_per_world;
  return {Eigen::Vector2f(AzimuthU(d), std::acos(std::clamp(d.z(), -1.0F, 1.0F)) / kPi), 0};
}

Projected ProjectPrimitive(const collision::CylinderShape& cylinder, const FComponentFrame& frame,
                           const Eigen::Vector3f& local, const Eigen::Vector3f& local_normal,
                           Eigen::Vector2f* uv_per_world) {
  const auto r = static_cast<float>(cylinder.radius);
  const auto hh = static_cast<float>(cylinder.half_height);
  // The normal tells caps from side. Parts are 0 for the side, 1 for the top and 2 for the bottom.
  // The radius and half height must not be zero, since the coordinates are divided by them.
  if (std::fabs(local_normal.z()) > 0.7F) {
    *uv_per_world = frame.cap_uv_per_world;
    return ProjectTop(Eigen::Vector3f(local.x() / r, local.y() / r, 0),
                      local_normal.z() > 0 ? 1 : 2, local_normal.z() < 0);
  }
  *uv_per_world = frame.side_uv_per_world;
  return {Eigen::Vector2f(AzimuthU(local), (1.0F - local.z() / hh) * 0.5F), 0};
}

}  // namespace

FComponentFrame::FComponentFrame(const collision::ComponentDesc& desc) {
  const FTransform& transform = desc.transform;
  // Normalised so that the matrix is a pure rotation; only then is its transpose, taken below for
  // to_local, also its inverse.
  rotation = collision::ToEigen(transform.Rotation).cast<float>().normalized();
  to_world = rotation.toRotationMatrix();
  to_local = to_world.transpose();
  translation =
      Eigen::Vector3f(transform.Translation.X, transform.Translation.Y, transform.Translation.Z);
  scale = Eigen::Vector3f(transform.Scale3D.X, transform.Scale3D.Y, transform.Scale3D.Z);
  // A zero scale gives infinity here. SurfaceAt therefore checks that a mesh normal has a finite
  // length before using it.
  inverse_scale = scale.cwiseInverse();
  Eigen::Vector3f half = Eigen::Vector3f::Zero();
  if (const auto* box = std::get_if<collision::BoxShape>(&desc.shape))
    half = box->half_extents.cast<float>();
  else if (const auto* plane = std::get_if<collision::PlaneShape>(&desc.shape))
    half = Eigen::Vector3f(static_cast<float>(plane->half_extents.x()),
                           static_cast<float>(plane->half_extents.y()), 1.0F);
  for (int a = 0; a < 3; ++a) {
    if (half[a] > 0.0F) {
      inverse_half[a] = 1.0F / half[a];
      // inverse_half ignores the scale, since points are divided by it beforehand, while
      // inverse_length is in world units: a half size of 50 at scale 2 spans 200 units, so 0.005
      // texture widths per unit.
      inverse_length[a] = 1.0F / std::max(2.0F * half[a] * std::fabs(scale[a]), 1e-6F);
    }
  }
  const auto per_world = [&](const Eigen::Vector2f& extent, int u_axis, int v_axis) {
    return Eigen::Vector2f(1.0F / std::max(extent.x() * std::fabs(scale[u_axis]), 1e-6F),
                           1.0F / std::max(extent.y() * std::fabs(scale[v_axis]), 1e-6F));
  };
  if (const auto* sphere = std::get_if<collision::SphereShape>(&desc.shape)) {
    const auto r = static_cast<float>(sphere->radius);
    // u spans the full circumference and v half of it, from pole to pole. Only the x and z scales
    // are used, so an uneven scale makes this an estimate.
    side_uv_per_world = per_world(Eigen::Vector2f(2 * kPi * r, kPi * r), 0, 2);
  } else if (const auto* cylinder = std::get_if<collision::CylinderShape>(&desc.shape)) {
    const auto r = static_cast<float>(cylinder->radius);
    const auto hh = static_cast<float>(cylinder->half_height);
    side_uv_per_world = per_world(Eigen::Vector2f(2 * kPi * r, 2 * hh), 0, 2);
    cap_uv_per_world = per_world(Eigen::Vector2f(2 * r, 2 * r), 1, 0);
  }
  // A mesh stores one density per triangle without a direction, so an uneven scale is averaged
  // over the axes.
  const float mean_scale =
      (std::fabs(scale.x()) + std::fabs(scale.y()) + std::fabs(scale.z())) / 3.0F;
  mesh_uv_per_world = 1.0F / std::max(mean_scale, 1e-6F);
}

// With `texel_sample` given, a textured surface comes back with the albedo not yet multiplied by
// its texture; the caller must take the sample described there. A null texture in it means the
// albedo is complete.
FSurfacePoint SurfaceAt(const collision::ComponentDesc& desc, const FComponentFrame& frame,
                        const collision::RayHit& hit, float footprint_along,
                        FTexelSample* texel_sample) {
  if (texel_sample != nullptr)
    texel_sample->texture = nullptr;
  FSurfacePoint point;
  // The geometric normal, which stays in use unless a mesh has a usable normal of its own.
  point.normal = hit.impact_normal;
  const FComponentSurface* surface = desc.surface.get();
  if (surface == nullptr || surface->materials.empty()) {
    const FLinearColor& c = desc.material_color;
    point.albedo = Eigen::Array3f(c.R, c.G, c.B);
    return point;
  }
  size_t slot = 0;
  bool textured_coordinates = true;
  Projected projected{Eigen::Vector2f::Zero(), 0};
  // Texture-coordinate units per world unit, across the pixel's footprint.
  Eigen::Vector2f uv_per_world = Eigen::Vector2f::Zero();
  std::visit(
      [&](const auto& shape) {
        using T = std::decay_t<decltype(shape)>;
        if constexpr (std::is_same_v<T, collision::MeshShape>) {
          // A triangle mesh: its own coordinates and normals, its triangle's material.
          const FMeshSurface* mesh = surface->mesh.get();
          const auto& triangles = shape.mesh->triangles();
          // Without mesh data or a matching triangle, the first material is used and its texture,
          // if any, contributes only its average.
          if (mesh == nullptr || hit.primitive >= triangles.size()) {
            textured_coordinates = false;
            return;
          }
          const auto& tri = triangles[hit.primitive];
          const float b1 = hit.barycentric.x(), b2 = hit.barycentric.y(), b0 = 1.0F - b1 - b2;
          // A negative section counts as the first material; one past the end is brought back to
          // the last further down.
          if (hit.primitive < mesh->sections.size())
            slot = static_cast<size_t>(std::max(0, mesh->sections[hit.primitive]));
          projected.part = static_cast<std::uint32_t>(slot);
          if (!mesh->normals.empty()) {
            const Eigen::Vector3f n = b0 * mesh->normals[tri[0]] + b1 * mesh->normals[tri[1]] +
                                      b2 * mesh->normals[tri[2]];
            // Normals are divided by the scale, not multiplied, so they stay perpendicular to a
            // stretched surface: with x scaled by 2, (1, 1, 0) turns to (0.5, 1, 0).
            Eigen::Vector3f world = Times(frame.to_world, n.cwiseProduct(frame.inverse_scale));
            const float length = world.norm();
            if (length > 0.0F && std::isfinite(length)) {
              world *= 1.0F / length;
              // Turned to the side the ray hit, so the back of a triangle is shaded as facing the
              // viewer.
              point.normal = world.dot(hit.impact_normal) < 0.0F ? Eigen::Vector3f(-world) : world;
            }
          }
          if (mesh->uvs.empty()) {
            textured_coordinates = false;
            return;
          }
          projected.uv = b0 * mesh->uvs[tri[0]] + b1 * mesh->uvs[tri[1]] + b2 * mesh->uvs[tri[2]];
          const float density =
              hit.primitive < mesh->uv_density.size() ? mesh->uv_density[hit.primitive] : 0.0F;
          uv_per_world = Eigen::Vector2f::Constant(density * frame.mesh_uv_per_world);
        } else {
          // A primitive: the hit in its own frame, over its scale.
          const Eigen::Vector3f local =
              Times(frame.to_local, Eigen::Vector3f(hit.impact_point - frame.translation))
                  .cwiseProduct(frame.inverse_scale);
          // Only rotated, not divided by the scale: this normal already belongs to the scaled
          // surface and serves to choose a face.
          const Eigen::Vector3f local_normal = Times(frame.to_local, hit.impact_normal);
          projected = ProjectPrimitive(shape, frame, local, local_normal, &uv_per_world);
        }
      },
      desc.shape);
  point.part = projected.part;
  // The material list is not empty here, thanks to the early return above, so size() - 1 cannot
  // wrap round.
  const FSurfaceMaterial& material =
      surface->materials[std::min(slot, surface->materials.size() - 1)];
  point.albedo = material.base_color;
  if (material.texture != nullptr) {
    const FTextureMips& texture = *material.texture;
    if (!textured_coordinates) {
      // Nothing to map it by: the texture's average, its smallest level.
      point.albedo *= texture.Texel(texture.NumLevels() - 1, 0, 0);
    } else {
      // The pixel's footprint in texels along the denser axis: 0.5 units at 0.01 per unit, tiled
      // twice on 1024 texels, gives 10.24.
      const float texels =
          footprint_along *
          std::max(uv_per_world.x() * std::fabs(material.tiling.x()) * texture.Width(),
                   uv_per_world.y() * std::fabs(material.tiling.y()) * texture.Height());
      const float u = projected.uv.x() * material.tiling.x();
      const float v = projected.uv.y() * material.tiling.y();
      if (texel_sample != nullptr) {
        *texel_sample = {&texture, u, v, texels};
        return point;
      }
      point.albedo *= texture.Sample(u, v, texels);
    }
  }
  return point;
}

namespace {

// Puts what `make` returns straight into `*to`, whose old value needs no destructor: an Eigen
// value assigned from a call is copied whole from a temporary the call wrote a lane at a time,
// a stall on every sample while those stores are still on their way.
template <class T, class Make>
inline void MakeInPlace(T* to, Make make) {
  static_assert(std::is_trivially_destructible_v<T>, "the old value is written over");
  new (to) T(make());
}

}  // namespace

FSceneSampler::FSceneSampler(const collision::SceneSnapshot& snapshot, const FRenderView& view,
                             const FShadingModel& model)
    : snapshot_(snapshot), view_(view), model_(model) {
  // Just one of the two is nonzero: an orthographic pixel has a fixed size, a perspective one
  // grows with distance. With a focal length of 500 it covers 2 units at a distance of 1000.
  const double f = view.FocalLength();
  pixel_size_ = view.orthographic ? static_cast<float>(1.0 / f) : 0.0F;
  pixel_spread_ = view.orthographic ? 0.0F : static_cast<float>(1.0 / f);
}

// `colours` needs room for `count` values; `keys` and `distances_m` may be null when the caller
// does not want them.
void FSceneSampler::Shade(const collision::TraceSegment* segments, const collision::RayHit* hits,
                          std::size_t count, Eigen::Array3f* colours, uint32_t* keys,
                          float* distances_m) const {
  // Thread-local buffers keep their capacity from call to call, so repeated batches of similar
  // size allocate nothing.
  thread_local std::vector<Pending> pending;
  thread_local std::vector<Eigen::Vector3f> rays;
  thread_local std::vector<float> eye_distances;
  thread_local std::vector<collision::TraceSegment> shadows;
  thread_local std::vector<std::size_t> shadowed;
  thread_local std::vector<uint8_t> blocked;
  pending.resize(count);
  rays.resize(count);
  UnitDirections(segments, count, rays.data());
  const Eigen::Vector3f eye = view_.location.cast<float>();
  eye_distances.resize(count);
  DistancesFrom(eye, segments, count, eye_distances.data());
  // Room for a shadow ray per sample, filled in place.
  shadows.resize(count);
  shadowed.resize(count);
  std::size_t shadow_count = 0;
  // Each hit's distance from the eye (engine units and metres) and its pixel's footprint along
  // the surface, the footprint stretched as the view grazes it, worked out together ahead: a
  // sample's divisions one after the other kept its loop waiting on them.
  thread_local std::vector<float> distances, metres, footprints;
  // The texture samples of the surfaces, taken together after the lookups: one sample's texels
  // then load beside the next ones', where each waited at the end of its own lookup.
  thread_local std::vector<FTexelSample> texel_samples;
  texel_samples.resize(count);
  distances.resize(count);
  metres.resize(count);
  footprints.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    const collision::RayHit& hit = hits[i];
    // From the eye: the ray's start (on the near plane, as far from the eye as the ray's
    // direction is long over its own length) and its way to the hit.
    const float distance = eye_distances[i] + hit.distance;
    distances[i] = distance;
    metres[i] = distance / view_.units_per_meter;
    const float footprint = pixel_size_ > 0.0F ? pixel_size_ : distance * pixel_spread_;
    // The floor of 0.1 limits the stretch at grazing views to ten times; a cosine of 0.5 doubles
    // the footprint.
    const float cosine = std::max(std::fabs(rays[i].dot(hit.impact_normal)), 0.1F);
    footprints[i] = footprint / cosine;
  }
  // The last two components met and their frames: an edge's samples go back and forth.
  const collision::SceneComponent* recent[2] = {nullptr, nullptr};
  std::optional<FComponentFrame> frames[2];
  int current = 0;
  const Eigen::Vector3f sun = model_.sun_direction();
  for (std::size_t i = 0; i < count; ++i) {
    Pending& p = pending[i];
    const collision::RayHit& hit = hits[i];
    // The buffers still hold an earlier batch's values, so both marks must be cleared for each
    // sample, misses included.
    p.hit = false;
    texel_samples[i].texture = nullptr;
    if (hit.blocking_hit) {
      if (recent[current] == nullptr || recent[current]->id != hit.component_id) {
        // Tries the other entry first. If that fails too it is the one replaced, so the component
        // used just before stays cached.
        current = 1 - current;
        if (recent[current] == nullptr || recent[current]->id != hit.component_id) {
          // A null result leaves the old frame in place, but the test of `component` below keeps
          // it from being used and the sample is drawn as sky.
          recent[current] = snapshot_.FindComponent(hit.component_id);
          if (recent[current] != nullptr)
            frames[current].emplace(recent[current]->desc);
        }
      }
      const collision::SceneComponent* component = recent[current];
      const std::optional<FComponentFrame>& frame = frames[current];
      if (component != nullptr) {
        p.hit = true;
        const float distance = distances[i];
        p.distance_m = metres[i];
        MakeInPlace(&p.surface, [&] {
          return SurfaceAt(component->desc, *frame, hit, footprints[i], &texel_samples[i]);
        });
        p.point = hit.impact_point;
        p.component = hit.component_id;
        p.lit = false;
        // Both normals must face the sun. An interpolated normal can face it on a triangle that is
        // turned away, and a shadow ray would gain nothing there, so the sample stays unlit.
        if (model_.sun_on() && p.surface.normal.dot(sun) > 0.0F &&
            hit.impact_normal.dot(sun) > 0.0F) {
          // Off the surface by a little more than the float error at its distance.
          const float lift = 0.5F + 2e-5F * (std::fabs(p.point.x()) + std::fabs(p.point.y()) +
                                             std::fabs(p.point.z()) + distance);
          collision::TraceSegment& shadow = shadows[shadow_count];
          // Lifted along the geometric normal, which leaves the real triangle; the interpolated
          // one could lead into it. With coordinates and distance adding up to 50000, the lift is
          // 0.5 + 1 = 1.5 units.
          shadow.start = p.point + hit.impact_normal * lift;
          shadow.end = shadow.start + sun * kFarRenderDistance;
          // Shadow rays are packed without gaps, so this records which sample each one belongs to.
          shadowed[shadow_count++] = i;
        }
      }
    }
  }
  for (std::size_t i = 0; i < count; ++i) {
    const FTexelSample& sample = texel_samples[i];
    if (sample.texture != nullptr)
      pending[i].surface.albedo *= sample.texture->Sample(sample.u, sample.v, sample.texels);
  }
  // The lights that may reach any point of the batch (most batches lie beyond every lamp).
  thread_local FShadingModel::Lights lights;
  // Starts empty and grows by hit points only, so sky samples do not widen the search for lights.
  Eigen::AlignedBox3f points;
  for (std::size_t i = 0; i < count; ++i) {
    if (pending[i].hit)
      points.extend(pending[i].point);
  }
  model_.LightsNear(points, &lights);
  if (shadow_count > 0) {
    blocked.resize(shadow_count);
    collision::TraceParams params;
    params.target = collision::TraceTarget::kRendered;
    snapshot_.TraceTestBatch(shadows.data(), shadow_count, params, blocked.data());
    // Samples without a shadow ray keep the false set earlier; only a ray that met nothing makes
    // its sample lit.
    for (std::size_t k = 0; k < shadow_count; ++k) pending[shadowed[k]].lit = blocked[k] == 0;
  }
  for (std::size_t i = 0; i < count; ++i) {
    const Pending& p = pending[i];
    if (!p.hit) {
      MakeInPlace(&colours[i], [&] {
        return model_.Sky(rays[i]);
      });
      if (keys != nullptr)
        keys[i] = kSkyKey;
      // Infinity lets code that compares depths, such as FallingParticles, treat the sky as behind
      // everything else.
      if (distances_m != nullptr)
        distances_m[i] = std::numeric_limits<float>::infinity();
      continue;
    }
    MakeInPlace(&colours[i], [&] {
      return model_.Shade(p.point, p.surface.normal, p.surface.albedo, rays[i], p.lit, p.distance_m,
                          lights);
    });
    if (keys != nullptr) {
      // Mixes component, face or material, and sun or shadow into one number, so differing keys
      // mean a different surface or light. The part is shifted by one to leave the lowest bit for
      // `lit`. Two surfaces can share a key by chance.
      keys[i] = static_cast<uint32_t>(p.component) * 0x9E3779B1U ^ (p.surface.part << 1) ^
                (p.lit ? 1U : 0U);
    }
    if (distances_m != nullptr)
      distances_m[i] = p.distance_m;
  }
}

}  // namespace engine::render_internal

namespace engine {

// Negative amounts and NaN fail the comparison and count as none. Time is left out, since it moves
// particles but adds none.
bool FSceneWeather::Any() const {
  const float amounts[] = {rain, road_wetness, snow, road_snow, maple_leaf, road_leaf, dust, fog};
  return std::any_of(std::begin(amounts), std::end(amounts), [](float a) {
    return a > 0.0F;
  });
}

}  // namespace engine
