/*
 * Keeps a collision scene in step with a world's primitive components and answers the world's
 * traces, overlap tests and swept moves from it. Added, updated and removed notices turn a
 * component into a description (shape, responses, look) that is staged in the scene, and the rigid
 * bodies are told as well. A record per component ties it to its scene id and caches its render
 * surface, while maps from ids back to actors and components turn scene hits into engine hits.
 * Line traces commit staged changes before they query, sweeps read the staged state directly, and
 * the overlap test reads what was last committed.
 */
#include "engine/framework/world_scene.h"

#include <algorithm>

#include "engine/assets/material.h"
#include "engine/assets/static_mesh.h"
#include "engine/assets/surface_revision.h"
#include "engine/collision/eigen_conversions.h"
#include "engine/collision/triangle_mesh.h"
#include "engine/core/engine_log.h"
#include "engine/framework/actor.h"
#include "engine/framework/primitive_component.h"
#include "engine/render/scene_surface.h"

namespace engine {

using collision::ActorId;
using collision::BoxShape;
using collision::CollisionChannel;
using collision::CollisionResponse;
using collision::CollisionResponses;
using collision::ComponentDesc;
using collision::ComponentId;
using collision::CylinderShape;
using collision::HitResult;
using collision::kCollisionChannelCount;
using collision::kNoComponent;
using collision::MeshShape;
using collision::PlaneShape;
using collision::SphereShape;
using collision::ToEigen;
using collision::ToFVector;
using collision::TraceParams;
using collision::TriangleMesh;

namespace {

// A hit's flat colour is that of material slot 0.
FLinearColor SurfaceColorOf(const UPrimitiveComponent& component) {
  // Mid grey stands in when slot 0 has no material, so a hit always has a colour.
  const UMaterialInterface* material = component.GetMaterial(0);
  return material != nullptr ? material->GetSurfaceColor() : FLinearColor(0.5f, 0.5f, 0.5f, 1);
}

// What the renderer shades the component with: every slot's material and, for a triangle
// mesh, its texture coordinates and normals.
std::shared_ptr<const FMeshSurface> MeshSurfaceOf(const UPrimitiveComponent& component) {
  // Box, sphere, cylinder and plane meshes yield null here even though they have a mesh; only
  // meshes made of plain triangles carry a surface of their own.
  const UStaticMesh* mesh = component.GetCollisionMesh();
  const bool triangles = mesh != nullptr && mesh->GetPrimitive() == UStaticMesh::EPrimitive::None;
  return triangles ? mesh->GetMeshSurface() : nullptr;
}

std::shared_ptr<const FComponentSurface> RenderSurfaceOf(const UPrimitiveComponent& component) {
  return MakeComponentSurface(component, MeshSurfaceOf(component));
}

// Converts by number, so both channel enums must number the channels below kCollisionChannelCount
// alike. On false, out is left untouched, and callers must not read it unless they gave it a value
// before.
bool SceneChannel(ECollisionChannel channel, CollisionChannel& out) {
  if (channel >= kCollisionChannelCount)
    return false;
  out = static_cast<CollisionChannel>(channel);
  return true;
}

CollisionResponse ToSceneResponse(ECollisionResponse r) {
  switch (r) {
    case ECR_Ignore:
      return CollisionResponse::kIgnore;
    case ECR_Overlap:
      return CollisionResponse::kOverlap;
    case ECR_Block:
      return CollisionResponse::kBlock;
  }
  // Reached only by a value outside the three cases; it collides with nothing.
  return CollisionResponse::kIgnore;
}

}  // namespace

FWorldCollisionScene::FWorldCollisionScene()
    : scene_(std::make_unique<collision::Scene>()),
      rigid_bodies_(std::make_unique<collision::RigidBodyWorld>()) {}

FWorldCollisionScene::~FWorldCollisionScene() {
  // The world lets its components go first; any left must not point at records that go.
  for (auto& [component, record] : ids_) component->collision_record_ = nullptr;
}

// Reads the pointer kept on the component instead of searching ids_. The scene check matters
// because that pointer may belong to another world's scene, whose ids mean nothing here; such a
// component counts as unregistered.
FCollisionRecord* FWorldCollisionScene::RecordOf(const UPrimitiveComponent* component) const {
  FCollisionRecord* record = component != nullptr ? component->collision_record_ : nullptr;
  return record != nullptr && record->scene == this ? record : nullptr;
}

// The id is the actor's address, so it needs no table and can be made for ignored actors that own
// nothing in the scene. ActorOf goes back through actors_ rather than casting the number to a
// pointer, so an id without an entry gives nullptr.
ActorId FWorldCollisionScene::IdOf(const AActor* actor) {
  return static_cast<ActorId>(reinterpret_cast<uintptr_t>(actor));
}

ComponentId FWorldCollisionScene::IdOf(const UPrimitiveComponent* component) const {
  const FCollisionRecord* record = RecordOf(component);
  return record != nullptr ? record->id : kNoComponent;
}

AActor* FWorldCollisionScene::ActorOf(ActorId id) const {
  auto it = actors_.find(id);
  return it == actors_.end() ? nullptr : it->second;
}

UPrimitiveComponent* FWorldCollisionScene::ComponentOf(ComponentId id) const {
  auto it = components_.find(id);
  return it == components_.end() ? nullptr : it->second;
}

// Cached by the mesh's address: components that share a static mesh share one TriangleMesh, and
// the vertices are copied only on the first request.
std::shared_ptr<const TriangleMesh> FWorldCollisionScene::MeshFor(const UStaticMesh& mesh) {
  auto it = meshes_.find(&mesh);
  if (it != meshes_.end())
    return it->second;
  std::vector<Eigen::Vector3f> vertices;
  vertices.reserve(mesh.GetVertices().size());
  for (const FVector& v : mesh.GetVertices()) vertices.emplace_back(v.X, v.Y, v.Z);
  std::vector<TriangleMesh::Triangle> triangles;
  const auto& idx = mesh.GetIndices();
  // Three indices make a triangle, and an incomplete tail is dropped: with 7 indices, i takes 0
  // and 3, then 6 + 2 < 7 fails and the last index is ignored.
  for (size_t i = 0; i + 2 < idx.size(); i += 3)
    triangles.push_back({idx[i], idx[i + 1], idx[i + 2]});
  auto built = std::make_shared<const TriangleMesh>(std::move(vertices), std::move(triangles));
  meshes_[&mesh] = built;
  return built;
}

// Returns the cached surface while the revision, the mesh surface, the slot count and every slot's
// material pointer are unchanged, which makes a plain move cheap. The revision is part of the test
// because a material can change behind the same pointer. Otherwise it rebuilds and refreshes the
// source for the next call.
std::shared_ptr<const FComponentSurface> FWorldCollisionScene::SurfaceFrom(
    const UPrimitiveComponent& component, FSurfaceSource& source) {
  const uint64_t revision = SurfaceRevision();
  std::shared_ptr<const FMeshSurface> mesh = MeshSurfaceOf(component);
  // Walking the sections is needed only for a new mesh surface or an empty cache. Sections 0, 2
  // and 1 give mesh_slots 3, the highest slot plus one.
  if (mesh != source.mesh || source.surface == nullptr) {
    source.mesh_slots = 0;
    if (mesh != nullptr) {
      for (int32_t section : mesh->sections)
        source.mesh_slots = std::max(source.mesh_slots, section + 1);
    }
  }
  // Covers slots the mesh refers to beyond the component's own materials, and at least slot 0: 2
  // materials with mesh_slots 3 compare 3 slots, and none with no mesh still compares 1.
  const int32_t slots = std::max({1, component.GetNumMaterials(), source.mesh_slots});
  bool same = source.surface != nullptr && revision == source.revision && mesh == source.mesh &&
              source.materials.size() == static_cast<size_t>(slots);
  for (int32_t slot = 0; same && slot < slots; ++slot)
    same = component.GetMaterial(slot) == source.materials[static_cast<size_t>(slot)];
  if (same)
    return source.surface;
  source.revision = revision;
  source.materials.resize(static_cast<size_t>(slots));
  for (int32_t slot = 0; slot < slots; ++slot)
    source.materials[static_cast<size_t>(slot)] = component.GetMaterial(slot);
  // One made the same as the last keeps the last, which the scene holds: the scene keeps what it
  // holds when given an equal one, and would compare the two again at every move.
  std::shared_ptr<const FComponentSurface> made = MakeComponentSurface(component, mesh);
  if (source.surface == nullptr || !(*made == *source.surface))
    source.surface = std::move(made);
  source.mesh = std::move(mesh);
  return source.surface;
}

// Fills desc from the component's present state. False means there is no geometry to collide with
// or draw, and callers then keep the component out of the scene. With a source the surface comes
// from its cache; without one it is built afresh.
bool FWorldCollisionScene::Describe(const UPrimitiveComponent& component, ComponentDesc& desc,
                                    FSurfaceSource* source) {
  const UStaticMesh* mesh = component.GetCollisionMesh();
  if (mesh == nullptr || mesh->NumTriangles() == 0)
    return false;
  const FVector& size = mesh->GetPrimitiveSize();
  switch (mesh->GetPrimitive()) {
    case UStaticMesh::EPrimitive::Box:
      // The scene takes half extents: a size of 100, 50, 20 becomes 50, 25, 10. The sphere and
      // cylinder cases pass X unhalved, and the cylinder halves only its height.
      desc.shape = BoxShape{ToEigen(size) * 0.5};
      break;
    case UStaticMesh::EPrimitive::Sphere:
      desc.shape = SphereShape{size.X};
      break;
    case UStaticMesh::EPrimitive::Cylinder:
      desc.shape = CylinderShape{size.X, size.Z * 0.5};
      break;
    case UStaticMesh::EPrimitive::Plane:
      desc.shape = PlaneShape{Eigen::Vector2d(size.X * 0.5, size.Y * 0.5)};
      break;
    case UStaticMesh::EPrimitive::None:
      desc.shape = MeshShape{MeshFor(*mesh)};
      break;
  }
  const AActor* owner = component.GetOwner();
  desc.actor_id = IdOf(owner);
  desc.actor_name = owner != nullptr ? owner->GetName() : std::string();
  desc.component_name = component.GetName();
  desc.transform = component.GetComponentTransform();
  desc.stencil = component.GetCustomDepthStencilValue();
  desc.render_custom_depth = component.bRenderCustomDepth;
  desc.material_color = SurfaceColorOf(component);
  desc.surface = source != nullptr ? SurfaceFrom(component, *source) : RenderSurfaceOf(component);
  // A component without query collision still enters the scene with its shape and surface, but
  // ignores every channel.
  CollisionResponses responses = CollisionResponses::IgnoreAll();
  if (component.IsQueryCollisionEnabled()) {
    for (int c = 0; c < kCollisionChannelCount; ++c) {
      responses.Set(static_cast<CollisionChannel>(c),
                    ToSceneResponse(component.GetCollisionResponseToChannel(
                        static_cast<ECollisionChannel>(c))));
    }
  }
  desc.collision = responses;
  SceneChannel(component.GetCollisionObjectType(), desc.object_type);
  // The component's own flags and its owner's hidden state must all allow it; a component without
  // an owner is judged by its flags alone.
  desc.visible =
      component.IsVisible() && !component.bHiddenInGame && (owner == nullptr || !owner->IsHidden());
  return true;
}

// A changed material raises no primitive notice, so a new surface revision makes this visit every
// component and stage the colours and surfaces that differ. With the revision unchanged, it only
// commits.
void FWorldCollisionScene::Commit() {
  const uint64_t revision = SurfaceRevision();
  if (revision != surface_revision_) {
    surface_revision_ = revision;
    const auto published = scene_->Snapshot();
    for (const auto& [id, component] : components_) {
      const FLinearColor color = SurfaceColorOf(*component);
      FCollisionRecord* record = RecordOf(component);
      std::shared_ptr<const FComponentSurface> surface =
          record != nullptr ? SurfaceFrom(*component, record->surface)
                            : RenderSurfaceOf(*component);
      // Compared with the published snapshot, so that unchanged components stage nothing. A
      // component added since the last commit is not in the snapshot, and is set unconditionally.
      const collision::SceneComponent* now = published->FindComponent(id);
      if (now == nullptr || !(now->desc.material_color == color))
        scene_->SetMaterialColor(id, color);
      if (now == nullptr || now->desc.surface == nullptr || !(*now->desc.surface == *surface))
        scene_->SetSurface(id, std::move(surface));
    }
  }
  scene_->Commit();
}

// Safe to call twice, since a registered component is handled as an update. A component without
// geometry gets no record, so a later update comes back here and tries again once it has a mesh.
void FWorldCollisionScene::OnPrimitiveAdded(UPrimitiveComponent* component) {
  if (RecordOf(component) != nullptr)
    return OnPrimitiveUpdated(component);
  ComponentDesc desc;
  FSurfaceSource surface;
  try {
    if (!Describe(*component, desc, &surface))
      return;
    const ComponentId id = scene_->AddComponent(desc);
    // Written only after AddComponent has returned an id, so a throw there leaves no record
    // behind. The component keeps a pointer to this entry, so entries of ids_ must not move while
    // others come and go.
    FCollisionRecord& record = ids_[component];
    record.scene = this;
    record.id = id;
    record.surface = std::move(surface);
    component->collision_record_ = &record;
    components_[id] = component;
    actors_[desc.actor_id] = component->GetOwner();
    UpdateRigidBody(*component, id, desc);
  } catch (const std::exception& e) {
    EngineLog(LogEngine, ELogVerbosity::Warning,
              "collision scene skips " + component->GetPathName() + ": " + e.what());
  }
}

// Also covers geometry coming and going: a component without a record is added, and one that has
// lost its mesh is removed. Adding calls back here only when a record exists, so the two cannot
// loop.
void FWorldCollisionScene::OnPrimitiveUpdated(UPrimitiveComponent* component) {
  FCollisionRecord* record = RecordOf(component);
  if (record == nullptr)
    return OnPrimitiveAdded(component);
  ComponentDesc desc;
  if (!Describe(*component, desc, &record->surface))
    return OnPrimitiveRemoved(component);
  try {
    const ComponentId id = record->id;
    // Only what differs is staged: a move keeps the component's shapes.
    scene_->Update(id, desc);
    UpdateRigidBody(*component, id, desc);
  } catch (const std::exception& e) {
    EngineLog(
        LogEngine, ELogVerbosity::Warning,
        "collision scene keeps the old state of " + component->GetPathName() + ": " + e.what());
  }
}

void FWorldCollisionScene::OnPrimitiveRemoved(UPrimitiveComponent* component) {
  auto it = ids_.find(component);
  if (it == ids_.end())
    return;
  // Copied out because the record dies with the ids_ entry below; the component's pointer is
  // cleared before that erase so that it never dangles.
  const ComponentId id = it->second.id;
  scene_->RemoveComponent(id);
  rigid_bodies_->RemoveBody(id);
  components_.erase(id);
  component->collision_record_ = nullptr;
  ids_.erase(it);
  // Forget the actor once none of its components is left.
  const AActor* owner = component->GetOwner();
  // Runs after this component has left components_, so it finds only siblings. It walks every
  // registered component, so a removal costs more in a larger scene.
  const bool still_there = std::any_of(components_.begin(), components_.end(), [owner](auto& e) {
    return e.second->GetOwner() == owner;
  });
  if (!still_there)
    actors_.erase(IdOf(owner));
}

TraceParams FWorldCollisionScene::ToTraceParams(ECollisionChannel channel,
                                                const FCollisionQueryParams& params) const {
  TraceParams out;
  SceneChannel(channel, out.channel);
  out.trace_complex = params.bTraceComplex;
  for (const AActor* a : params.IgnoredActors) out.ignored_actor_ids.push_back(IdOf(a));
  return out;
}

// Fits line traces, where the hit location and the impact point are the same. A blocking hit at
// time 0 means the trace began inside or touching something. SweepActor overwrites the fields that
// differ for a moving shape.
FHitResult FWorldCollisionScene::ToHitResult(const HitResult& hit, const FVector& start,
                                             const FVector& end) const {
  FHitResult out;
  out.bBlockingHit = hit.blocking_hit;
  out.Time = static_cast<float>(hit.time);
  out.Distance = static_cast<float>(hit.distance);
  out.Location = out.ImpactPoint = ToFVector(hit.impact_point);
  out.Normal = out.ImpactNormal = ToFVector(hit.impact_normal);
  out.TraceStart = start;
  out.TraceEnd = end;
  out.bStartPenetrating = hit.blocking_hit && hit.time == 0.0;
  out.Actor = ActorOf(hit.actor_id);
  out.Component = ComponentOf(hit.component_id);
  return out;
}

bool FWorldCollisionScene::LineTraceSingle(FHitResult& hit, const FVector& start,
                                           const FVector& end, ECollisionChannel channel,
                                           const FCollisionQueryParams& params) {
  hit.Reset();
  CollisionChannel c;
  if (!SceneChannel(channel, c))
    return false;
  // Publishes what was staged earlier in the frame, so the trace sees those moves. This is the
  // scene's own commit, without the refresh of materials that Commit above does.
  scene_->Commit();
  HitResult scene_hit;
  if (!scene_->TraceSingle(ToEigen(start), ToEigen(end), ToTraceParams(channel, params),
                           &scene_hit)) {
    return false;
  }
  hit = ToHitResult(scene_hit, start, end);
  return true;
}

bool FWorldCollisionScene::LineTraceTest(const FVector& start, const FVector& end,
                                         ECollisionChannel channel,
                                         const FCollisionQueryParams& params) {
  CollisionChannel c;
  if (!SceneChannel(channel, c))
    return false;
  scene_->Commit();
  return scene_->TraceTest(ToEigen(start), ToEigen(end), ToTraceParams(channel, params));
}

bool FWorldCollisionScene::LineTraceMulti(std::vector<FHitResult>& hits, const FVector& start,
                                          const FVector& end, ECollisionChannel channel,
                                          const FCollisionQueryParams& params) {
  hits.clear();
  CollisionChannel c;
  if (!SceneChannel(channel, c))
    return false;
  scene_->Commit();
  std::vector<HitResult> scene_hits;
  // The result says whether the trace was blocked, not whether hits is empty; hits are handed over
  // in the scene's order either way.
  const bool blocked =
      scene_->TraceMulti(ToEigen(start), ToEigen(end), ToTraceParams(channel, params), &scene_hits);
  for (const HitResult& h : scene_hits) hits.push_back(ToHitResult(h, start, end));
  return blocked;
}

// Const and without a commit, unlike the line traces: changes still staged are not seen until the
// next commit.
bool FWorldCollisionScene::OverlapBlockingTest(const FVector& centre, const FQuat& rotation,
                                               const FVector& half_extent,
                                               ECollisionChannel channel,
                                               const FCollisionQueryParams& params) const {
  CollisionChannel c;
  if (!SceneChannel(channel, c))
    return false;
  collision::OverlapBox box;
  box.centre = ToEigen(centre);
  box.half_extents = ToEigen(half_extent);
  box.rotation = collision::ToEigen(rotation);
  return scene_->OverlapBlockingTest(box, ToTraceParams(channel, params));
}

bool FWorldCollisionScene::SweepActor(const AActor& actor, const FVector& start, const FVector& end,
                                      const FQuat& rotation, FHitResult& hit) {
  hit.Reset();
  // Only a colliding root primitive in the scene sweeps; anything else moves freely.
  auto* root = Cast<UPrimitiveComponent>(actor.GetRootComponent());
  if (root == nullptr || !root->IsQueryCollisionEnabled())
    return false;
  // On the staged state: the moves made before this one in the frame count, and no snapshot
  // is built per move.
  FTransform from = root->GetComponentTransform();
  // Only place and rotation are replaced; the rest of the root's transform, such as its scale,
  // still shapes the sweep.
  from.Translation = start;
  from.Rotation = rotation;
  collision::HitResult scene_hit;
  const bool blocked =
      scene_->SweepComponentStaged(IdOf(root), from, ToEigen(end), IdOf(&actor), &scene_hit);
  if (!blocked)
    return false;
  hit = ToHitResult(scene_hit, start, end);
  // ToHitResult put the impact point here, which lies on the surface struck. The sweep's own
  // location replaces it, since the caller moves the actor there; normal and penetration likewise
  // come from the sweep.
  hit.Location = ToFVector(scene_hit.location);
  hit.Normal = ToFVector(scene_hit.normal);
  hit.bStartPenetrating = scene_hit.start_penetrating;
  hit.PenetrationDepth = static_cast<float>(scene_hit.penetration_depth);
  return true;
}

}  // namespace engine
