#pragma once

// The request to end the program, set by the application when it is asked to stop (SIGINT,
// SIGTERM) and read by waits that could otherwise hold the program up for ever: a lock-step
// exchange with an autopilot that never answers gives up once the program is ending, so the game
// loop can reach its shutdown. Lock-free, so a signal handler may set it; it is never cleared.
namespace qalt {
namespace platform {

void requestProcessExit() noexcept;
bool processExitRequested() noexcept;

}  // namespace platform
}  // namespace qalt
