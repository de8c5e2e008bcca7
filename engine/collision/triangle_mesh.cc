/*
 * Holds triangle geometry that is checked once, on construction, and builds it from imported
 * files. The constructor throws before an object exists, so users can look up a triangle's
 * vertices without testing the indices again. LoadFile regroups the importer's flat index list in
 * threes and goes through the same constructor.
 */
#include "engine/collision/triangle_mesh.h"

#include <stdexcept>
#include <utility>

#include "engine/assets/mesh_import.h"

namespace engine::collision {

TriangleMesh::TriangleMesh(std::vector<Eigen::Vector3f> vertices, std::vector<Triangle> triangles)
    : vertices_(std::move(vertices)), triangles_(std::move(triangles)) {
  if (triangles_.empty()) {
    throw std::invalid_argument("triangle mesh has no triangles; expected at least one");
  }
  for (std::size_t i = 0; i < vertices_.size(); ++i) {
    if (!vertices_[i].allFinite()) {
      throw std::invalid_argument("triangle mesh vertex " + std::to_string(i) +
                                  " is not finite; expected finite coordinates");
    }
    // Every vertex widens the box, even one that no triangle uses.
    bounds_.extend(vertices_[i]);
  }
  for (std::size_t i = 0; i < triangles_.size(); ++i) {
    for (std::uint32_t index : triangles_[i]) {
      if (index >= vertices_.size()) {
        throw std::invalid_argument("triangle mesh triangle " + std::to_string(i) +
                                    " uses vertex " + std::to_string(index) + "; expected below " +
                                    std::to_string(vertices_.size()));
      }
    }
  }
}

std::shared_ptr<const TriangleMesh> TriangleMesh::LoadFile(const std::string& path) {
  FImportedMesh imported = ImportMeshFile(path);
  std::vector<Eigen::Vector3f> vertices;
  vertices.reserve(imported.vertices.size());
  for (const FVector& v : imported.vertices) vertices.emplace_back(v.X, v.Y, v.Z);
  std::vector<Triangle> triangles;
  // Adding to i, not subtracting from the unsigned size, keeps an empty list from wrapping round.
  // Leftover indices are dropped: seven give two triangles.
  for (std::size_t i = 0; i + 2 < imported.indices.size(); i += 3)
    triangles.push_back({imported.indices[i], imported.indices[i + 1], imported.indices[i + 2]});
  return std::make_shared<const TriangleMesh>(std::move(vertices), std::move(triangles));
}

}  // namespace engine::collision
