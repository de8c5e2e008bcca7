#pragma once

#include <vector>

#include "engine/framework/level_actors.h"

namespace engine::testing {

// A static-mesh actor that keeps the hit notifications it gets. Include it in one file of a test
// program: it registers its class.
class AHitRecorder : public AStaticMeshActor {
  QALT_DECLARE_CLASS(AHitRecorder, AStaticMeshActor)

 public:
  struct Hit {
    UPrimitiveComponent* my_comp;
    AActor* other;
    UPrimitiveComponent* other_comp;
    bool self_moved;
    FVector location;
    FVector normal;
    FVector impact_point;
  };
  void NotifyHit(UPrimitiveComponent* my_comp, AActor* other, UPrimitiveComponent* other_comp,
                 bool self_moved, const FVector& location, const FVector& normal, const FVector&,
                 const FHitResult& hit) override {
    hits.push_back({my_comp, other, other_comp, self_moved, location, normal, hit.ImpactPoint});
  }
  std::vector<Hit> hits;
};
QALT_IMPLEMENT_CLASS(AHitRecorder, "HitRecorder", "EngineTest", [](UClass&) {})

}  // namespace engine::testing
