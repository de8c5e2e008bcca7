#pragma once

#include <vector>

#include "corelib/api/mesh_buffers.h"

namespace engine {
class UWorld;
}

namespace qalt {

// The geometry of the world's static meshes as the render thread holds it: per static-mesh
// component its lower-cased name (after the mesh naming method), world pose and level-of-detail
// 0 triangles as world-space vertices and indices, all in engine centimetres and axes. Meshes
// named empty, "default_…", "sky…" or "camera…" and meshes without render data are left out.
// Game thread; the buffers are copied by render commands and waited for with one flush.
std::vector<MeshBuffers> readMeshBuffers(engine::UWorld* world);

}  // namespace qalt
