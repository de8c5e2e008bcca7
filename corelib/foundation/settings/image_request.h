#pragma once

#include <string>
#include <utility>

namespace qalt {

// The image kinds a camera renders. In per-kind camera settings the key -1 stands for the
// camera's own view rather than one kind.
enum class ImageType : int {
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

// One image request: which camera, which kind, and how the pixels are returned.
struct ImageQuery {
  std::string camera_name;
  ImageType image_type = ImageType::Scene;
  bool pixels_as_float = false;
  bool compress = true;

  ImageQuery() = default;
  ImageQuery(std::string camera_name_in, ImageType image_type_in, bool pixels_as_float_in,
             bool compress_in)
      : camera_name(std::move(camera_name_in)),
        image_type(image_type_in),
        pixels_as_float(pixels_as_float_in),
        compress(compress_in) {}
};

}  // namespace qalt
