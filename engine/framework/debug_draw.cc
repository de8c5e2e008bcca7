/*
 * Turns debug draw calls into records kept in the world's list, which readers get through Items().
 * Each draw function fills one item and hands it to the local Add, which stamps it with the
 * world's real time, so Expire must be given that same clock. Persistent items ignore their
 * lifetime and stay until FlushPersistent or Clear.
 */
#include "engine/framework/debug_draw.h"

#include <algorithm>

#include "engine/framework/actor.h"
#include "engine/framework/world.h"

namespace engine {

// An item added at 10.0 with lifetime 2.5 expires at 12.5; with the default lifetime of -1 it
// expires at 10.0.
void FDebugDrawList::Add(FDebugDrawItem item, double now) {
  // A non-positive lifetime still shows for the frame it was drawn in.
  item.expires_at = now + std::max(item.lifetime, 0.0f);
  items_.push_back(std::move(item));
}

void FDebugDrawList::Expire(double now) {
  items_.erase(std::remove_if(items_.begin(), items_.end(),
                              [now](const FDebugDrawItem& i) {
                                // The comparison includes equality, so an item without a lifetime
                                // goes even if the clock has not moved since it was added. Expire
                                // must therefore not run between a frame's draw calls and the
                                // reading of its items.
                                return !i.persistent && i.expires_at <= now;
                              }),
               items_.end());
}

void FDebugDrawList::FlushPersistent() {
  items_.erase(std::remove_if(items_.begin(), items_.end(),
                              [](const FDebugDrawItem& i) {
                                return i.persistent;
                              }),
               items_.end());
}

size_t FDebugDrawList::Count(EDebugDrawKind kind) const {
  return static_cast<size_t>(
      std::count_if(items_.begin(), items_.end(), [kind](const FDebugDrawItem& i) {
        return i.kind == kind;
      }));
}

namespace {
// The null check here serves all the draw functions: without a world the finished item is simply
// dropped.
void Add(UWorld* world, FDebugDrawItem item) {
  if (world == nullptr)
    return;
  world->DebugDraw().Add(std::move(item), world->GetRealTimeSeconds());
}
}  // namespace

void DrawDebugPoint(UWorld* world, const FVector& position, float size, const FColor& color,
                    bool persistent, float lifetime, uint8_t depth_priority) {
  FDebugDrawItem item;
  item.kind = EDebugDrawKind::Point;
  // A point has no extent, so both ends are set to it and end does not keep an unrelated default.
  item.start = item.end = position;
  item.size = size;
  item.color = color;
  item.persistent = persistent;
  item.lifetime = lifetime;
  item.depth_priority = depth_priority;
  Add(world, std::move(item));
}

void DrawDebugLine(UWorld* world, const FVector& start, const FVector& end, const FColor& color,
                   bool persistent, float lifetime, uint8_t depth_priority, float thickness) {
  FDebugDrawItem item;
  item.kind = EDebugDrawKind::Line;
  item.start = start;
  item.end = end;
  item.color = color;
  item.persistent = persistent;
  item.lifetime = lifetime;
  item.depth_priority = depth_priority;
  item.thickness = thickness;
  Add(world, std::move(item));
}

void DrawDebugDirectionalArrow(UWorld* world, const FVector& start, const FVector& end,
                               float arrow_size, const FColor& color, bool persistent,
                               float lifetime, uint8_t depth_priority, float thickness) {
  FDebugDrawItem item;
  item.kind = EDebugDrawKind::Arrow;
  item.start = start;
  item.end = end;
  item.size = arrow_size;
  item.color = color;
  item.persistent = persistent;
  item.lifetime = lifetime;
  item.depth_priority = depth_priority;
  item.thickness = thickness;
  Add(world, std::move(item));
}

void DrawDebugString(UWorld* world, const FVector& position, const std::string& text,
                     AActor* base_actor, const FColor& color, float duration, bool /*draw_shadow*/,
                     float font_scale) {
  FDebugDrawItem item;
  item.kind = EDebugDrawKind::String;
  // With a base actor, position is an offset along the world axes: an actor at (100, 0, 0) and a
  // position of (0, 0, 50) give (100, 0, 50), whatever the actor's rotation or scale. The sum is
  // taken once, so the text does not follow the actor afterwards.
  item.start = item.end =
      base_actor != nullptr ? base_actor->GetActorLocation() + position : position;
  item.text = text;
  item.color = color;
  // Strings are never persistent, so duration alone decides how long they stay and a flush leaves
  // them in place.
  item.lifetime = duration;
  item.size = font_scale;
  Add(world, std::move(item));
}

void DrawDebugCoordinateSystem(UWorld* world, const FVector& position, const FRotator& rotation,
                               float scale, bool persistent, float lifetime, uint8_t depth_priority,
                               float thickness) {
  // The colour keeps its default, since the function takes none.
  FDebugDrawItem item;
  item.kind = EDebugDrawKind::CoordinateSystem;
  item.start = item.end = position;
  item.rotation = rotation;
  item.size = scale;
  item.persistent = persistent;
  item.lifetime = lifetime;
  item.depth_priority = depth_priority;
  item.thickness = thickness;
  Add(world, std::move(item));
}

// Removes persistent items of every kind, not just lines; timed ones remain until they expire.
void FlushPersistentDebugLines(UWorld* world) {
  if (world != nullptr)
    world->DebugDraw().FlushPersistent();
}

}  // namespace engine
