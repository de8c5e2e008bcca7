/*
 * Finds the viewport that belongs to a world through the engine's context for it, giving null as
 * soon as one step finds nothing.
 */
#include "Source/Camera/game_viewport_lookup.h"

#include "engine/runtime/engine.h"

namespace qalt {

engine::UGameViewportClient* gameViewportOf(const engine::UWorld* world) {
  if (engine::GEngine == nullptr || world == nullptr)
    return nullptr;
  engine::FWorldContext* context = engine::GEngine->GetWorldContextFromWorld(world);
  return context != nullptr ? context->GameViewport : nullptr;
}

}  // namespace qalt
