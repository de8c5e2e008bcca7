/*
 * Turns a triangle mesh into Bullet triangles that can be tested one by one, with a tree to find
 * those near a box. The constructor scales the corners and hands each triangle to an owning list
 * and, by plain pointer, to the tree. LocalVolume carries a world box into a local frame, such as
 * the one the tree's boxes are in.
 */
#include "engine/collision/triangle_collision_internal.h"

#include <algorithm>

namespace engine::collision::internal {

TriangleCollision::TriangleCollision(const TriangleMesh& mesh, const Eigen::Vector3d& scale) {
  const Eigen::Vector3f s = scale.cast<float>();
  const auto& vertices = mesh.vertices();
  for (const TriangleMesh::Triangle& t : mesh.triangles()) {
    const Eigen::Vector3f a = vertices[t[0]].cwiseProduct(s);
    const Eigen::Vector3f b = vertices[t[1]].cwiseProduct(s);
    const Eigen::Vector3f c = vertices[t[2]].cwiseProduct(s);
    // The cross product vanishes for repeated or collinear corners, also when a zero scale
    // collapses them; such a triangle has no normal.
    if ((b - a).cross(c - a).squaredNorm() <= 0.0F)
      continue;
    auto triangle = std::make_unique<btTriangleShape>(btVector3(a.x(), a.y(), a.z()),
                                                      btVector3(b.x(), b.y(), b.z()),
                                                      btVector3(c.x(), c.y(), c.z()));
    // Its surface is where the mesh says, as for the other flat shapes.
    triangle->setMargin(0);
    btVector3 min;
    btVector3 max;
    triangle->getAabb(btTransform::getIdentity(), min, max);
    tree_.insert(btDbvtVolume::FromMM(min, max), triangle.get());
    triangles_.push_back(std::move(triangle));
  }
}

TriangleCollision::~TriangleCollision() {
  tree_.clear();
}

btDbvtVolume LocalVolume(const btDbvtVolume& volume, const btTransform& to_world) {
  // btTransform inverts by transposing its basis, so to_world must hold only rotation and
  // translation.
  const btTransform to_local = to_world.inverse();
  const btVector3 min = volume.Mins(), max = volume.Maxs();
  btVector3 local_min(BT_LARGE_FLOAT, BT_LARGE_FLOAT, BT_LARGE_FLOAT);
  btVector3 local_max(-BT_LARGE_FLOAT, -BT_LARGE_FLOAT, -BT_LARGE_FLOAT);
  for (int corner = 0; corner < 8; ++corner) {
    // The bits of corner pick the maximum per axis: 5 gives max x, min y, max z.
    const btVector3 p =
        to_local(btVector3((corner & 1) ? max.x() : min.x(), (corner & 2) ? max.y() : min.y(),
                           (corner & 4) ? max.z() : min.z()));
    local_min.setMin(p);
    local_max.setMax(p);
  }
  return btDbvtVolume::FromMM(local_min, local_max);
}

}  // namespace engine::collision::internal
