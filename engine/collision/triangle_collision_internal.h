#pragma once

#include <btBulletCollisionCommon.h>

#include <memory>
#include <vector>

#include <BulletCollision/BroadphaseCollision/btDbvt.h>
#include <BulletCollision/CollisionShapes/btTriangleShape.h>
#include <Eigen/Core>

#include "engine/collision/triangle_mesh.h"

namespace engine::collision::internal {

// A triangle mesh's collision for sweeps and overlaps: its triangles as Bullet convexes, scaled,
// in the mesh's frame, with a tree over their boxes. Immutable once made; shared by every
// component state of one mesh at one scale.
class TriangleCollision {
 public:
  // Triangles without area are left out.
  TriangleCollision(const TriangleMesh& mesh, const Eigen::Vector3d& scale);
  ~TriangleCollision();
  TriangleCollision(const TriangleCollision&) = delete;
  TriangleCollision& operator=(const TriangleCollision&) = delete;

  // Calls visit(const btConvexShape&) for every triangle whose box meets `volume` (the mesh's
  // frame, scale applied).
  template <typename Visit>
  void VisitNear(const btDbvtVolume& volume, Visit&& visit) const {
    struct Visitor : btDbvt::ICollide {
      explicit Visitor(Visit& visit_in) : visit(visit_in) {}
      void Process(const btDbvtNode* leaf) override {
        visit(*static_cast<const btConvexShape*>(leaf->data));
      }
      Visit& visit;
    };
    Visitor visitor(visit);
    tree_.collideTV(tree_.m_root, volume, visitor);
  }

 private:
  std::vector<std::unique_ptr<btTriangleShape>> triangles_;
  btDbvt tree_;
};

// The box, in the frame of `to_world`, around the world box `volume`.
btDbvtVolume LocalVolume(const btDbvtVolume& volume, const btTransform& to_world);

}  // namespace engine::collision::internal
