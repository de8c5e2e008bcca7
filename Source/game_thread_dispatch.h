#pragma once

#include <functional>

namespace qalt {

// Runs `body` on the engine's game thread: at once when the caller is the game thread (or no
// game thread is recorded yet), otherwise as a game-thread task. With `wait` the caller blocks
// until the task ran, and an exception the body threw is rethrown here, so a failing engine step
// becomes the caller's error (an RPC error reply) instead of ending the process; at shutdown a
// waiter gets std::runtime_error. Without `wait` the body must not refer to the caller's stack.
// A waiting caller must hold no lock the game thread may need, the physics world's above all.
void dispatchToGameThread(std::function<void()> body, bool wait = true);

}  // namespace qalt
