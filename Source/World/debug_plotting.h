#pragma once

#include <string>
#include <vector>

#include "Source/global_ned_transform.h"
#include "corelib/foundation/value_types.h"
#include "engine/core/color.h"

namespace engine {
class UWorld;
}

namespace qalt {

// Debug drawing for clients: markers at global NED positions (metres), drawn at the engine
// locations `ned` gives them, with depth priority 0. Sizes, thicknesses and scales are engine
// units; durations are seconds of lifetime; persistent drawings stay until the persistent
// lines are flushed. Each call checks its whole input first and throws std::invalid_argument
// (naming the operation) for a non-finite position or orientation or a paired list shorter
// than the list it pairs with, drawing nothing; longer paired lists are read as far as needed.
// Game thread.

// The 8-bit sRGB colour of the first four values, linear red, green, blue and alpha in 0..1.
// Throws std::invalid_argument for fewer than four.
engine::FColor plotColor(const std::vector<float>& color_rgba, const char* operation);

// A point of `size` at each position.
void plotPoints(engine::UWorld& world, const GlobalNedTransform& ned,
                const std::vector<Vec3f>& points, const engine::FColor& color, float size,
                float duration, bool persistent);
// Lines joining consecutive points: n - 1 of them.
void plotLineStrip(engine::UWorld& world, const GlobalNedTransform& ned,
                   const std::vector<Vec3f>& points, const engine::FColor& color, float thickness,
                   float duration, bool persistent);
// Lines 0-1, 2-3, ...; an unpaired last point is left out.
void plotLineList(engine::UWorld& world, const GlobalNedTransform& ned,
                  const std::vector<Vec3f>& points, const engine::FColor& color, float thickness,
                  float duration, bool persistent);
// An arrow from each start point to the end point of the same index.
void plotArrows(engine::UWorld& world, const GlobalNedTransform& ned,
                const std::vector<Vec3f>& points_start, const std::vector<Vec3f>& points_end,
                const engine::FColor& color, float thickness, float arrow_size, float duration,
                bool persistent);
// Text i at position i, no shadow, never persistent.
void plotStrings(engine::UWorld& world, const GlobalNedTransform& ned,
                 const std::vector<std::string>& strings, const std::vector<Vec3f>& positions,
                 float scale, const engine::FColor& color, float duration);
// A coordinate frame at each pose.
void plotTransforms(engine::UWorld& world, const GlobalNedTransform& ned,
                    const std::vector<Pose3D>& poses, float scale, float thickness, float duration,
                    bool persistent);
// A frame at each pose (never persistent), then name i at its position.
void plotTransformsWithNames(engine::UWorld& world, const GlobalNedTransform& ned,
                             const std::vector<Pose3D>& poses,
                             const std::vector<std::string>& names, float tf_scale,
                             float tf_thickness, float text_scale, const engine::FColor& text_color,
                             float duration);

// Removes every persistent debug line drawing of the world, vehicles' trace lines included.
void flushPersistentMarkers(engine::UWorld& world);

}  // namespace qalt
