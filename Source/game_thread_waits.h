#pragma once

#include <functional>
#include <memory>
#include <type_traits>

namespace qalt {

// Game-thread steps of RPC workers that can all be released at once. The RPC server's stop ends
// them, which may happen on the game thread itself: a worker still waiting there would then hold
// up the server's join forever. Steps not yet started are dropped, a running one is waited for,
// and every later step is refused.
class GameThreadWaits {
 public:
  GameThreadWaits();
  // Ends the waits, so a step posted before the owner went away never runs after it.
  ~GameThreadWaits();
  GameThreadWaits(const GameThreadWaits&) = delete;
  GameThreadWaits& operator=(const GameThreadWaits&) = delete;

  // Runs `body` on the game thread (inline when called there) and waits for it; its exception is
  // rethrown here. Throws std::runtime_error when the waits were ended before it ran.
  void run(const std::function<void()>& body);

  // The same, returning what `body` returned.
  template <class Body>
  auto call(Body body) -> std::invoke_result_t<Body> {
    std::invoke_result_t<Body> result{};
    run([&] {
      result = body();
    });
    return result;
  }

  // Any thread; idempotent.
  void end();

  // The state the posted steps share with their waiters; defined in the implementation.
  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace qalt
