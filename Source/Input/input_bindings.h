#pragma once

#include <functional>
#include <string>

#include "engine/input/input_component.h"

namespace engine {
class AActor;
class APlayerController;
}  // namespace engine

namespace qalt {

// The one way every key of the simulator is bound, on the game thread. The owner enables input
// from its world's first player controller; the mapping (no modifiers) joins that controller's
// player input and the handler is bound on the controller's input component. Bindings consume
// their input and do not fire while the game is paused. Without a world or a player controller
// nothing is bound and the answer is -1; otherwise it is the binding's handle on the
// controller's input component.

// Fires on the key's release, or on its press when on_press is set.
int bindActionToKey(const std::string& action, const std::string& key, engine::AActor* owner,
                    std::function<void()> handler, bool on_press = false);
// Fires every frame with the sum over the axis's keys of value × scale; binding the same axis
// again adds another binding that gets the same sum.
int bindAxisToKey(const std::string& axis, const std::string& key, float scale,
                  engine::AActor* owner, std::function<void(float)> handler);

// The first player controller of the owner's world, or nullptr.
engine::APlayerController* firstPlayerControllerOf(const engine::AActor* owner);

}  // namespace qalt
