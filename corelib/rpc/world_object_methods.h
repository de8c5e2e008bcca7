#pragma once

namespace qalt {

class GeneralMethodTable;
class RpcLibServerBase;

// The methods of the world's objects, found by their engine names: listing, spawning,
// destroying, pose, scale, materials, textures, lights, segmentation IDs, levels and assets,
// mesh buffers, the voxel grid, the world's extents and line of sight between two points.
void addWorldObjectMethods(GeneralMethodTable& methods, const RpcLibServerBase& server);

}  // namespace qalt
