#pragma once

// What the ray renderer draws: the image kinds, the camera frame, the segmentation palette and
// the lighting. Recordings and clients rely on these values; keep them stable (engine/README.md
// lists them too).

#include <array>
#include <cstdint>

#include "engine/core/color.h"

namespace engine {

// The image a scene capture makes; the numbers are the image-type numbers clients use.
// Every kind stores RGBA halves with A = 1:
//   Scene               sRGB-encoded shaded colour (see "Scene shading" below); the sky on a
//                       miss
//   DepthPlanar         metres along the camera's forward axis; a miss is +inf (reads 65504)
//   DepthPerspective    metres from the camera centre; a miss is +inf
//   DepthVis            grey = planar depth / kDepthVisRangeMeters, clamped to 1
//   DisparityNormalized grey = clamp(near plane / planar depth, 0, 1)
//   Segmentation        the palette colour of the hit component's stencil; black on a miss or
//                       when the component renders no custom depth
//   Normals             (n + 1) / 2 of the surface normal in the camera frame; 0 on a miss
//   Infrared            grey = stencil / 255; 0 on a miss or without custom depth
//   OpticalFlow         R, G = pixel motion (x right, y down) since this capture's previous
//                       frame; 0 on a miss and on a first capture
//   OpticalFlowVis      the flow on the colour wheel: hue = direction, value = length /
//                       kFlowVisFullScalePixels clamped to 1; black for no motion
enum class ESceneCaptureKind : uint8_t {
  Scene = 0,
  DepthPlanar = 1,
  DepthPerspective = 2,
  DepthVis = 3,
  DisparityNormalized = 4,
  Segmentation = 5,
  Normals = 6,
  Infrared = 7,
  OpticalFlow = 8,
  OpticalFlowVis = 9,
};
constexpr int kSceneCaptureKindCount = 10;

// The camera frame (normals, flow): x forward along the view, y to the right of the image,
// z up. Pixel rows run from the top of the image (row 0) down; pixel (u, v) is sampled at its
// centre (u + 0.5, v + 0.5). A perspective view has the focal length f = L / (2 tan(fov / 2))
// pixels on both axes, L the longer image side; an orthographic view spans its ortho width
// across the image width, with square pixels.

// Rays start on the near plane, this many engine units ahead of the camera (the engine's near
// clipping plane; the projection matrices use it too).
constexpr float kNearClippingPlane = 10.0F;
// And end this far along the forward axis (engine units): 10 km at 100 units a metre.
constexpr float kFarRenderDistance = 1.0e6F;

// DepthVis shows planar depth over this range.
constexpr float kDepthVisRangeMeters = 100.0F;
// OpticalFlowVis reaches full brightness at this many pixels of motion.
constexpr float kFlowVisFullScalePixels = 8.0F;

// Scene shading, in linear light, then the sRGB curve:
//   colour = albedo × (sky light(n) + sun × max(0, n · s) × lit + Σ lights) (+ wet gloss),
// then fog and dust by distance, then falling rain, snow and leaves over the image.
// - albedo: the material's base colour times its texture (bilinear, at the mip level of the
//   pixel's footprint) at the surface's texture coordinates times the material's "Tiling".
//   Meshes have their own coordinates; the primitives are projected (q: the hit in the shape's
//   frame over its half size): a box face shows the whole texture upright as seen from
//   outside (sides top at +z; the top seen from above with +x up, u along +y, v along -x; the
//   bottom the top's mirror image); a plane as a box top; a sphere u = azimuth / 360° from -x,
//   v = polar angle / 180° from the top; a cylinder's side as the sphere's u with v from its top
//   to its bottom, its caps as a box top.
// - n: the shading normal (a mesh's normals interpolated, else the surface's own).
// - sun: the sun light (FSceneLighting::sun_intensity) × kSunIrradiance, coloured and dimmed by
//   the sun's elevation (white high up, orange near the horizon, off below it); lit is 0 where
//   a ray from the point towards the sun meets anything (hard shadows).
// - sky light(n): the sky's mean colour × kSkyLightScale from above, the ground's bounce
//   (kGroundAlbedo × the light reaching the ground) from below, blended by n's height.
// - lights: each point or spot light's intensity × kPointLightUnit / d² (d in metres), faded to
//   0 at its attenuation radius and, for a spot, between its inner and outer cones; they cast
//   no shadows.
// - the sky: a gradient from its horizon to its zenith colour that follows the sun's elevation
//   (day, dusk, night), a glow around the sun and the sun's disk (kSunDiskCosine).
// - weather (only while the world's weather is enabled): surfaces facing up get darker and
//   glossy with road wetness and are covered by road snow and fallen leaves; fog
//   (kFogPerMeter) and dust (kDustPerMeter, brown) veil by distance; rain and snow dim the sun
//   and grey the sky; rain streaks, snowflakes and maple leaves fall in three layers at 2, 5 and
//   12 m, each hidden behind nearer surfaces.
// The sun comes from the world's first directional light (it shines along its forward vector),
// else from kDefaultSunDirection.
constexpr float kSunIrradiance = 0.8F;
constexpr float kSkyLightScale = 0.55F;
constexpr float kGroundAlbedo[3] = {0.25F, 0.23F, 0.2F};
// A spot of the sky within 0.57° of the sun is its disk.
constexpr float kSunDiskCosine = 0.99995F;
constexpr float kPointLightUnit = 1.0e-3F;
constexpr float kFogPerMeter = 0.025F;
constexpr float kDustPerMeter = 0.03F;
// Unit vector towards the sun when the world has no directional light (engine frame).
constexpr float kDefaultSunDirection[3] = {-0.5F, 0.3F, 0.812404F};
// The default intensity of a directional light: a sun at this intensity has sun_intensity 1.
constexpr float kDefaultSunIntensity = 3.14159F;

// The segmentation palette: entry 0 is black; entry i > 0 is
//   R = (167 i) mod 256, G = (101 i + 64) mod 256, B = (53 i + 128) mod 256.
// 167 is odd, so every entry has its own R: the float read of a Segmentation image (R / 255)
// names the stencil. Stencils are 0..255.
constexpr FColor SegmentationColorOf(int stencil) {
  const int i = stencil & 0xFF;
  if (i == 0)
    return FColor(0, 0, 0, 255);
  return FColor(static_cast<uint8_t>((167 * i) & 0xFF), static_cast<uint8_t>((101 * i + 64) & 0xFF),
                static_cast<uint8_t>((53 * i + 128) & 0xFF), 255);
}

}  // namespace engine
