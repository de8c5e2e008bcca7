#pragma once

#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/collision/rigid_body_world.h"
#include "engine/collision/scene.h"
#include "engine/framework/engine_types.h"
#include "engine/framework/world.h"

namespace engine {

class AActor;
class UMaterialInterface;
class UPrimitiveComponent;
class UStaticMesh;
struct FComponentSurface;
struct FMeshSurface;
namespace collision {
class TriangleMesh;
}

// Query options of a line trace, as the callers fill them.
struct FCollisionQueryParams {
  FCollisionQueryParams() = default;
  FCollisionQueryParams(std::string trace_tag, bool trace_complex,
                        const AActor* ignore_actor = nullptr)
      : TraceTag(std::move(trace_tag)), bTraceComplex(trace_complex) {
    AddIgnoredActor(ignore_actor);
  }
  std::string TraceTag;
  // Meshes answer with their triangles instead of their bounding boxes.
  bool bTraceComplex = false;
  std::vector<const AActor*> IgnoredActors;
  void AddIgnoredActor(const AActor* actor) {
    if (actor != nullptr)
      IgnoredActors.push_back(actor);
  }
};

class FWorldCollisionScene;

// A world collision scene's record of one of its components, which the component points at
// while the scene holds it, so that each move finds it without a search.
struct FCollisionRecord {
  const FWorldCollisionScene* scene = nullptr;
  collision::ComponentId id = collision::kNoComponent;
  // What the component's render surface was made from, and the surface: a component described
  // again (on every move) with the same materials, mesh and surface revision hands the scene
  // this same surface, which it then knows unchanged without comparing it or making a new one.
  struct FSurfaceSource {
    uint64_t revision = 0;
    std::shared_ptr<const FMeshSurface> mesh;
    // The slots the mesh's triangles name (the highest one plus one), while `mesh` stays.
    int32_t mesh_slots = 0;
    std::vector<const UMaterialInterface*> materials;
    std::shared_ptr<const FComponentSurface> surface;
  } surface;
};

// Keeps a world's collision scene in step with its primitive components: every registered
// primitive with geometry is in the scene with its world transform, shape, collision, stencil,
// colour and visibility, and leaves it when unregistered. Primitive meshes keep their exact
// shape; other meshes give their triangles (complex) and box (simple). Changes are published
// by Commit() (the world commits before each trace from the game thread and once per frame);
// queries on the scene itself are safe from any thread.
class FWorldCollisionScene : public IPrimitiveObserver,
                             public IMoveSweeper,
                             public IPhysicsStepper {
 public:
  FWorldCollisionScene();
  ~FWorldCollisionScene() override;

  collision::Scene& GetScene() { return *scene_; }
  const collision::Scene& GetScene() const { return *scene_; }
  // Publishes the staged changes, after taking up material and texture changes since the last
  // commit (they reach the scene's colours here, as materials do not know their users).
  void Commit();

  // The scene's ids of an actor and a component (kNoComponent when not in the scene).
  static collision::ActorId IdOf(const AActor* actor);
  collision::ComponentId IdOf(const UPrimitiveComponent* component) const;
  // Game thread: the engine objects behind a scene hit (nullptr when gone).
  AActor* ActorOf(collision::ActorId id) const;
  UPrimitiveComponent* ComponentOf(collision::ComponentId id) const;

  // Game-thread traces in engine types (committing pending changes first).
  bool LineTraceSingle(FHitResult& hit, const FVector& start, const FVector& end,
                       ECollisionChannel channel, const FCollisionQueryParams& params);
  bool LineTraceTest(const FVector& start, const FVector& end, ECollisionChannel channel,
                     const FCollisionQueryParams& params);
  bool LineTraceMulti(std::vector<FHitResult>& hits, const FVector& start, const FVector& end,
                      ECollisionChannel channel, const FCollisionQueryParams& params);

  // Any thread: whether a component that blocks `channel` overlaps or touches the box (simple
  // collision, shapes already inside it count), on the last committed state of the world. A
  // bad box (zero or negative or non-finite extent, a non-rotation) finds nothing.
  bool OverlapBlockingTest(const FVector& centre, const FQuat& rotation, const FVector& half_extent,
                           ECollisionChannel channel, const FCollisionQueryParams& params) const;

  void OnPrimitiveAdded(UPrimitiveComponent* component) override;
  void OnPrimitiveUpdated(UPrimitiveComponent* component) override;
  void OnPrimitiveRemoved(UPrimitiveComponent* component) override;

  // Sweeps the actor's root primitive by its simple collision shape from start to end at
  // `rotation`: it stops just short of the first shape that blocks its object channel and that it
  // blocks, ignoring the actor itself, and is refused when it starts inside a shape and would go
  // deeper. Roots without collision move freely (false). It meets the world as staged, every
  // earlier move included, without committing it.
  bool SweepActor(const AActor& actor, const FVector& start, const FVector& end,
                  const FQuat& rotation, FHitResult& hit) override;

  // Steps the simulated primitives (with the world settings' gravity), moves their components
  // to where they went, then reports the contacts that began to both actors' NotifyHit
  // (bSelfMoved true for a simulated one, false for the other).
  void Step(UWorld& world, float delta_seconds) override;
  void DropPendingTime() override;
  const collision::RigidBodyWorld& GetRigidBodies() const { return *rigid_bodies_; }
  // Game thread: for the bodies' owners that add to their dynamics (vehicles).
  collision::RigidBodyWorld& GetRigidBodies() { return *rigid_bodies_; }

 private:
  using FSurfaceSource = FCollisionRecord::FSurfaceSource;

  // This scene's record of the component; null when it holds none.
  FCollisionRecord* RecordOf(const UPrimitiveComponent* component) const;

  // The scene's record of the component, or false when it has no geometry; `source`, when
  // given, is the component's last surface and what it came from, reused or replaced.
  bool Describe(const UPrimitiveComponent& component, collision::ComponentDesc& desc,
                FSurfaceSource* source = nullptr);
  // The render surface as a new one would be made, taken from `source` when that was made from
  // the same materials, mesh and surface revision (all a surface is made from), else made and
  // kept there.
  static std::shared_ptr<const FComponentSurface> SurfaceFrom(const UPrimitiveComponent& component,
                                                              FSurfaceSource& source);
  std::shared_ptr<const collision::TriangleMesh> MeshFor(const UStaticMesh& mesh);
  FHitResult ToHitResult(const collision::HitResult& hit, const FVector& start,
                         const FVector& end) const;
  collision::TraceParams ToTraceParams(ECollisionChannel channel,
                                       const FCollisionQueryParams& params) const;

  // Keeps the component's rigid body in step with it: components that collide physically
  // have one, static unless simulating.
  void UpdateRigidBody(UPrimitiveComponent& component, collision::ComponentId id,
                       const collision::ComponentDesc& desc);
  void DispatchContact(UWorld& world, const collision::RigidBodyWorld::Contact& contact);

  std::unique_ptr<collision::Scene> scene_;
  std::unique_ptr<collision::RigidBodyWorld> rigid_bodies_;
  // Set while Step moves this simulated component, whose body already is where it goes.
  const UPrimitiveComponent* applying_physics_ = nullptr;
  // Every component the scene holds, with its record; the component points at its record.
  std::unordered_map<UPrimitiveComponent*, FCollisionRecord> ids_;
  std::map<collision::ComponentId, UPrimitiveComponent*> components_;
  std::map<collision::ActorId, AActor*> actors_;
  std::map<const UStaticMesh*, std::shared_ptr<const collision::TriangleMesh>> meshes_;
  // The surface revision the scene's colours were last taken at.
  uint64_t surface_revision_ = 0;
};

}  // namespace engine
