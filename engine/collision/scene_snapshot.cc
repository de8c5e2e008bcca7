/*
 * Answers line traces and component lookups against one fixed set of components, whose prebuilt
 * geometry is attached to a single Embree scene. The constructor prepares what the queries read:
 * the committed scene, the slot table indexed by Embree's instance ID, the actor index and the
 * per-channel overlap flags. A segment has to pass Traceable before a Query, which turns the trace
 * parameters into a ray mask and an optional filter, sends it to Embree. The hit comes back as a
 * slot number and a fraction of the segment, and the slot leads to the component that fills the
 * caller's record. The filter callbacks run inside the traversal and reach the query's settings
 * through the context pointer.
 */
#include "engine/collision/scene_snapshot.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <type_traits>
#include <utility>

#include "engine/collision/ignored_actors_internal.h"
#include "engine/collision/unit_shapes_internal.h"
#include "engine/core/engine_log.h"
#include "engine/core/prefetch.h"

namespace engine::collision {
namespace {

using internal::IgnoredActors;
using internal::TraceSlot;

// Segments are handed to the pool in chunks of this many.
constexpr std::size_t kBatchGrain = 256;
// A batch's rays go to Embree in streams of this many.
constexpr std::size_t kStreamSize = 64;

// A hit as Embree reports it, before it is resolved against the slots.
struct RawHit {
  unsigned slot = 0;
  unsigned primitive = 0;
  float t = 1.0F;
  Eigen::Vector3f local_normal = Eigen::Vector3f::Zero();
  float u = 0.0F, v = 0.0F;
};

// The Embree context with what the filter needs; Embree passes this pointer to the filter.
struct QueryContext {
  // Has to stay the first member: Embree is handed the address of the context inside it, and both
  // callbacks cast that address back to the whole QueryContext.
  internal::ShapeQueryContext shape;
  const TraceSlot* slots = nullptr;
  const IgnoredActors* ignored = nullptr;
  CollisionChannel channel = CollisionChannel::kVisibility;
  bool rendered = false;
  // Collects the overlaps passed by, for multi traces; null otherwise.
  std::vector<RawHit>* overlaps = nullptr;
};
static_assert(std::is_standard_layout_v<QueryContext>, "the Embree context must come first");

// Embree's second-stage filter for every candidate hit: passes by ignored actors and overlaps
// (keeping the overlaps a multi trace asked for), so only blocking hits end the search.
void FilterCandidates(const RTCFilterFunctionNArguments* args) {
  const auto* context = reinterpret_cast<const QueryContext*>(args->context);
  for (unsigned lane = 0; lane < args->N; ++lane) {
    // Embree marks the lanes that hold a candidate with -1; the other lanes carry no hit and must
    // not be read.
    if (args->valid[lane] != -1) {
      continue;
    }
    const unsigned slot_index = RTCHitN_instID(args->hit, args->N, lane, 0);
    const TraceSlot& slot = context->slots[slot_index];
    // Tested before the response, so an ignored actor is passed by in rendered traces too and its
    // overlaps are never collected.
    if (context->ignored->Contains(slot.component->desc.actor_id)) {
      args->valid[lane] = 0;
      continue;
    }
    const CollisionResponse response = slot.collision.Get(context->channel);
    // Leaving the lane at -1 accepts the hit, and Embree then looks only for nearer ones. A
    // rendered trace accepts whatever its mask let through, whatever the component's collision
    // response.
    if (context->rendered || response == CollisionResponse::kBlock) {
      continue;
    }
    // Game channels share mask bits, so components ignoring this one still come here.
    if (context->overlaps != nullptr && response == CollisionResponse::kOverlap) {
      RawHit overlap;
      overlap.slot = slot_index;
      overlap.primitive = RTCHitN_primID(args->hit, args->N, lane);
      // During the filter call tfar holds the candidate's own distance, not the ray's final one,
      // so it has to be copied now.
      overlap.t = RTCRayN_tfar(args->ray, args->N, lane);
      overlap.local_normal = Eigen::Vector3f(RTCHitN_Ng_x(args->hit, args->N, lane),
                                             RTCHitN_Ng_y(args->hit, args->N, lane),
                                             RTCHitN_Ng_z(args->hit, args->N, lane));
      context->overlaps->push_back(overlap);
    }
    // Zero rejects the candidate and the ray goes on as if nothing had been there. An overlap is
    // rejected even when it was collected, since otherwise it would hide the blocking hit behind
    // it.
    args->valid[lane] = 0;
  }
}

// Whether the query passes every hit on the instance by, for the unit shapes' callbacks.
bool PassesBy(const internal::ShapeQueryContext& shape, unsigned slot_index) {
  const auto& context = reinterpret_cast<const QueryContext&>(shape);
  return context.ignored->Contains(context.slots[slot_index].component->desc.actor_id);
}

// One query's settings, worked out once per trace or batch.
class Query {
 public:
  // Decides whether the filter is needed at all, as calling it for each candidate costs time. A
  // trace on a built-in channel with no ignored actors and no overlapping component runs on the
  // mask alone. The slots are kept as a bare pointer, so the snapshot must outlive the query.
  Query(RTCScene top, const std::vector<TraceSlot>& slots,
        const std::unordered_map<std::string, std::vector<ActorId>>& actors_by_name,
        const std::array<bool, kCollisionChannelCount>& has_overlaps, const TraceParams& params,
        bool collect_overlaps)
      : top_(top), slots_(slots.data()), channel_(params.channel) {
    ignored_ = IgnoredActors(params, actors_by_name);
    rendered_ = params.target == TraceTarget::kRendered;
    mask_ = rendered_ ? internal::kRenderedMaskBit
                      : internal::CollisionMaskBit(params.channel, params.trace_complex);
    // Rendered traces do not look at channel responses, so neither overlaps nor shared channel
    // bits give them a reason to filter.
    const bool overlaps_present = !rendered_ && has_overlaps[static_cast<int>(params.channel)];
    const bool shared_mask = !rendered_ && static_cast<int>(params.channel) >= kBuiltInChannelCount;
    use_filter_ = !ignored_.empty() || overlaps_present || shared_mask;
    // With no overlapping component on the channel there is nothing to gather, so even a multi
    // trace gets a null list.
    collect_overlaps_ = collect_overlaps && overlaps_present;
  }

  // The nearest blocking hit along origin + t * direction, t in [0, 1].
  bool Intersect(const Eigen::Vector3f& origin, const Eigen::Vector3f& direction, RawHit* hit,
                 std::vector<RawHit>* overlaps) const {
    QueryContext context = MakeContext(false, collect_overlaps_ ? overlaps : nullptr);
    RTCRayHit ray_hit;
    SetRayHit(origin, direction, &ray_hit);
    rtcIntersect1(top_, &context.shape.rtc, &ray_hit);
    return TakeHit(ray_hit, hit);
  }

  // Intersect for many rays at once: set up each with SetRayHit, trace them together with
  // IntersectStream, then read each with TakeHit. Embree traces rays that start close and point
  // alike (a lidar's lasers) as packets, sharing the traversal.
  void SetRayHit(const Eigen::Vector3f& origin, const Eigen::Vector3f& direction,
                 RTCRayHit* ray_hit) const {
    SetRay(origin, direction, &ray_hit->ray);
    // Embree leaves the hit part untouched on a miss, so the invalid ID set here is what TakeHit
    // later recognises as a miss. Without it a reused stream entry would report the hit of an
    // earlier ray.
    ray_hit->hit.geomID = RTC_INVALID_GEOMETRY_ID;
    ray_hit->hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
  }
  void IntersectStream(RTCRayHit* ray_hits, unsigned count) const {
    // No overlap list for a stream: a RawHit does not say which ray it belongs to, so one list
    // could not be split up again.
    QueryContext context = MakeContext(true, nullptr);
    rtcIntersect1M(top_, &context.shape.rtc, ray_hits, count, sizeof(RTCRayHit));
  }
  // Leaves `hit` unchanged on a miss. On a hit tfar has been shortened to the hit, and the normal
  // is still in the instance's local space and not of unit length; WorldNormal finishes it.
  static bool TakeHit(const RTCRayHit& ray_hit, RawHit* hit) {
    if (ray_hit.hit.geomID == RTC_INVALID_GEOMETRY_ID) {
      return false;
    }
    hit->slot = ray_hit.hit.instID[0];
    hit->primitive = ray_hit.hit.primID;
    hit->t = ray_hit.ray.tfar;
    hit->local_normal = Eigen::Vector3f(ray_hit.hit.Ng_x, ray_hit.hit.Ng_y, ray_hit.hit.Ng_z);
    hit->u = ray_hit.hit.u;
    hit->v = ray_hit.hit.v;
    return true;
  }

  // Occluded for many rays at once: each ray set up with SetRay, its tfar -inf afterwards when
  // blocked. Traced as coherent: a batch's rays (shadow rays of neighbouring pixels) start close
  // and point alike.
  void OccludedStream(RTCRay* rays, unsigned count) const {
    QueryContext context = MakeContext(true, nullptr);
    rtcOccluded1M(top_, &context.shape.rtc, rays, count, sizeof(RTCRay));
  }

  bool Occluded(const Eigen::Vector3f& origin, const Eigen::Vector3f& direction) const {
    QueryContext context = MakeContext(false, nullptr);
    RTCRay ray;
    SetRay(origin, direction, &ray);
    rtcOccluded1(top_, &context.shape.rtc, &ray);
    // Embree signals an accepted occluder by setting tfar to minus infinity; otherwise it keeps
    // the 1 set by SetRay.
    return ray.tfar == -std::numeric_limits<float>::infinity();
  }

  const TraceSlot& slot(unsigned index) const { return slots_[index]; }

  void SetShadowRay(const Eigen::Vector3f& origin, const Eigen::Vector3f& direction,
                    RTCRay* ray) const {
    SetRay(origin, direction, ray);
  }

 private:
  // Made afresh for each Embree call, which lets worker threads share one const Query. The context
  // points at this query's ignored_ and slots_, so it must not outlive the query.
  QueryContext MakeContext(bool coherent, std::vector<RawHit>* overlaps) const {
    QueryContext context;
    rtcInitIntersectContext(&context.shape.rtc);
    context.shape.rtc.flags =
        coherent ? RTC_INTERSECT_CONTEXT_FLAG_COHERENT : RTC_INTERSECT_CONTEXT_FLAG_INCOHERENT;
    context.shape.rtc.filter = use_filter_ ? &FilterCandidates : nullptr;
    context.shape.passes_by = ignored_.empty() ? nullptr : &PassesBy;
    context.slots = slots_;
    context.ignored = &ignored_;
    context.channel = channel_;
    context.rendered = rendered_;
    context.overlaps = overlaps;
    return context;
  }

  // The direction is the whole segment, not a unit vector, so with tnear 0 and tfar 1 Embree's
  // distance is already the fraction of the segment. From x = 100 to x = 300 the direction is 200,
  // and a hit at x = 150 gives tfar 0.25.
  void SetRay(const Eigen::Vector3f& origin, const Eigen::Vector3f& direction, RTCRay* ray) const {
    ray->org_x = origin.x();
    ray->org_y = origin.y();
    ray->org_z = origin.z();
    ray->dir_x = direction.x();
    ray->dir_y = direction.y();
    ray->dir_z = direction.z();
    ray->tnear = 0.0F;
    ray->tfar = 1.0F;
    ray->time = 0.0F;
    ray->mask = mask_;
    ray->id = 0;
    ray->flags = 0;
  }

  RTCScene top_;
  const TraceSlot* slots_;
  CollisionChannel channel_;
  IgnoredActors ignored_;
  std::uint32_t mask_ = 0;
  bool rendered_ = false;
  bool use_filter_ = false;
  bool collect_overlaps_ = false;
};

template <typename Vector>
std::string PointText(const Vector& point) {
  std::ostringstream text;
  text << '(' << point.x() << ", " << point.y() << ", " << point.z() << ')';
  return text.str();
}

// The world normal of a hit, unit length and facing the segment's start.
Eigen::Vector3f WorldNormal(const TraceSlot& slot, const RawHit& raw,
                            const Eigen::Vector3f& direction) {
  // A segment that starts inside a closed shape crosses no surface there, so the normal simply
  // points back along the segment. The marker is honoured for closed slots only; elsewhere the
  // primitive number is an ordinary index.
  if (slot.closed && raw.primitive == internal::kStartedInsidePrimitive) {
    return -direction.normalized();
  }
  Eigen::Vector3f normal = (slot.normal_to_world * raw.local_normal).normalized();
  // A surface can be met from either side, so a normal pointing along the ray is turned round to
  // face the start.
  if (normal.dot(direction) > 0.0F) {
    normal = -normal;
  }
  return normal;
}

// The full record of a hit on the segment from start to end.
void FillHit(const Eigen::Vector3d& start, const Eigen::Vector3d& end, const TraceSlot& slot,
             const RawHit& raw, bool blocking, HitResult* hit) {
  // Worked in doubles from the caller's own end points, so only the fraction has float precision.
  // With start x = 1000, end x = 3000 and t = 0.25 the distance is 500 and the impact point x =
  // 1500.
  const Eigen::Vector3d segment = end - start;
  const ComponentDesc& desc = slot.component->desc;
  hit->blocking_hit = blocking;
  hit->time = raw.t;
  hit->distance = raw.t * segment.norm();
  hit->impact_point = start + raw.t * segment;
  hit->impact_normal = WorldNormal(slot, raw, segment.cast<float>()).cast<double>();
  hit->actor_id = desc.actor_id;
  hit->actor_name = desc.actor_name;
  hit->component_id = slot.component->id;
  hit->component_name = desc.component_name;
  hit->stencil = desc.stencil;
  hit->material_color = desc.material_color;
}

}  // namespace

// Takes shared ownership of the component states, which the slots, rendered shapes and lookups
// then point into without owning. Throws when Embree reports a failure after the commit.
SceneSnapshot::SceneSnapshot(
    internal::DeviceRef device, std::uint64_t version,
    std::vector<std::shared_ptr<const internal::ComponentState>> components,
    std::shared_ptr<std::atomic<bool>> untraceable_reported,
    std::shared_ptr<const ActorIndex> actors, const btDbvt* shape_tree)
    : device_(std::move(device)),
      top_(rtcNewScene(device_.get())),
      version_(version),
      components_(std::move(components)),
      actors_(std::move(actors)),
      untraceable_reported_(std::move(untraceable_reported)) {
  // Embree calls a filter given through the query context only in scenes with this flag; without
  // it ignored actors and overlaps would stop traces.
  rtcSetSceneFlags(top_.get(), RTC_SCENE_FLAG_CONTEXT_FILTER_FUNCTION);
  if (actors_ == nullptr) {
    auto index = std::make_shared<ActorIndex>();
    for (std::size_t position = 0; position < components_.size(); ++position) {
      const ComponentDesc& desc = components_[position]->component.desc;
      // Positions are added in component order, so each actor's list is ascending and its
      // components come out in creation order.
      index->components[desc.actor_id].push_back(position);
      std::vector<ActorId>& named = index->by_name[desc.actor_name];
      // Several actors may share a name, but an actor with several components is listed once. Two
      // components of actor 7 and one of actor 9, all under one name, give the list 7, 9.
      if (std::find(named.begin(), named.end(), desc.actor_id) == named.end()) {
        named.push_back(desc.actor_id);
      }
    }
    actors_ = std::move(index);
  }
  slots_.reserve(components_.size());
  rendered_shapes_.reserve(components_.size());
  const std::size_t count = components_.size();
  for (std::size_t index = 0; index < count; ++index) {
    // Each form and the geometry it attaches would be a wait for memory when asked for no sooner.
    if (index + 8 < count)
      PrefetchLines(components_[index + 8].get(), 128);
    // Reads the instances of a state that was asked for four rounds earlier, at distance 8, so the
    // read itself rarely waits. At index 4 this covers component 8, whose state was requested at
    // index 0.
    if (index + 4 < count) {
      for (const internal::InstanceState& ahead : components_[index + 4]->instances)
        __builtin_prefetch(ahead.geometry.get());
    }
    const internal::ComponentState& state = *components_[index];
    const ComponentDesc& desc = state.component.desc;
    for (const internal::InstanceState& instance : state.instances) {
      // The returned ID is what Embree later reports as instID, which is why it indexes slots_. A
      // component with several instances takes several slots, so the table can outgrow the
      // reserved size.
      const unsigned slot_index = rtcAttachGeometry(top_.get(), instance.geometry.get());
      if (slot_index >= slots_.size()) {
        slots_.resize(slot_index + 1);
      }
      TraceSlot& slot = slots_[slot_index];
      slot.component = &state.component;
      slot.collision = desc.collision;
      slot.normal_to_world = instance.normal_to_world;
      slot.closed = instance.closed;
      if (instance.rendered) {
        RenderedShape shape;
        shape.component = &state.component;
        shape.to_world = instance.to_world;
        // Inverted once here so that IntersectRenderedShape need not do it for each segment.
        shape.from_world = instance.to_world.inverse();
        if (instance.mesh != nullptr) {
          shape.kind = RenderedShape::Kind::kMesh;
          shape.mesh = instance.mesh.get();
        } else {
          // The number carries over unchanged because the static_assert below the destructor ties
          // the two enums together; a new unit shape has to be added to both and to that check.
          shape.kind = static_cast<RenderedShape::Kind>(instance.unit_kind);
        }
        rendered_shapes_.push_back(shape);
      }
    }
    // A component without instances can never be hit, so its overlap responses must not make
    // traces pay for the filter.
    if (state.instances.empty()) {
      continue;
    }
    for (int number = 0; number < kCollisionChannelCount; ++number) {
      if (desc.collision.Get(static_cast<CollisionChannel>(number)) ==
          CollisionResponse::kOverlap) {
        has_overlaps_[number] = true;
      }
    }
  }
  // Attached geometry becomes visible to traces only with the commit, so this has to follow the
  // loop. Embree records errors instead of throwing, hence the check right after.
  rtcCommitScene(top_.get());
  internal::ThrowIfEmbreeFailed(device_.get(), "commit the scene");
  if (shape_tree != nullptr) {
    CopyShapeTree(*shape_tree);
  } else {
    BuildShapeTree();
  }
}

// Members are destroyed in reverse order of declaration, which would release components_ before
// top_; the body therefore lets go of the scene by hand.
SceneSnapshot::~SceneSnapshot() {
  // The scene first, so that no geometry of the components is attached when they go.
  top_ = internal::SceneRef();
  // Only a copied tree has nodes here. A tree built by insertion keeps its root and frees its own
  // nodes.
  if (!shape_tree_nodes_.empty()) {
    // The nodes are shape_tree_nodes_', not the tree's to free.
    shape_tree_.m_root = nullptr;
    shape_tree_.m_leaves = 0;
  }
}

static_assert(static_cast<int>(RenderedShape::Kind::kBox) ==
                      static_cast<int>(internal::UnitShapeKind::kBox) &&
                  static_cast<int>(RenderedShape::Kind::kSphere) ==
                      static_cast<int>(internal::UnitShapeKind::kSphere) &&
                  static_cast<int>(RenderedShape::Kind::kCylinder) ==
                      static_cast<int>(internal::UnitShapeKind::kCylinder) &&
                  static_cast<int>(RenderedShape::Kind::kPlane) ==
                      static_cast<int>(internal::UnitShapeKind::kPlane),
              "a rendered shape's kind is its unit shape's");

// Moves the segment into the unit shape's frame and tests it there. An affine map keeps fractions
// along a line, so the local t is also the world t. For a sphere of radius 50 at the origin,
// origin x = -100 and direction 200 become -2 and 4; the surface at -1 gives t = 0.25, which is x
// = -50 in the world.
bool IntersectRenderedShape(const RenderedShape& shape, const Eigen::Vector3d& origin,
                            const Eigen::Vector3d& direction, double* t, Eigen::Vector3f* normal,
                            bool* started_inside) {
  const Eigen::Vector3d local_origin = shape.from_world * origin;
  // Only the linear part applies, since a direction must not be translated, and it is not
  // normalised, as that would change the scale of t.
  const Eigen::Vector3d local_direction = shape.from_world.linear() * direction;
  internal::LocalHit local;
  bool hit = false;
  switch (shape.kind) {
    case RenderedShape::Kind::kBox:
      hit = internal::IntersectUnitBox(local_origin, local_direction, 0.0, 1.0, &local);
      break;
    case RenderedShape::Kind::kSphere:
      hit = internal::IntersectUnitSphere(local_origin, local_direction, 0.0, 1.0, &local);
      break;
    case RenderedShape::Kind::kCylinder:
      hit = internal::IntersectUnitCylinder(local_origin, local_direction, 0.0, 1.0, &local);
      break;
    // Planes and meshes are not closed unit shapes, so they report no hit and leave the outputs
    // untouched.
    case RenderedShape::Kind::kPlane:
    case RenderedShape::Kind::kMesh:
      return false;
  }
  if (!hit)
    return false;
  *t = local.t;
  *started_inside = local.started_inside;
  const Eigen::Vector3f d = direction.cast<float>();
  if (local.started_inside) {
    *normal = -d.normalized();
    return true;
  }
  // Normals go through the inverse transpose, which keeps them perpendicular to the surface under
  // uneven scale. With a scale of (2, 1, 1) the local normal (1, 1, 0) becomes (0.5, 1, 0) before
  // normalising.
  const Eigen::Matrix3f normal_to_world =
      shape.to_world.linear().inverse().transpose().cast<float>();
  Eigen::Vector3f n = (normal_to_world * local.normal.cast<float>()).normalized();
  if (n.dot(d) > 0.0F)
    n = -n;
  *normal = n;
  return true;
}

bool SceneSnapshot::Traceable(const Eigen::Vector3d& start, const Eigen::Vector3d& end) const {
  // Two good but equal ends return false without a warning, because a zero-length segment is
  // allowed and just finds nothing.
  if (IsTraceablePoint(start) && IsTraceablePoint(end)) {
    return start != end;
  }
  // The ray tracer would abort on such a ray; a caller that makes one has a fault of its own,
  // reported once so that a per-step caller does not flood the log.
  if (!untraceable_reported_->exchange(true)) {
    std::ostringstream text;
    text << "Collision scene: a trace from " << PointText(start) << " to " << PointText(end)
         << " is not finite or lies beyond " << kMaxTraceCoordinate
         << " units on an axis; it finds nothing (later ones are not reported)";
    EngineLog(LogEngine, ELogVerbosity::Warning, text.str());
  }
  return false;
}

bool SceneSnapshot::TraceSingle(const Eigen::Vector3d& start, const Eigen::Vector3d& end,
                                const TraceParams& params, HitResult* hit) const {
  *hit = HitResult();
  if (!Traceable(start, end)) {
    return false;
  }
  const Query query(top_.get(), slots_, actors_->by_name, has_overlaps_, params, false);
  // Subtracted in double before narrowing. Near 100000 neighbouring floats are about 0.008 apart,
  // so subtracting rounded ends would distort the direction of a short segment.
  const Eigen::Vector3f direction = (end - start).cast<float>();
  RawHit raw;
  if (!query.Intersect(start.cast<float>(), direction, &raw, nullptr)) {
    return false;
  }
  FillHit(start, end, query.slot(raw.slot), raw, true, hit);
  return true;
}

bool SceneSnapshot::TraceTest(const Eigen::Vector3d& start, const Eigen::Vector3d& end,
                              const TraceParams& params) const {
  if (!Traceable(start, end)) {
    return false;
  }
  const Query query(top_.get(), slots_, actors_->by_name, has_overlaps_, params, false);
  // Any blocking hit settles the answer, so Embree may stop at the first one it meets instead of
  // searching for the nearest.
  return query.Occluded(start.cast<float>(), (end - start).cast<float>());
}

bool SceneSnapshot::TraceMulti(const Eigen::Vector3d& start, const Eigen::Vector3d& end,
                               const TraceParams& params, std::vector<HitResult>* hits) const {
  hits->clear();
  if (!Traceable(start, end)) {
    return false;
  }
  const Query query(top_.get(), slots_, actors_->by_name, has_overlaps_, params, true);
  std::vector<RawHit> overlaps;
  RawHit blocking;
  const bool blocked =
      query.Intersect(start.cast<float>(), (end - start).cast<float>(), &blocking, &overlaps);

  // The filter sees candidates in traversal order, beyond the final blocking hit too, and may
  // see one component more than once: keep the nearest per component before the block.
  const float limit = blocked ? blocking.t : 1.0F;
  // Sorting by distance first means the first entry met for a component is its nearest, so the
  // loop can drop the later ones. With overlaps A at 0.7, A at 0.2 and B at 0.4 and a block at
  // 0.5, the result is A at 0.2, B at 0.4, then the block.
  std::sort(overlaps.begin(), overlaps.end(), [](const RawHit& a, const RawHit& b) {
    return a.t < b.t;
  });
  std::vector<ComponentId> reported;
  for (const RawHit& overlap : overlaps) {
    const TraceSlot& slot = query.slot(overlap.slot);
    // An overlap at exactly the blocking distance is kept; only those strictly beyond it are
    // dropped.
    if (overlap.t > limit ||
        std::find(reported.begin(), reported.end(), slot.component->id) != reported.end()) {
      continue;
    }
    reported.push_back(slot.component->id);
    hits->emplace_back();
    FillHit(start, end, slot, overlap, false, &hits->back());
  }
  if (blocked) {
    hits->emplace_back();
    FillHit(start, end, query.slot(blocking.slot), blocking, true, &hits->back());
  }
  return blocked;
}

void SceneSnapshot::TraceSingleBatch(const TraceSegment* segments, std::size_t count,
                                     const TraceParams& params, RayHit* hits,
                                     WorkerPool* pool) const {
  // Built once so that the ignored actors are resolved a single time; all chunks then read this
  // same const query.
  const Query query(top_.get(), slots_, actors_->by_name, has_overlaps_, params, false);
  // Copied from a record made once: a fresh temporary per ray costs a stall in the copy.
  const RayHit no_hit;
  // The buffers are local to each call and only entries in [begin, end) of `hits` are written, so
  // chunks can run on different threads without locking.
  auto trace_range = [&](std::size_t begin, std::size_t end) {
    std::array<RTCRayHit, kStreamSize> stream;
    std::array<std::size_t, kStreamSize> streamed;
    for (std::size_t chunk = begin; chunk < end; chunk += kStreamSize) {
      unsigned count = 0;
      for (std::size_t i = chunk; i < std::min(end, chunk + kStreamSize); ++i) {
        const TraceSegment& segment = segments[i];
        const Eigen::Vector3f direction = segment.end - segment.start;
        if (Traceable(segment)) {
          query.SetRayHit(segment.start, direction, &stream[count]);
          // Refused segments leave no gap in the stream, so this records which segment each ray
          // came from. If segment 1 of 0, 1, 2 has zero length, the stream holds two rays and
          // `streamed` starts 0, 2.
          streamed[count++] = i;
        } else {
          hits[i] = no_hit;
        }
      }
      query.IntersectStream(stream.data(), count);
      for (unsigned k = 0; k < count; ++k) {
        RawHit raw;
        if (!Query::TakeHit(stream[k], &raw)) {
          hits[streamed[k]] = no_hit;
          continue;
        }
        const TraceSegment& segment = segments[streamed[k]];
        const Eigen::Vector3f direction = segment.end - segment.start;
        const TraceSlot& slot = query.slot(raw.slot);
        const ComponentDesc& desc = slot.component->desc;
        RayHit& hit = hits[streamed[k]];
        // A hit is written over whatever the caller's array held, without the reset a miss gets,
        // so a field added to RayHit has to be set here as well.
        hit.blocking_hit = true;
        hit.time = raw.t;
        hit.distance = raw.t * direction.norm();
        hit.impact_point = segment.start + raw.t * direction;
        hit.impact_normal = WorldNormal(slot, raw, direction);
        hit.actor_id = desc.actor_id;
        hit.component_id = slot.component->id;
        hit.stencil = desc.stencil;
        hit.material_color = desc.material_color;
        hit.primitive = raw.primitive;
        hit.barycentric = Eigen::Vector2f(raw.u, raw.v);
      }
    }
  };
  // Without a pool the whole range runs on the calling thread. With one, a chunk of 256 segments
  // makes four streams of 64. The lambda captures locals by reference, so it relies on ParallelFor
  // returning only after the last chunk is done.
  if (pool == nullptr) {
    trace_range(0, count);
  } else {
    pool->ParallelFor(count, kBatchGrain, trace_range);
  }
}

void SceneSnapshot::TraceSingleBatch(const std::vector<TraceSegment>& segments,
                                     const TraceParams& params, std::vector<RayHit>* hits,
                                     WorkerPool* pool) const {
  // Sized first because the pointer overload writes by index and does not grow the array.
  hits->resize(segments.size());
  TraceSingleBatch(segments.data(), segments.size(), params, hits->data(), pool);
}

void SceneSnapshot::TraceTestBatch(const TraceSegment* segments, std::size_t count,
                                   const TraceParams& params, std::uint8_t* blocked) const {
  const Query query(top_.get(), slots_, actors_->by_name, has_overlaps_, params, false);
  std::array<RTCRay, kStreamSize> stream;
  std::array<std::size_t, kStreamSize> streamed;
  for (std::size_t chunk = 0; chunk < count; chunk += kStreamSize) {
    unsigned traced = 0;
    for (std::size_t i = chunk; i < std::min(count, chunk + kStreamSize); ++i) {
      const TraceSegment& segment = segments[i];
      // Cleared before the check, so a segment that is never traced reads as not blocked.
      blocked[i] = 0;
      if (Traceable(segment)) {
        query.SetShadowRay(segment.start, segment.end - segment.start, &stream[traced]);
        streamed[traced++] = i;
      }
    }
    query.OccludedStream(stream.data(), traced);
    for (unsigned k = 0; k < traced; ++k)
      blocked[streamed[k]] = stream[k].tfar == -std::numeric_limits<float>::infinity() ? 1 : 0;
  }
}

// The returned pointer refers to a state this snapshot holds, so it is good for as long as the
// snapshot is.
const SceneComponent* SceneSnapshot::FindComponent(ComponentId id) const {
  // Components are kept in creation order, which is id order.
  auto found = std::lower_bound(
      components_.begin(), components_.end(), id,
      [](const std::shared_ptr<const internal::ComponentState>& state, ComponentId wanted) {
        return state->component.id < wanted;
      });
  // The search stops at the first ID not below the wanted one, which may be another component:
  // looking for 5 among 3 and 7 lands on 7. Hence the comparison after the end check.
  if (found == components_.end() || (*found)->component.id != id) {
    return nullptr;
  }
  return &(*found)->component;
}

std::vector<const SceneComponent*> SceneSnapshot::ActorComponents(ActorId actor_id) const {
  std::vector<const SceneComponent*> result;
  auto found = actors_->components.find(actor_id);
  if (found != actors_->components.end()) {
    for (std::size_t index : found->second) {
      result.push_back(&components_[index]->component);
    }
  }
  return result;
}

std::optional<Eigen::AlignedBox3d> SceneSnapshot::ComponentBounds(ComponentId id) const {
  const SceneComponent* component = FindComponent(id);
  if (component == nullptr) {
    return std::nullopt;
  }
  return component->world_bounds;
}

Eigen::AlignedBox3d SceneSnapshot::ActorBounds(ActorId actor_id) const {
  // Starts as an empty box, which the first extend replaces with that component's bounds; an
  // unknown actor leaves it empty.
  Eigen::AlignedBox3d bounds;
  auto found = actors_->components.find(actor_id);
  if (found != actors_->components.end()) {
    for (std::size_t index : found->second) {
      bounds.extend(components_[index]->component.world_bounds);
    }
  }
  return bounds;
}

}  // namespace engine::collision
