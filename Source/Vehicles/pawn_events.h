#pragma once

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

#include "engine/core/vector.h"
#include "engine/framework/engine_types.h"

namespace engine {
class AActor;
class UPrimitiveComponent;
}  // namespace engine

namespace qalt {

// Handlers by connection id, called in id order. Emitting finds the handler after the one it
// calls before calling it, so a handler may disconnect itself (or connect others, which run
// after it when it was not the last) while the signal runs. Game thread only. The handlers lie
// side by side in one list, which a frame of many pawns asks for ahead of their emits.
template <class... Args>
class PawnSignal {
 public:
  using Handler = std::function<void(Args...)>;

  // Ids start at 1 and are never reused.
  int connect(Handler handler) {
    handlers_.push_back(Entry{++last_id_, std::move(handler)});
    return last_id_;
  }
  void disconnect(int id) {
    const auto found = at(id);
    if (found != handlers_.end() && found->id == id)
      handlers_.erase(found);
  }
  void disconnectAll() { handlers_.clear(); }
  size_t size() const { return handlers_.size(); }

  void emit(Args... args) {
    for (auto it = handlers_.begin(); it != handlers_.end();) {
      // The next one's id, for after the call, which may change the list.
      const int next = it + 1 != handlers_.end() ? (it + 1)->id : kNone;
      // Copied: the handler may erase its own entry while it runs.
      Handler handler = it->handler;
      handler(args...);
      if (next == kNone)
        return;
      it = at(next);
    }
  }

  // Asks for the list's first lines (the signal's own line read).
  void prefetchHandlers() const {
    if (!handlers_.empty())
      __builtin_prefetch(handlers_.data());
  }

 private:
  struct Entry {
    int id;
    Handler handler;
  };
  static constexpr int kNone = 0;

  // The first entry whose id is `id` or above.
  typename std::vector<Entry>::iterator at(int id) {
    return std::lower_bound(handlers_.begin(), handlers_.end(), id,
                            [](const Entry& entry, int wanted) {
                              return entry.id < wanted;
                            });
  }

  std::vector<Entry> handlers_;  // in id order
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
