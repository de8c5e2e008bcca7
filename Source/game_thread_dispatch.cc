/*
 * Forwards the body to the engine's dispatcher, moving it to spare a copy.
 */
#include "Source/game_thread_dispatch.h"

#include <utility>

#include "engine/runtime/game_thread.h"

namespace qalt {

void dispatchToGameThread(std::function<void()> body, bool wait) {
  engine::DispatchToGameThread(std::move(body), wait);
}

}  // namespace qalt
