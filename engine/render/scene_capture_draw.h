#pragma once

#include <memory>

#include "engine/render/render_worker_pool.h"
#include "engine/render/scene_renderer.h"

namespace engine {

class UWorld;
class USceneCaptureComponent2D;
class WorkerPool;

// The world as one frame's captures see it: its geometry, its sun and its scale. Taken on the
// game thread; drawing from it on any thread later gives that frame's images.
struct FCaptureScene {
  std::shared_ptr<const collision::SceneSnapshot> snapshot;
  FSceneLighting lighting;
  float units_per_meter = 100.0F;
};

// Game thread: commits the world's collision scene and takes the scene the frame draws.
FCaptureScene TakeCaptureScene(UWorld& world);

// Game thread: the view `capture` draws from now, its size its target's. False, leaving `view`
// alone, when it has no target of a size or draws a kind the renderer does not know.
bool CaptureViewOf(const USceneCaptureComponent2D& capture, float units_per_meter,
                   FRenderView* view);

// The world part of a frame's draw (game thread): every scene capture of the world that draws
// this frame (USceneCaptureComponent2D::TakeCaptureRequest) is rendered from its pose now, by
// one render command queued here, so a read-back queued later in the frame sees the pixels.
// Captures sharing pose, size and projection are one pass; all passes trace one snapshot.
void DrawWorldSceneCaptures(UWorld& world);

}  // namespace engine
