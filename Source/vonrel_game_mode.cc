#include "Source/vonrel_game_mode.h"

#include "Source/engine_log_bridge.h"
#include "Source/engine_user_messages.h"
#include "corelib/foundation/logger.h"
#include "corelib/foundation/platform/user_messages.h"
#include "engine/object/class.h"
#include "engine/runtime/module_manager.h"

namespace qalt {

AVonrelGameMode::AVonrelGameMode() {
  DefaultPawnClass = nullptr;
  // By name, so the game mode stands without the HUD: it drives the start-up once it exists.
  HUDClass = engine::FindClass("/Script/Vonrel.SimHUD");

  // The default logger first, so the bridge replaces rather than precedes it.
  common_utils::Utils::getSetLogger();
  common_utils::Utils::getSetLogger(EngineLogBridge::instance());
  // Settings warnings and errors, and the core's other notices, reach the screen and dialogs.
  platform::setUserMessages(EngineUserMessages::instance());

  static const bool image_wrapper_loaded =
      engine::FModuleManager::Get().LoadModule("ImageWrapper") != nullptr;
  (void)image_wrapper_loaded;
}

QALT_IMPLEMENT_CLASS(AVonrelGameMode, "VonrelGameMode", "Vonrel", [](::engine::UClass&) {})

}  // namespace qalt
