#pragma once

#include <chrono>
#include <future>
#include <utility>

#include "engine/runtime/engine.h"

namespace qalt::testing {

// Runs `call` on a worker thread while this (game) thread ticks `game` frame after frame until
// the call is done; gives back what the call returned, or throws what it threw.
template <class Call>
auto onWorker(engine::UEngine& game, Call call) -> decltype(call()) {
  auto outcome = std::async(std::launch::async, std::move(call));
  while (outcome.wait_for(std::chrono::seconds(0)) != std::future_status::ready) game.Tick();
  return outcome.get();
}

}  // namespace qalt::testing
