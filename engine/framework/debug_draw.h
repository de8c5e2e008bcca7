#pragma once

#include <string>
#include <vector>

#include "engine/core/color.h"
#include "engine/core/rotator.h"
#include "engine/core/vector.h"

namespace engine {

class UWorld;
class AActor;

enum class EDebugDrawKind { Point, Line, Arrow, String, CoordinateSystem };

// One debug drawing: kept until its lifetime has passed (a lifetime of zero or less lasts one
// frame), or until the persistent lines are flushed when it is persistent.
struct FDebugDrawItem {
  EDebugDrawKind kind = EDebugDrawKind::Line;
  FVector start;
  FVector end;
  FRotator rotation;
  FColor color;
  std::string text;
  float size = 0;  // point size, arrow size, axis scale or font scale
  float thickness = 0;
  bool persistent = false;
  float lifetime = -1;
  uint8_t depth_priority = 0;
  double expires_at = 0;  // world real time; filled by the list
};

class FDebugDrawList {
 public:
  void Add(FDebugDrawItem item, double now);
  // Drops the non-persistent items whose lifetime has run out at `now`.
  void Expire(double now);
  void FlushPersistent();
  void Clear() { items_.clear(); }
  const std::vector<FDebugDrawItem>& Items() const { return items_; }
  size_t Count(EDebugDrawKind kind) const;

 private:
  std::vector<FDebugDrawItem> items_;
};

void DrawDebugPoint(UWorld* world, const FVector& position, float size, const FColor& color,
                    bool persistent = false, float lifetime = -1, uint8_t depth_priority = 0);
void DrawDebugLine(UWorld* world, const FVector& start, const FVector& end, const FColor& color,
                   bool persistent = false, float lifetime = -1, uint8_t depth_priority = 0,
                   float thickness = 0);
void DrawDebugDirectionalArrow(UWorld* world, const FVector& start, const FVector& end,
                               float arrow_size, const FColor& color, bool persistent = false,
                               float lifetime = -1, uint8_t depth_priority = 0,
                               float thickness = 0);
void DrawDebugString(UWorld* world, const FVector& position, const std::string& text,
                     AActor* base_actor = nullptr, const FColor& color = FColor::White(),
                     float duration = -1, bool draw_shadow = false, float font_scale = 1);
void DrawDebugCoordinateSystem(UWorld* world, const FVector& position, const FRotator& rotation,
                               float scale, bool persistent = false, float lifetime = -1,
                               uint8_t depth_priority = 0, float thickness = 0);
void FlushPersistentDebugLines(UWorld* world);

}  // namespace engine
