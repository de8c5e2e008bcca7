/*
 * Gives the camera actor a bare scene component as its root and stores a copy of its settings, but
 * only the address of the NED transform.
 */
#include "Source/pip_camera.h"

#include "engine/framework/scene_component.h"

namespace qalt {

APIPCamera::APIPCamera() {
  SetRootComponent(CreateDefaultSubobject<engine::USceneComponent>("RootComponent"));
}

void APIPCamera::applyCameraSettings(const CameraSettings& settings,
                                     const GlobalNedTransform& ned) {
  settings_ = settings;
  ned_transform_ = &ned;
}

QALT_IMPLEMENT_CLASS(APIPCamera, "PIPCamera", "Vonrel", [](::engine::UClass&) {})

}  // namespace qalt
