/*
 * Copies a mesh's buffers into a wire record, fills in empty arrays and packs the result as a
 * five-entry map.
 */
#include "corelib/rpc/rpc_mesh_records.h"

#include "corelib/rpc/wire_object_builder.h"

namespace qalt {

RpcMeshBuffers::RpcMeshBuffers(const MeshBuffers& mesh)
    : position(mesh.position),
      orientation(mesh.orientation),
      vertices(mesh.vertices),
      indices(mesh.indices.begin(), mesh.indices.end()),
      name(mesh.name) {
  // Each array is checked by itself, on the record's copy: a mesh with vertices but no indices
  // keeps its vertices and gains only the index 0.
  if (vertices.empty()) {
    vertices.push_back(0.0f);
  }
  if (indices.empty()) {
    indices.push_back(0);
  }
}

msgpack::object RpcMeshBuffers::pack(msgpack::zone& zone) const {
  return WireMapBuilder(zone, 5)
      .add("position", position)
      .add("orientation", orientation)
      .add("vertices", vertices)
      .add("indices", indices)
      .add("name", name)
      .build();
}

}  // namespace qalt
