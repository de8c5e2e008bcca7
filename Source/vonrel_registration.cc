/*
 * Makes the simulator's classes, enumerations and structures findable by name, and registers its
 * module. The module registers through a static object during program start-up, whereas the types
 * wait for an explicit call to registerVonrelTypes(). That call runs its work once per process:
 * classes first, then enumerations, then structures. AVonrelGameMode's constructor looks the HUD
 * class up by path, so the call has to come before a game mode is created.
 */
#include "Source/vonrel_registration.h"

#include <mutex>

#include "Source/Camera/camera_director.h"
#include "Source/Camera/detection_component.h"
#include "Source/Camera/detection_types.h"
#include "Source/Camera/pip_camera.h"
#include "Source/Input/manual_pose_controller.h"
#include "Source/SimMode/loading_screen_widget.h"
#include "Source/SimMode/sim_hud.h"
#include "Source/SimMode/sim_hud_widget.h"
#include "Source/SimMode/sim_mode_base.h"
#include "Source/SimMode/sim_mode_world_base.h"
#include "Source/Vehicles/Car/car_pawn.h"
#include "Source/Vehicles/Car/car_wheels.h"
#include "Source/Vehicles/Car/sim_mode_car.h"
#include "Source/Vehicles/ComputerVision/cv_pawn.h"
#include "Source/Vehicles/ComputerVision/sim_mode_computer_vision.h"
#include "Source/Vehicles/Multirotor/flying_pawn.h"
#include "Source/Vehicles/Multirotor/sim_mode_world_multirotor.h"
#include "Source/Weather/weather_lib.h"
#include "Source/World/texture_shuffle_actor.h"
#include "Source/World/vonr_blueprint_lib.h"
#include "Source/vonrel_game_mode.h"
#include "Source/vonrel_module.h"
#include "engine/object/enum_registry.h"
#include "engine/object/struct_registry.h"
#include "engine/runtime/module_manager.h"

namespace qalt {

namespace {

// Registers the module when the program starts; it lives in this file so that linking the
// registration links the module too.
const engine::FStaticallyLinkedModuleRegistrant<FVonrelModule> module_registrant("Vonrel");

// Names and values are written out by hand, so a changed enumeration has to be changed here too.
// Each list runs from 0 without gaps, and the registration test relies on that: it expects the
// last of n entries at value n - 1, such as WEATHER_PARAM_SCALAR_WEATHERENABLED at 8 of 9.
void registerEnums() {
  engine::RegisterEnum("ECameraDirectorMode", {{"CAMERA_DIRECTOR_MODE_FPV", 0},
                                               {"CAMERA_DIRECTOR_MODE_GROUND_OBSERVER", 1},
                                               {"CAMERA_DIRECTOR_MODE_FLY_WITH_ME", 2},
                                               {"CAMERA_DIRECTOR_MODE_MANUAL", 3},
                                               {"CAMERA_DIRECTOR_MODE_SPRINGARM_CHASE", 4},
                                               {"CAMERA_DIRECTOR_MODE_BACKUP", 5},
                                               {"CAMERA_DIRECTOR_MODE_NODISPLAY", 6},
                                               {"CAMERA_DIRECTOR_MODE_FRONT", 7}});
  engine::RegisterEnum("ESimulatorMode", {{"SIM_MODE_HIL", 0}});
  engine::RegisterEnum("EWeatherParamScalar", {{"WEATHER_PARAM_SCALAR_RAIN", 0},
                                               {"WEATHER_PARAM_SCALAR_ROADWETNESS", 1},
                                               {"WEATHER_PARAM_SCALAR_SNOW", 2},
                                               {"WEATHER_PARAM_SCALAR_ROADSNOW", 3},
                                               {"WEATHER_PARAM_SCALAR_MAPLELEAF", 4},
                                               {"WEATHER_PARAM_SCALAR_ROADLEAF", 5},
                                               {"WEATHER_PARAM_SCALAR_DUST", 6},
                                               {"WEATHER_PARAM_SCALAR_FOG", 7},
                                               {"WEATHER_PARAM_SCALAR_WEATHERENABLED", 8}});
  // The MAX entry is registered as an ordinary name with value 1, so it counts towards the
  // enumeration's size.
  engine::RegisterEnum("EWeatherParamVector",
                       {{"WEATHER_PARAM_VECTOR_WIND", 0}, {"WEATHER_PARAM_VECTOR_MAX", 1}});
  engine::RegisterEnum("LogDebugLevel",
                       {{"Informational", 0}, {"Success", 1}, {"Failure", 2}, {"Unimportant", 3}});
}

// Only the types are given here; no name or field list is spelled out, unlike for the
// enumerations. The test finds FDetectionInfo as "DetectionInfo" and FObjectFilter as
// "ObjectFilter".
void registerStructs() {
  engine::RegisterStruct<FDetectionInfo>();
  engine::RegisterStruct<FObjectFilter>();
}

}  // namespace

// A class left out of the list below stays unknown by name until some code first calls its
// StaticClass(), so a level naming it could come too early. The array exists to make those calls;
// its contents are not used afterwards.
void registerVonrelTypes() {
  // Concurrent callers wait until the first has finished, so every caller returns with all types
  // registered. If the work throws, the flag stays unset and the next call tries again.
  static std::once_flag once;
  std::call_once(once, [] {
    // Each StaticClass() registers its class on first use.
    const engine::UClass* classes[] = {
        AVonrelGameMode::StaticClass(),
        UVonrBlueprintLib::StaticClass(),
        UWeatherLib::StaticClass(),
        ASimHUD::StaticClass(),
        USimHUDWidget::StaticClass(),
        ULoadingScreenWidget::StaticClass(),
        ASimModeBase::StaticClass(),
        ASimModeComputerVision::StaticClass(),
        ASimModeWorldBase::StaticClass(),
        ASimModeWorldMultiRotor::StaticClass(),
        ASimModeCar::StaticClass(),
        ACarPawn::StaticClass(),
        UCarWheelFront::StaticClass(),
        UCarWheelRear::StaticClass(),
        AFlyingPawn::StaticClass(),
        ATextureShuffleActor::StaticClass(),
        AComputerVisionPawn::StaticClass(),
        APIPCamera::StaticClass(),
        UDetectionComponent::StaticClass(),
        ACameraDirector::StaticClass(),
        UManualPoseController::StaticClass(),
    };
    (void)classes;
    registerEnums();
    registerStructs();
  });
}

}  // namespace qalt
