/*
 * Turns lists of global NED points and poses into debug drawings in an engine world. The plot
 * functions follow one path: compare the lengths of paired lists, check that the values are
 * finite, then convert each element through `ned` and draw it. The checks run over the lists
 * before the first draw call, so a bad element late in a list cannot leave half a drawing behind.
 * plotColor stands apart and makes the FColor that most of them take.
 */
#include "Source/World/debug_plotting.h"

#include <cmath>
#include <sstream>
#include <stdexcept>

#include "engine/framework/debug_draw.h"
#include "engine/framework/world.h"

namespace qalt {

namespace {

// Shared by the draw calls that take a depth priority, so markers of different kinds get the same
// one; DrawDebugString is given none.
constexpr uint8_t kDepthPriority = 0;

void checkFinite(const Vec3f& point, const char* operation, const char* what, size_t index) {
  // False as soon as one of the three coordinates is NaN or infinite. The message is built only
  // after this test, so good points cost no formatting.
  if (point.allFinite())
    return;
  std::ostringstream text;
  text << operation << ": " << what << " " << index << " is not finite (" << point.x() << ", "
       << point.y() << ", " << point.z() << ")";
  throw std::invalid_argument(text.str());
}

void checkFinite(const std::vector<Vec3f>& points, const char* operation, const char* what) {
  // Stops at the first bad element: with points 3 and 7 both non-finite, the message names 3.
  for (size_t i = 0; i < points.size(); ++i) checkFinite(points[i], operation, what, i);
}

void checkFinite(const std::vector<Pose3D>& poses, const char* operation) {
  for (size_t i = 0; i < poses.size(); ++i) {
    checkFinite(poses[i].position, operation, "pose position", i);
    // Looks at the quaternion's four numbers for finiteness only; one that is not of unit length
    // passes.
    if (!poses[i].orientation.coeffs().allFinite())
      throw std::invalid_argument(std::string(operation) + ": pose orientation " +
                                  std::to_string(i) + " is not finite");
  }
}

// The paired list must have an entry for every element of the list it pairs with.
void checkPaired(size_t count, const char* what, size_t paired_count, const char* paired_what,
                 const char* operation) {
  // The draw loops index the paired list with the main list's index and no bounds check of their
  // own, so this has to come before them. Three positions with five strings pass and the last two
  // strings go unused; three with two throw.
  if (paired_count >= count)
    return;
  throw std::invalid_argument(std::string(operation) + ": " + std::to_string(count) + " " + what +
                              " but only " + std::to_string(paired_count) + " " + paired_what);
}

}  // namespace

engine::FColor plotColor(const std::vector<float>& color_rgba, const char* operation) {
  // Must precede the indexing below, because operator[] on a vector does not check bounds. Values
  // after the fourth are ignored.
  if (color_rgba.size() < 4)
    throw std::invalid_argument(std::string(operation) +
                                ": the colour needs four values (red, green, blue, alpha), not " +
                                std::to_string(color_rgba.size()));
  // The sRGB curve brightens the middle of the range: a linear red of 0.5 comes out near 188, not
  // 128.
  return engine::FLinearColor(color_rgba[0], color_rgba[1], color_rgba[2], color_rgba[3])
      .ToFColor(/*srgb=*/true);
}

void plotPoints(engine::UWorld& world, const GlobalNedTransform& ned,
                const std::vector<Vec3f>& points, const engine::FColor& color, float size,
                float duration, bool persistent) {
  checkFinite(points, "simPlotPoints", "point");
  for (const Vec3f& point : points) {
    // The engine call takes persistent before duration, the reverse of this function's own
    // parameters. A bool and a float convert to each other silently, so swapping them would still
    // compile.
    engine::DrawDebugPoint(&world, ned.fromGlobalNed(point), size, color, persistent, duration,
                           kDepthPriority);
  }
}

void plotLineStrip(engine::UWorld& world, const GlobalNedTransform& ned,
                   const std::vector<Vec3f>& points, const engine::FColor& color, float thickness,
                   float duration, bool persistent) {
  checkFinite(points, "simPlotLineStrip", "point");
  // Written as i + 1 < size() because size() - 1 would wrap to a huge value for an empty list.
  // Four points give 0-1, 1-2 and 2-3; a single point draws nothing.
  for (size_t i = 0; i + 1 < points.size(); ++i) {
    engine::DrawDebugLine(&world, ned.fromGlobalNed(points[i]), ned.fromGlobalNed(points[i + 1]),
                          color, persistent, duration, kDepthPriority, thickness);
  }
}

void plotLineList(engine::UWorld& world, const GlobalNedTransform& ned,
                  const std::vector<Vec3f>& points, const engine::FColor& color, float thickness,
                  float duration, bool persistent) {
  checkFinite(points, "simPlotLineList", "point");
  // Steps by two so that no point is shared between lines. With five points, i = 4 fails the test
  // 5 < 5 and the last point is skipped.
  for (size_t i = 0; i + 1 < points.size(); i += 2) {
    engine::DrawDebugLine(&world, ned.fromGlobalNed(points[i]), ned.fromGlobalNed(points[i + 1]),
                          color, persistent, duration, kDepthPriority, thickness);
  }
}

void plotArrows(engine::UWorld& world, const GlobalNedTransform& ned,
                const std::vector<Vec3f>& points_start, const std::vector<Vec3f>& points_end,
                const engine::FColor& color, float thickness, float arrow_size, float duration,
                bool persistent) {
  checkPaired(points_start.size(), "start points", points_end.size(), "end points",
              "simPlotArrows");
  checkFinite(points_start, "simPlotArrows", "start point");
  checkFinite(points_end, "simPlotArrows", "end point");
  for (size_t i = 0; i < points_start.size(); ++i) {
    engine::DrawDebugDirectionalArrow(&world, ned.fromGlobalNed(points_start[i]),
                                      ned.fromGlobalNed(points_end[i]), arrow_size, color,
                                      persistent, duration, kDepthPriority, thickness);
  }
}

void plotStrings(engine::UWorld& world, const GlobalNedTransform& ned,
                 const std::vector<std::string>& strings, const std::vector<Vec3f>& positions,
                 float scale, const engine::FColor& color, float duration) {
  // The positions set how many texts are drawn, so the strings are the list that may be longer.
  checkPaired(positions.size(), "positions", strings.size(), "strings", "simPlotStrings");
  checkFinite(positions, "simPlotStrings", "position");
  for (size_t i = 0; i < positions.size(); ++i) {
    engine::DrawDebugString(&world, ned.fromGlobalNed(positions[i]), strings[i],
                            /*base_actor=*/nullptr, color, duration, /*draw_shadow=*/false, scale);
  }
}

void plotTransforms(engine::UWorld& world, const GlobalNedTransform& ned,
                    const std::vector<Pose3D>& poses, float scale, float thickness, float duration,
                    bool persistent) {
  checkFinite(poses, "simPlotTransforms");
  for (const Pose3D& pose : poses) {
    // One conversion yields both location and rotation, so the origin and the axes of the drawn
    // frame agree.
    const engine::FTransform transform = ned.fromGlobalNed(pose);
    engine::DrawDebugCoordinateSystem(&world, transform.Translation, transform.Rotation.Rotator(),
                                      scale, persistent, duration, kDepthPriority, thickness);
  }
}

void plotTransformsWithNames(engine::UWorld& world, const GlobalNedTransform& ned,
                             const std::vector<Pose3D>& poses,
                             const std::vector<std::string>& names, float tf_scale,
                             float tf_thickness, float text_scale, const engine::FColor& text_color,
                             float duration) {
  checkPaired(poses.size(), "poses", names.size(), "names", "simPlotTransformsWithNames");
  checkFinite(poses, "simPlotTransformsWithNames");
  for (size_t i = 0; i < poses.size(); ++i) {
    const engine::FTransform transform = ned.fromGlobalNed(poses[i]);
    // Frame and name get the same duration and the same converted location, so a label stays with
    // its axes for as long as they show.
    engine::DrawDebugCoordinateSystem(&world, transform.Translation, transform.Rotation.Rotator(),
                                      tf_scale, /*persistent=*/false, duration, kDepthPriority,
                                      tf_thickness);
    engine::DrawDebugString(&world, transform.Translation, names[i], /*base_actor=*/nullptr,
                            text_color, duration, /*draw_shadow=*/false, text_scale);
  }
}

void flushPersistentMarkers(engine::UWorld& world) {
  // Works on the whole world: nothing here records which call drew what, so one client's markers
  // cannot be removed alone.
  engine::FlushPersistentDebugLines(&world);
}

}  // namespace qalt
