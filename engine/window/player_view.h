#pragma once

#include "engine/core/quat.h"
#include "engine/core/vector.h"
#include "engine/render/camera_component.h"
#include "engine/render/scene_renderer.h"

namespace engine {

class APlayerController;
class USceneCaptureComponent2D;

// What a player sees: the view of its view target's active camera component (the first camera
// component when none is active), or the view target's own pose with a 90° field of view when it
// has no camera. The rotation is the camera's, exactly. Game thread.
struct FPlayerView {
  FMinimalViewInfo info;
  FQuat rotation;
};
// False without a player or a view target.
bool GetPlayerView(const APlayerController* player, FPlayerView& view);

// Makes `capture` a Scene capture of `view`: its pose, projection and post-processing, so that
// it draws what the player sees.
void ConfigureCaptureForView(const FPlayerView& view, USceneCaptureComponent2D& capture);

// The segment from `a` to `b` (engine units) as pixels of `view`, clipped to the part in front of
// its near plane; false when none of it is.
bool ProjectSegment(const FRenderView& view, const FVector& a, const FVector& b, FVector2D& pixel_a,
                    FVector2D& pixel_b);

}  // namespace engine
