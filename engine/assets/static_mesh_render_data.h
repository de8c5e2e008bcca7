#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/core/vector.h"

namespace engine {

// Vertex positions of one level of detail: three floats per vertex. Render thread: lock, copy,
// unlock.
class FPositionVertexBuffer {
 public:
  explicit FPositionVertexBuffer(const std::vector<FVector>& positions);
  uint32_t GetNumVertices() const { return static_cast<uint32_t>(floats_.size() / 3); }
  size_t GetBufferSize() const { return floats_.size() * sizeof(float); }
  // Read-only view of the whole buffer; render thread only (std::logic_error elsewhere).
  const void* LockReadOnly() const;
  void Unlock() const {}

 private:
  std::vector<float> floats_;
};

// Triangle indices of one level of detail, 16 or 32 bits wide.
class FRawStaticIndexBuffer {
 public:
  // 16-bit indices must each fit (std::invalid_argument otherwise).
  FRawStaticIndexBuffer(const std::vector<uint32_t>& indices, bool use_32_bit);
  bool Is32Bit() const { return stride_ == 4; }
  uint32_t GetStride() const { return stride_; }
  size_t GetBufferSize() const { return bytes_.size(); }
  int32_t GetNumIndices() const { return static_cast<int32_t>(bytes_.size() / stride_); }
  // Read-only view of the whole buffer; render thread only (std::logic_error elsewhere).
  const void* LockReadOnly() const;
  void Unlock() const {}

 private:
  uint32_t stride_ = 2;
  std::vector<uint8_t> bytes_;
};

// Meshes with fewer vertices than 16 bits can number get 16-bit indices.
constexpr size_t kMaxVerticesFor16BitIndices = 65536;

struct FStaticMeshLODResources {
  FStaticMeshLODResources(const std::vector<FVector>& positions,
                          const std::vector<uint32_t>& indices)
      : PositionVertexBuffer(positions),
        IndexBuffer(indices, positions.size() >= kMaxVerticesFor16BitIndices) {}
  FPositionVertexBuffer PositionVertexBuffer;
  FRawStaticIndexBuffer IndexBuffer;
};

// A mesh's render-thread copy of its geometry. Immutable once made: a change of geometry makes
// new render data, so render commands holding the old keep reading it safely.
struct FStaticMeshRenderData {
  std::vector<FStaticMeshLODResources> LODResources;
};

std::shared_ptr<const FStaticMeshRenderData> MakeStaticMeshRenderData(
    const std::vector<FVector>& positions, const std::vector<uint32_t>& indices);

}  // namespace engine
