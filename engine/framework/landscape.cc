/*
 * Registers the landscape tile and landscape actor classes for reflection and exposes the actor's
 * custom-depth switch and stencil value as named properties.
 */
#include "engine/framework/landscape.h"

namespace engine {

QALT_IMPLEMENT_CLASS(ULandscapeComponent, "LandscapeComponent", "Landscape", [](UClass&) {})
QALT_IMPLEMENT_CLASS(ALandscapeProxy, "LandscapeProxy", "Landscape", [](UClass& c) {
  c.AddProperty(MakeProperty("bRenderCustomDepth", &ALandscapeProxy::bRenderCustomDepth));
  c.AddProperty(MakeProperty("CustomDepthStencilValue", &ALandscapeProxy::CustomDepthStencilValue));
})

}  // namespace engine
