#pragma once

#include "engine/framework/game_framework.h"

namespace qalt {

// The game mode of the simulator's levels. Its construction makes the engine log bridge the
// core library's logger, names the simulator's HUD as the HUD class with no default pawn, and
// loads the engine's "ImageWrapper" module once per process. Game thread.
class AVonrelGameMode : public engine::AGameModeBase {
  QALT_DECLARE_CLASS(AVonrelGameMode, engine::AGameModeBase)

 public:
  AVonrelGameMode();
};

}  // namespace qalt
