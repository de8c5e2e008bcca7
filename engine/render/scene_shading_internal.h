#pragma once

// The Scene kind's shading: the sky, the light a surface point gets, its albedo from materials
// and textures, and the weather (render_constants.h describes the model). Internal to the
// renderer; every function is safe from any thread.

#include <cstddef>
#include <cstdint>
#include <vector>

#include <Eigen/Core>
#include <Eigen/Geometry>

#include "engine/collision/component_desc.h"
#include "engine/collision/scene_snapshot.h"
#include "engine/collision/trace.h"
#include "engine/render/float16.h"
#include "engine/render/scene_renderer.h"
#include "engine/render/scene_surface.h"

namespace engine::render_internal {

// What a pass derives once from its lighting.
class FShadingModel {
 public:
  FShadingModel(const FSceneLighting& lighting, float units_per_meter);

  // The sky seen along the unit direction `d` (with fog and dust over it), linear.
  Eigen::Array3f Sky(const Eigen::Vector3f& d) const;
  // The sky without its sun disk or veils, for reflections.
  Eigen::Array3f SkyGradient(const Eigen::Vector3f& d) const;

  const Eigen::Vector3f& sun_direction() const { return sun_direction_; }
  // Whether the sun lights anything (and so whether shadow rays are needed).
  bool sun_on() const { return sun_on_; }
  const FSceneWeather& weather() const { return weather_; }
  bool falling_particles() const { return falling_particles_; }

  // The point and spot lights that may reach into the box (world), for Shade.
  using Lights = std::vector<const FSceneLight*>;
  void LightsNear(const Eigen::AlignedBox3f& box, Lights* lights) const;

  // A surface point as seen along the unit direction `ray` from `distance_m` metres: the
  // colour it shows, fog and dust included. `lit` tells whether the sun reaches it; `lights`
  // holds the lights that may reach it (LightsNear).
  Eigen::Array3f Shade(const Eigen::Vector3f& point, const Eigen::Vector3f& normal,
                       const Eigen::Array3f& albedo, const Eigen::Vector3f& ray, bool lit,
                       float distance_m, const Lights& lights) const;

  // Rain, snow and leaves over pixel (x, y) of an image `height` pixels tall whose surface there
  // lies `depth_m` metres away (infinite on a miss): blends into the sRGB-encoded `colour`.
  void FallingParticles(float x, float y, float height, float depth_m,
                        Eigen::Array3f* colour) const;

 private:
  Eigen::Array3f Veil(const Eigen::Array3f& colour, float distance_m) const;

  float units_per_meter_;
  Eigen::Vector3f sun_direction_;
  Eigen::Array3f sun_;       // irradiance of a surface facing the sun
  Eigen::Array3f sun_glow_;  // the sun's colour in the sky
  Eigen::Array3f zenith_, horizon_;
  Eigen::Array3f sky_light_, ground_light_;
  Eigen::Array3f fog_colour_, dust_colour_;
  bool sun_on_ = false;
  std::vector<FSceneLight> lights_;
  FSceneWeather weather_;
  float overcast_ = 0.0F;
  bool weather_on_ = false;
  bool ground_weather_ = false;
  bool veils_ = false;
  bool falling_particles_ = false;
};

// A component's surface at a hit: its albedo and shading normal, and what tells its edges
// apart (the material slot or the primitive's face).
struct FSurfacePoint {
  Eigen::Array3f albedo;
  Eigen::Vector3f normal;
  std::uint32_t part = 0;
};

// A component's placement as surface lookups read it, worked out once per component.
struct FComponentFrame {
  explicit FComponentFrame(const collision::ComponentDesc& desc);
  Eigen::Quaternionf rotation;
  Eigen::Matrix3f to_world;
  Eigen::Matrix3f to_local;
  Eigen::Vector3f translation;
  Eigen::Vector3f scale;
  Eigen::Vector3f inverse_scale;
  // Boxes and planes: 1 over the world length of the shape along each of its axes (a texture
  // coordinate's unit), and 1 over its half size in its own frame.
  Eigen::Vector3f inverse_length = Eigen::Vector3f::Zero();
  Eigen::Vector3f inverse_half = Eigen::Vector3f::Zero();
  // Texture-coordinate units per world unit along u and v: spheres and cylinder sides (`side`),
  // cylinder caps (`cap`); for meshes 1 over the mean of the scale's magnitudes (`mesh`, times
  // the triangle's density).
  Eigen::Vector2f side_uv_per_world = Eigen::Vector2f::Zero();
  Eigen::Vector2f cap_uv_per_world = Eigen::Vector2f::Zero();
  float mesh_uv_per_world = 0.0F;
};

// A texture's sample that a surface's albedo is to be multiplied by.
struct FTexelSample {
  const FTextureMips* texture = nullptr;
  float u = 0.0F, v = 0.0F, texels = 0.0F;
};

// The surface of `desc` (placed by `frame`) at `hit`, seen by a pixel whose footprint there
// is `footprint_along` engine units along the surface: its width across the ray over the
// cosine between the ray and the surface's normal (at least 0.1). With `texel_sample`, a
// texture's sample is left to the caller: its albedo is then the material's colour, to be
// multiplied by the sample it describes there (texture null for none).
FSurfacePoint SurfaceAt(const collision::ComponentDesc& desc, const FComponentFrame& frame,
                        const collision::RayHit& hit, float footprint_along,
                        FTexelSample* texel_sample = nullptr);

// Scene samples of a pass: the colour each traced ray shows, with the sun's shadow rays of a
// batch traced together, and the key that tells surfaces apart for anti-aliasing. Any thread.
class FSceneSampler {
 public:
  FSceneSampler(const collision::SceneSnapshot& snapshot, const FRenderView& view,
                const FShadingModel& model);

  // The linear colours of `count` traced rays, each key and distance (metres; infinite on a
  // miss) when asked for.
  void Shade(const collision::TraceSegment* segments, const collision::RayHit* hits,
             std::size_t count, Eigen::Array3f* colours, uint32_t* keys, float* distances_m) const;

  // The key of a ray that meets nothing.
  static constexpr uint32_t kSkyKey = 0xFFFFFFFFU;

 private:
  struct Pending {
    Eigen::Vector3f point;
    FSurfacePoint surface;
    collision::ComponentId component;
    float distance_m;
    bool hit;
    bool lit;
  };

  const collision::SceneSnapshot& snapshot_;
  const FRenderView& view_;
  const FShadingModel& model_;
  float pixel_size_ = 0.0F;
  float pixel_spread_ = 0.0F;
};

// Each segment's direction (end - start) over its length, with the bits `v / v.norm()` gives,
// four segments at a time: a sample's square root and
// divisions one after the other stalled the shading's loop on their latency.
void UnitDirections(const collision::TraceSegment* segments, std::size_t count,
                    Eigen::Vector3f* directions);
// Each segment's start's distance from `eye`, with the bits `(start - eye).norm()` gives.
void DistancesFrom(const Eigen::Vector3f& eye, const collision::TraceSegment* segments,
                   std::size_t count, float* distances);

// The half of the sRGB-encoded value of a linear one (clamped to 0..1), through a table: within
// a tenth of an 8-bit step of the curve everywhere.
FFloat16 SrgbEncodedHalf(float linear);
// The same for three channels at once, into out[0..2].
void SrgbEncodedHalves(const Eigen::Array3f& linear, FFloat16* out);
// The same, returning the encoded colour's brightness (0.299 R + 0.587 G + 0.114 B of the
// halves' values).
float SrgbEncodedHalvesAndBrightness(const Eigen::Array3f& linear, FFloat16* out);
// The same for `count` pixels, each as its four halves in one word (R lowest, as they lie in
// memory; alpha 1), for a caller that stores the pixel whole: a batch at a time, so that one
// pixel's square roots and table reads overlap the next one's.
void SrgbEncodedPixels(const Eigen::Array3f* linear, std::size_t count, uint64_t* pixels,
                       float* brightness);

}  // namespace engine::render_internal
