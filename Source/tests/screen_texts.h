#pragma once

#include <string>
#include <vector>

#include "engine/runtime/engine.h"
#include "engine/ui/on_screen_messages.h"

namespace qalt::testing {

// The texts of the engine's on-screen lines, top to bottom.
inline std::vector<std::string> screenTexts(engine::UEngine& game) {
  std::vector<std::string> texts;
  for (const engine::FOnScreenMessage& line : game.OnScreenMessages().Snapshot())
    texts.push_back(line.text);
  return texts;
}

}  // namespace qalt::testing
