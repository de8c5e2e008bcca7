#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <Eigen/Geometry>

namespace engine::collision {

// An immutable triangle mesh in its own frame, engine units. Components share one mesh through
// shared_ptr; the scene builds its ray structure once per mesh.
class TriangleMesh {
 public:
  using Triangle = std::array<std::uint32_t, 3>;

  // Throws std::invalid_argument for no triangles, a non-finite vertex or an index out of range.
  TriangleMesh(std::vector<Eigen::Vector3f> vertices, std::vector<Triangle> triangles);

  // Loads the positions and faces (triangulated) of every mesh of a standard 3D file (OBJ, glTF,
  // …; engine/assets/mesh_import.h has the frames and units). Throws std::runtime_error naming
  // the file when it cannot be read, is malformed or holds no triangles.
  static std::shared_ptr<const TriangleMesh> LoadFile(const std::string& path);

  const std::vector<Eigen::Vector3f>& vertices() const { return vertices_; }
  const std::vector<Triangle>& triangles() const { return triangles_; }
  // The box around every vertex, in the mesh frame.
  const Eigen::AlignedBox3f& bounds() const { return bounds_; }

 private:
  std::vector<Eigen::Vector3f> vertices_;
  std::vector<Triangle> triangles_;
  Eigen::AlignedBox3f bounds_;
};

}  // namespace engine::collision
