#pragma once

#include <functional>
#include <iterator>
#include <map>
#include <utility>

#include "engine/core/vector.h"
#include "engine/framework/engine_types.h"

namespace engine {
class AActor;
class UPrimitiveComponent;
}  // namespace engine

namespace qalt {

// Handlers by connection id, called in id order. Emitting steps past an entry before calling it,
// so a handler may disconnect itself (or a later one) while the signal runs. Game thread only.
template <class... Args>
class PawnSignal {
 public:
  using Handler = std::function<void(Args...)>;

  // Ids start at 1 and are never reused.
  int connect(Handler handler) {
    handlers_.emplace(++last_id_, std::move(handler));
    return last_id_;
  }
  void disconnect(int id) { handlers_.erase(id); }
  void disconnectAll() { handlers_.clear(); }
  size_t size() const { return handlers_.size(); }

  void emit(Args... args) {
    for (auto it = handlers_.begin(); it != handlers_.end();) {
      auto current = it++;
      // Copied: the handler may erase its own entry while it runs.
      Handler handler = current->second;
      handler(args...);
    }
  }

 private:
  std::map<int, Handler> handlers_;
  int last_id_ = 0;
};

// What a vehicle pawn tells its simulation adapter: engine hits (the hit notification's eight
// arguments, unchanged) and frame ticks.
struct PawnEvents {
  using CollisionSignal =
      PawnSignal<engine::UPrimitiveComponent*, engine::AActor*, engine::UPrimitiveComponent*, bool,
                 const engine::FVector&, const engine::FVector&, const engine::FVector&,
                 const engine::FHitResult&>;
  using TickSignal = PawnSignal<float>;

  CollisionSignal collision;
  TickSignal pawn_tick;
};

}  // namespace qalt
