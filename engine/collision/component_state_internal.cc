/*
 * Turns a component's description into the immutable state that snapshots share, holding two
 * independent forms of its shape. For rays, the visitor fills an InstancePlan with a prototype and
 * a local scaling, and AddInstance places it in the world as an Embree geometry taken from the
 * pool. For sweeps and overlaps, the Bullet convex and any mesh triangles are built, or borrowed
 * from an earlier state, and then placed. The state keeps the pool alive because its destructor
 * hands the geometry back.
 */
#include "engine/collision/component_state_internal.h"

#include <cmath>
#include <type_traits>

#include "engine/collision/eigen_conversions.h"

namespace engine::collision::internal {
namespace {

// Below this |determinant| the instance cannot be inverted for the ray transform.
constexpr double kMinimumDeterminant = 1e-18;

// Mask bits of the channels a component does not ignore, for simple and/or complex traces.
std::uint32_t CollisionMask(const CollisionResponses& collision, bool simple, bool complex) {
  // Channel 3 sets bit 6 for simple and bit 7 for complex traces. Channels 8 to 31 share bits 17
  // and 18, so a single one of them that is not ignored sets the pair for the whole group.
  std::uint32_t mask = 0;
  for (int number = 0; number < kCollisionChannelCount; ++number) {
    const auto channel = static_cast<CollisionChannel>(number);
    if (collision.Get(channel) == CollisionResponse::kIgnore) {
      continue;
    }
    if (simple) {
      mask |= CollisionMaskBit(channel, false);
    }
    if (complex) {
      mask |= CollisionMaskBit(channel, true);
    }
  }
  return mask;
}

// One instance to make: the prototype, its placement inside the component, and its mask.
struct InstancePlan {
  RTCScene prototype = nullptr;
  Eigen::Affine3d shape_to_component = Eigen::Affine3d::Identity();
  std::uint32_t mask = 0;
  bool closed = false;
  UnitShapeKind unit_kind = UnitShapeKind::kBox;
  std::shared_ptr<const TriangleMesh> mesh;
};

// Appends one instance, or none when the mask is empty or the placement cannot be inverted, so
// callers must accept an empty list. The geometry is taken from the pool only after both checks.
void AddInstance(RTCDevice device, InstancePool& pool, const Eigen::Affine3d& component_to_world,
                 const InstancePlan& plan, Instances* instances) {
  if (plan.mask == 0) {
    return;
  }
  const Eigen::Affine3d to_world = component_to_world * plan.shape_to_component;
  const double determinant = to_world.linear().determinant();
  // The finite test is needed besides the threshold, because a NaN determinant compares false with
  // everything and would slip past it.
  if (!std::isfinite(determinant) || std::abs(determinant) < kMinimumDeterminant) {
    return;
  }
  GeometryRef geometry = pool.Take(plan.prototype);
  // The placement is composed in double and narrowed to float only here. Eigen stores this matrix
  // by columns, which is the layout named in the call below, and the constant bottom row is
  // dropped.
  const Eigen::Matrix<float, 3, 4> matrix = to_world.matrix().topRows<3>().cast<float>();
  rtcSetGeometryTransform(geometry.get(), 0, RTC_FORMAT_FLOAT3X4_COLUMN_MAJOR, matrix.data());
  rtcSetGeometryMask(geometry.get(), plan.mask);
  // Embree applies the new transform and mask only on commit, and its calls report errors through
  // the device, so one check afterwards covers all three.
  rtcCommitGeometry(geometry.get());
  ThrowIfEmbreeFailed(device, "place a component");
  InstanceState instance;
  instance.geometry = std::move(geometry);
  instance.prototype = plan.prototype;
  // Under a scale of (2, 1, 1) this halves a normal's x, keeping it perpendicular to the stretched
  // surface; the result is not unit length. The determinant check above makes the inverse
  // possible.
  instance.normal_to_world = to_world.linear().inverse().transpose().cast<float>();
  instance.closed = plan.closed;
  instance.unit_kind = plan.unit_kind;
  instance.mesh = plan.mesh;
  instance.to_world = to_world;
  instance.rendered = (plan.mask & kRenderedMaskBit) != 0;
  instances->push_back(std::move(instance));
}

Eigen::Affine3d Scaling(const Eigen::Vector3d& scale) {
  return Eigen::Affine3d(Eigen::Scaling(scale));
}

}  // namespace

ComponentState::~ComponentState() {
  // The pool is null in a state that was given none, for example when building it threw early; it
  // then has no instances to return.
  if (pool == nullptr) {
    return;
  }
  for (InstanceState& instance : instances) {
    pool->Give(std::move(instance.geometry), instance.prototype);
  }
}

std::shared_ptr<const ComponentState> MakeComponentState(ComponentId id, const ComponentDesc& desc,
                                                         EmbreePrototypes& prototypes,
                                                         const ComponentState* same_shapes) {
  auto state = std::make_shared<ComponentState>();
  state->component.id = id;
  state->component.desc = desc;
  state->component.world_bounds = WorldBounds(desc.shape, desc.transform);

  const std::uint32_t rendered = desc.visible ? kRenderedMaskBit : 0U;
  // A single instance answers simple, complex and camera rays, so it carries all their bits. A
  // visible component that ignores every channel keeps just the rendered bit; an invisible one
  // gets 0 and no instance.
  const std::uint32_t both = CollisionMask(desc.collision, true, true) | rendered;
  InstancePlan plan;
  plan.mask = both;
  plan.closed = true;
  std::visit(
      [&](const auto& shape) {
        using ShapeType = std::decay_t<decltype(shape)>;
        if constexpr (std::is_same_v<ShapeType, BoxShape>) {
          plan.prototype = prototypes.unit_scene(UnitShapeKind::kBox);
          plan.unit_kind = UnitShapeKind::kBox;
          // Half extents and radii serve directly as scale factors, so one unit prototype does for
          // every size.
          plan.shape_to_component = Scaling(shape.half_extents);
        } else if constexpr (std::is_same_v<ShapeType, SphereShape>) {
          plan.prototype = prototypes.unit_scene(UnitShapeKind::kSphere);
          plan.unit_kind = UnitShapeKind::kSphere;
          plan.shape_to_component = Scaling(Eigen::Vector3d::Constant(shape.radius));
        } else if constexpr (std::is_same_v<ShapeType, CylinderShape>) {
          plan.prototype = prototypes.unit_scene(UnitShapeKind::kCylinder);
          plan.unit_kind = UnitShapeKind::kCylinder;
          plan.shape_to_component =
              Scaling(Eigen::Vector3d(shape.radius, shape.radius, shape.half_height));
        } else if constexpr (std::is_same_v<ShapeType, PlaneShape>) {
          plan.prototype = prototypes.unit_scene(UnitShapeKind::kPlane);
          plan.unit_kind = UnitShapeKind::kPlane;
          // Z keeps a factor of 1: a zero there would make the determinant zero and AddInstance
          // would drop the plane.
          plan.shape_to_component =
              Scaling(Eigen::Vector3d(shape.half_extents.x(), shape.half_extents.y(), 1.0));
          plan.closed = false;
        } else {
          // A mesh's simple and complex collision alike are its triangles, as cameras see them.
          plan.prototype = prototypes.MeshScene(shape.mesh).get();
          plan.mesh = shape.mesh;
          plan.shape_to_component = Eigen::Affine3d::Identity();
          plan.closed = false;
        }
      },
      desc.shape);

  if (same_shapes != nullptr) {
    // Made from the same shape, scale and responses: the same convex and triangles, placed anew.
    state->convex = same_shapes->convex;
    state->triangles = same_shapes->triangles;
  } else {
    // A component that ignores every channel gets no convex, which spares the build.
    bool colliding = false;
    for (int number = 0; number < kCollisionChannelCount; ++number) {
      colliding |=
          desc.collision.Get(static_cast<CollisionChannel>(number)) != CollisionResponse::kIgnore;
    }
    if (colliding) {
      state->convex = std::visit(
          [&](const auto& shape) {
            return MakeConvexBody(SweepShape(shape), ToEigen(desc.transform.Scale3D));
          },
          desc.shape);
      // An empty convex, as from a zero scale, also rules out the triangles, so triangles never
      // exist without a convex.
      if (!state->convex.empty()) {
        if (const auto* mesh = std::get_if<MeshShape>(&desc.shape)) {
          state->triangles = prototypes.MeshTriangles(mesh->mesh, ToEigen(desc.transform.Scale3D));
        }
      }
    }
  }
  if (!state->convex.empty()) {
    // Placement is computed even for borrowed shapes, as it is what differs between the two
    // states. The triangles are placed with an empty body, whose zero centre keeps the box's
    // offset out of their transform.
    state->convex_to_world = ConvexToWorld(state->convex, desc.transform);
    if (state->triangles != nullptr) {
      // The scale is in the triangles already.
      state->triangles_to_world = ConvexToWorld(ConvexBody{}, desc.transform);
    }
  }

  // The mesh scene stays alive through the instance, which retains what it instances.
  state->pool = prototypes.instance_pool();
  // The pool must be set by now, since it is dereferenced here. Unlike ConvexToWorld, this
  // transform has to bring the component's scale, because the plan holds only the shape's own
  // dimensions.
  AddInstance(prototypes.device(), *state->pool, ToAffine(desc.transform), plan, &state->instances);
  return state;
}

}  // namespace engine::collision::internal
