/*
 * Copies static mesh geometry out of the render buffers and turns it into world-space records. The
 * game thread walks the loaded worlds, sizes a destination for each mesh and queues the copy
 * commands, then flushes once. Only after that flush may the destinations be read, and the records
 * are finished from them in the order in which the meshes were found.
 */
#include "Source/Camera/mesh_buffer_readback.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "Source/World/mesh_stencil_ids.h"
#include "corelib/foundation/string_utils.h"
#include "engine/assets/static_mesh.h"
#include "engine/framework/static_mesh_component.h"
#include "engine/framework/world.h"
#include "engine/runtime/render_thread.h"

namespace qalt {

namespace {

// Searching backwards from position 0 can match at the start alone, so the rest of the text is not
// scanned.
bool startsWith(const std::string& text, const char* prefix) {
  return text.rfind(prefix, 0) == 0;
}

// Expects a name already in lower case; "Sky_Dome" would slip through.
bool isLeftOut(const std::string& lower_case_name) {
  return lower_case_name.empty() || startsWith(lower_case_name, "default_") ||
         startsWith(lower_case_name, "sky") || startsWith(lower_case_name, "camera");
}

// What the render thread copies for one mesh; filled by its commands, read after the flush.
struct MeshCopy {
  const engine::UStaticMeshComponent* component = nullptr;
  MeshBuffers record;
  // Shared ownership keeps the buffers alive while queued commands still refer to them.
  std::shared_ptr<const engine::FStaticMeshRenderData> render_data;
  std::vector<float> positions;
  // One of the two index lists is filled, depending on the index width of the mesh.
  std::vector<uint16_t> indices16;
  std::vector<uint32_t> indices32;
};

// The commands hold references to `copy` and its level of detail, so both must outlive the flush.
// The vectors get their size here, on the calling thread, and the commands merely write into them.
void queueCopies(MeshCopy& copy) {
  const engine::FStaticMeshLODResources& lod = copy.render_data->LODResources[0];
  // The buffer is read as packed floats, three to a vertex: 1200 bytes make 300 floats, or 100
  // vertices.
  copy.positions.assign(lod.PositionVertexBuffer.GetBufferSize() / sizeof(float), 0.0F);
  engine::EnqueueRenderCommand("GetVertexBuffer", [&copy, &lod] {
    const void* data = lod.PositionVertexBuffer.LockReadOnly();
    std::memcpy(copy.positions.data(), data, copy.positions.size() * sizeof(float));
    lod.PositionVertexBuffer.Unlock();
  });
  // 72 bytes at a stride of 2 give 36 indices, or 12 triangles.
  const size_t count = lod.IndexBuffer.GetBufferSize() / lod.IndexBuffer.GetStride();
  if (lod.IndexBuffer.Is32Bit()) {
    copy.indices32.assign(count, 0);
    engine::EnqueueRenderCommand("GetIndexBuffer", [&copy, &lod] {
      std::memcpy(copy.indices32.data(), lod.IndexBuffer.LockReadOnly(),
                  copy.indices32.size() * sizeof(uint32_t));
      lod.IndexBuffer.Unlock();
    });
  } else {
    copy.indices16.assign(count, 0);
    engine::EnqueueRenderCommand("GetIndexBuffer", [&copy, &lod] {
      std::memcpy(copy.indices16.data(), lod.IndexBuffer.LockReadOnly(),
                  copy.indices16.size() * sizeof(uint16_t));
      lod.IndexBuffer.Unlock();
    });
  }
}

// Must run after the flush, since it reads what the commands wrote.
void finishRecord(MeshCopy& copy) {
  MeshBuffers& record = copy.record;
  // One list is empty, so joining both yields the indices that were read without asking for their
  // width.
  record.indices.assign(copy.indices16.begin(), copy.indices16.end());
  record.indices.insert(record.indices.end(), copy.indices32.begin(), copy.indices32.end());
  // Starting at -1 makes an empty index list give zero vertices, and 64 bits keep the + 1 below
  // from overflowing.
  int64_t largest = -1;
  for (int32_t index : record.indices) largest = std::max<int64_t>(largest, index);
  // Vertices past the largest index in use are dropped: a largest index of 23 with 100 stored
  // positions leaves 24. The cap by the stored positions keeps the loop inside the buffer.
  const size_t vertex_count = std::min(static_cast<size_t>(largest + 1), copy.positions.size() / 3);
  const engine::FTransform& to_world = copy.component->GetComponentTransform();
  record.vertices.reserve(vertex_count * 3);
  for (size_t v = 0; v < vertex_count; ++v) {
    const engine::FVector world = to_world.TransformPosition(
        {copy.positions[3 * v], copy.positions[3 * v + 1], copy.positions[3 * v + 2]});
    record.vertices.insert(record.vertices.end(), {world.X, world.Y, world.Z});
  }
}

}  // namespace

std::vector<MeshBuffers> readMeshBuffers() {
  // Held by pointer because a growing vector would move its elements while queued commands write
  // into them.
  std::vector<std::unique_ptr<MeshCopy>> copies;
  for (engine::UWorld* world : engine::UWorld::GetLoadedWorlds()) {
    for (engine::AActor* actor : world->GetActors()) {
      for (auto* component : actor->GetComponentsOfClass<engine::UStaticMeshComponent>()) {
        const std::string name = common_utils::Utils::toLowerCopy(meshNameOf(*component));
        const engine::UStaticMesh* mesh = component->GetStaticMesh();
        // The order matters: each test makes the next one possible, and the level list is reached
        // last, once the mesh and its render data are known to exist.
        if (isLeftOut(name) || mesh == nullptr || !mesh->HasValidRenderData() ||
            mesh->GetRenderData()->LODResources.empty()) {
          continue;
        }
        auto copy = std::make_unique<MeshCopy>();
        copy->component = component;
        copy->render_data = mesh->GetRenderData();
        copy->record.name = name;
        const engine::FVector location = component->GetComponentLocation();
        const engine::FQuat rotation = component->GetComponentQuat();
        copy->record.position = Vec3f(location.X, location.Y, location.Z);
        copy->record.orientation = Quatf(rotation.W, rotation.X, rotation.Y, rotation.Z);
        queueCopies(*copy);
        copies.push_back(std::move(copy));
      }
    }
  }
  // One flush for every mesh: the copies are independent.
  engine::FlushRenderingCommands();
  std::vector<MeshBuffers> meshes;
  meshes.reserve(copies.size());
  for (auto& copy : copies) {
    finishRecord(*copy);
    meshes.push_back(std::move(copy->record));
  }
  return meshes;
}

}  // namespace qalt
