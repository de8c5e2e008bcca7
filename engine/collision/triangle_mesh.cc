#include "engine/collision/triangle_mesh.h"

#include <tiny_obj_loader.h>

#include <stdexcept>
#include <utility>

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

std::shared_ptr<const TriangleMesh> TriangleMesh::LoadObj(const std::string& path) {
  tinyobj::ObjReaderConfig config;
  config.triangulate = true;
  config.vertex_color = false;
  tinyobj::ObjReader reader;
  if (!reader.ParseFromFile(path, config)) {
    throw std::runtime_error("cannot read OBJ mesh '" + path + "': " + reader.Error());
  }

  const std::vector<tinyobj::real_t>& positions = reader.GetAttrib().vertices;
  std::vector<Eigen::Vector3f> vertices;
  vertices.reserve(positions.size() / 3);
  for (std::size_t i = 0; i + 2 < positions.size(); i += 3) {
    vertices.emplace_back(positions[i], positions[i + 1], positions[i + 2]);
  }
  std::vector<Triangle> triangles;
  for (const tinyobj::shape_t& shape : reader.GetShapes()) {
    const std::vector<tinyobj::index_t>& indices = shape.mesh.indices;
    for (std::size_t i = 0; i + 2 < indices.size(); i += 3) {
      triangles.push_back({static_cast<std::uint32_t>(indices[i].vertex_index),
                           static_cast<std::uint32_t>(indices[i + 1].vertex_index),
                           static_cast<std::uint32_t>(indices[i + 2].vertex_index)});
    }
  }
  if (triangles.empty()) {
    throw std::runtime_error("OBJ mesh '" + path + "' has no faces; expected at least one");
  }
  try {
    return std::make_shared<const TriangleMesh>(std::move(vertices), std::move(triangles));
  } catch (const std::invalid_argument& error) {
    throw std::runtime_error("OBJ mesh '" + path + "' is malformed: " + error.what());
  }
}

}  // namespace engine::collision
