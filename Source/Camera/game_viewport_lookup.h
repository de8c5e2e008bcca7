#pragma once

namespace engine {
class UGameViewportClient;
class UWorld;
}  // namespace engine

namespace qalt {

// The engine's game viewport when `world` is the engine's world; null without an engine, a
// world or a viewport. Game thread.
engine::UGameViewportClient* gameViewportOf(const engine::UWorld* world);

}  // namespace qalt
