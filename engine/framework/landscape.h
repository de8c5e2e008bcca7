#pragma once

#include <cstdint>
#include <vector>

#include "engine/framework/actor.h"
#include "engine/framework/primitive_component.h"

namespace engine {

// One tile of a landscape.
class ULandscapeComponent : public UPrimitiveComponent {
  QALT_DECLARE_CLASS(ULandscapeComponent, UPrimitiveComponent)
};

// A landscape: its tiles, and the custom-depth switch and stencil value it keeps for all of them
// (the tiles carry their own copies, which the owner sets).
class ALandscapeProxy : public AActor {
  QALT_DECLARE_CLASS(ALandscapeProxy, AActor)

 public:
  // The actor's landscape tiles, in component order.
  std::vector<ULandscapeComponent*> GetLandscapeComponents() const {
    return GetComponentsOfClass<ULandscapeComponent>();
  }
  bool bRenderCustomDepth = false;
  int32_t CustomDepthStencilValue = 0;
};

}  // namespace engine
