#pragma once

#include <cstdint>

namespace engine {

// Counts changes to what surfaces look like (material parameters, texture pixels) anywhere in
// the process, so that the renderer's copies know when to look again. Any thread.
uint64_t SurfaceRevision();
void NoteSurfaceChange();

}  // namespace engine
