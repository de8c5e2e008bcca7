#pragma once

#include <cstdint>
#include <vector>

namespace engine {

class FRHITexture2D;
class WorkerPool;

// Depth of field of a thin lens focused at `focus_distance_m` with f-number `f_number`, on a
// sensor `sensor_width_mm` wide that spans the image width. The lens's focal length is the one
// that gives the view its field of view on that sensor: f = f_px × sensor width / W (f_px the
// view's focal length in pixels, W the image width). A surface at planar depth S shows a circle
// of confusion of diameter
//   c = f² / N × |S − S1| / (S × (S1 − f))   (millimetres on the sensor; S1 the focus distance)
// and c × W / sensor width pixels.
struct FDepthOfField {
  float focus_distance_m = 0.0F;
  float f_number = 0.0F;
  float sensor_width_mm = 0.0F;

  // Whether the values describe a lens at all (all positive and finite, focused beyond the focal
  // length it has at `focal_length_px` across `width_px`).
  bool IsValid(double focal_length_px, int width_px) const;
  // The circle's radius in pixels for a surface `depth_m` away (a miss: the largest half).
  double BlurRadiusPixels(double depth_m, double focal_length_px, int width_px) const;

  // The planar depths (metres) between which the circle stays under a pixel, so that they are
  // drawn sharp; `far_m` is infinite when no distance beyond the focus blurs a pixel.
  struct SharpBand {
    double near_m;
    double far_m;
  };
  // For a valid lens (IsValid).
  SharpBand SharpDepths(double focal_length_px, int width_px) const;
};

// The largest blur radius drawn, pixels; wider circles are cut to it, bounding the cost.
constexpr int kMaxBlurRadiusPixels = 16;

// Rows [begin, end) of an image.
struct FRowSpan {
  int32_t begin = 0;
  int32_t end = 0;
};

// Blurs `image` (a colour image) by its circles of confusion: a pixel whose circle has a radius
// of at least one pixel becomes the average, in linear light, of the pixels within that radius;
// every other pixel stays exactly as drawn, so a lens focused far away leaves all but the
// nearest surfaces untouched. `planar_depth` holds metres in R, one per pixel of `image`.
// `rows`, when given, are the only rows whose pixels may blur (the others' depths known to lie
// in the sharp band), and only theirs are looked at. Perspective views only. Render thread.
void ApplyDepthOfField(const FDepthOfField& depth_of_field, double focal_length_px,
                       FRHITexture2D& image, const FRHITexture2D& planar_depth, WorkerPool* pool,
                       const std::vector<FRowSpan>* rows = nullptr);

}  // namespace engine
