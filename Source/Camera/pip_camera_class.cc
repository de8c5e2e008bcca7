/*
 * Loads the camera blueprint by its asset path and passes its class on only when that class
 * derives from APIPCamera.
 */
#include "Source/Camera/pip_camera_class.h"

#include "Source/Camera/pip_camera.h"
#include "engine/assets/asset_loader.h"
#include "engine/object/class.h"

namespace qalt {

engine::UClass* loadPipCameraClass() {
  engine::UClass* loaded = engine::LoadClass("Blueprint'/Vonrel/Blueprints/BP_PIPCamera'");
  return loaded != nullptr && loaded->IsChildOf(APIPCamera::StaticClass()) ? loaded : nullptr;
}

}  // namespace qalt
