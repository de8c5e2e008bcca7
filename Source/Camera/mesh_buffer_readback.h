#pragma once

#include <vector>

#include "corelib/api/mesh_buffers.h"

namespace qalt {

// The geometry of the static meshes of every loaded world (in the order the worlds were made,
// then actor and component order) as the render thread holds it: per static-mesh component its
// lower-cased name (after the mesh naming method), world pose and level-of-detail 0 triangles as
// world-space vertices and indices, all in engine centimetres and axes. Meshes named empty,
// "default_…", "sky…" or "camera…" and meshes without render data are left out. Game thread;
// the buffers are copied by render commands and waited for with one flush.
std::vector<MeshBuffers> readMeshBuffers();

}  // namespace qalt
