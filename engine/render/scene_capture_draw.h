#pragma once

namespace engine {

class UWorld;
class WorkerPool;

// The world part of a frame's draw (game thread): every scene capture of the world that draws
// this frame (USceneCaptureComponent2D::TakeCaptureRequest) is rendered from its pose now, by
// one render command queued here, so a read-back queued later in the frame sees the pixels.
// Captures sharing pose, size and projection are one pass; all passes trace one snapshot.
void DrawWorldSceneCaptures(UWorld& world);

// The threads the renderer spreads its rays over, one per core.
WorkerPool& RenderWorkerPool();

}  // namespace engine
