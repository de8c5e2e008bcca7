#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <msgpack.hpp>

#include "corelib/api/mesh_buffers.h"
#include "corelib/rpc/rpc_geometry_records.h"

namespace qalt {

// One mesh's buffers, packed only (engine frame, as the mesh read-back gives them). A mesh
// without vertices goes out with the one vertex value 0.0 and one without indices with the
// one index 0, never as empty arrays.
struct RpcMeshBuffers {
  RpcVec3f position;
  RpcQuatf orientation;
  std::vector<float> vertices;
  std::vector<uint32_t> indices;
  std::string name;

  RpcMeshBuffers() = default;
  explicit RpcMeshBuffers(const MeshBuffers& mesh);

  msgpack::object pack(msgpack::zone& zone) const;
};

}  // namespace qalt
