/*
 * Copies a mesh's positions and indices into flat buffers for the render thread.
 * MakeStaticMeshRenderData builds them in one go, and LockReadOnly hands out a pointer into them
 * after checking the calling thread. No lock is really taken, which works because the finished
 * data is shared as const.
 */
#include "engine/assets/static_mesh_render_data.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include "engine/runtime/render_thread.h"

namespace engine {

namespace {

void CheckRenderThread(const char* what) {
  if (!IsInRenderingThread())
    throw std::logic_error(std::string(what) + " locked outside the rendering thread");
}

}  // namespace

// Packs x, y and z without gaps, so vertex i starts at float 3 * i.
FPositionVertexBuffer::FPositionVertexBuffer(const std::vector<FVector>& positions) {
  floats_.reserve(positions.size() * 3);
  for (const FVector& p : positions) {
    floats_.insert(floats_.end(), {p.X, p.Y, p.Z});
  }
}

const void* FPositionVertexBuffer::LockReadOnly() const {
  CheckRenderThread("position vertex buffer");
  return floats_.data();
}

FRawStaticIndexBuffer::FRawStaticIndexBuffer(const std::vector<uint32_t>& indices, bool use_32_bit)
    : stride_(use_32_bit ? 4 : 2) {
  bytes_.resize(indices.size() * stride_);
  for (size_t k = 0; k < indices.size(); ++k) {
    if (!use_32_bit) {
      // Refuses an index that would be cut off: 65536 would turn into 0 in 16 bits.
      if (indices[k] > UINT16_MAX)
        throw std::invalid_argument("index " + std::to_string(indices[k]) + " needs 32 bits");
      const auto narrow = static_cast<uint16_t>(indices[k]);
      std::memcpy(&bytes_[k * 2], &narrow, 2);
    } else {
      std::memcpy(&bytes_[k * 4], &indices[k], 4);
    }
  }
}

const void* FRawStaticIndexBuffer::LockReadOnly() const {
  CheckRenderThread("index buffer");
  return bytes_.data();
}

std::shared_ptr<const FStaticMeshRenderData> MakeStaticMeshRenderData(
    const std::vector<FVector>& positions, const std::vector<uint32_t>& indices) {
  auto data = std::make_shared<FStaticMeshRenderData>();
  // Without indices the LOD list stays empty, in step with UStaticMesh::GetNumLODs returning 0.
  if (!indices.empty())
    data->LODResources.emplace_back(positions, indices);
  return data;
}

}  // namespace engine
