#pragma once

#include <random>
#include <vector>

#include "Source/Camera/detection_types.h"

namespace engine {
class AActor;
class USceneCaptureComponent2D;
class USceneComponent;
}  // namespace engine

namespace qalt {

// What one detection pass looks with: the detector's own frame (boxes and poses are given in
// it), the capture whose image the 2D boxes are in, that image's size, and the filter and
// radius (engine units) that pick the actors. Game thread.
struct DetectionView {
  const engine::USceneComponent* detector = nullptr;
  const engine::USceneCaptureComponent2D* capture = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  const FObjectFilter* filter = nullptr;
  float max_distance = 0;
};

// The actor's box in the image, each corner projected with the capture's own mapping, clamped
// to the image; true when a corner lies in the image and a line from the detector reaches the
// actor first (its corners, then up to ten random points inside its bounds from `random`). The
// lines pass through the detector's own actor and the actors it is attached under (its vehicle).
bool computeVisibleBox2D(const DetectionView& view, const engine::AActor& actor,
                         std::mt19937& random, engine::FBox2D& box);

// Every actor of the detector's world that the filter picks, within the radius and visible,
// in the world's actor order.
std::vector<FDetectionInfo> gatherDetections(const DetectionView& view, std::mt19937& random);

}  // namespace qalt
