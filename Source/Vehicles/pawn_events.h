#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "engine/core/vector.h"
#include "engine/framework/engine_types.h"

namespace engine {
class AActor;
class UPrimitiveComponent;
}  // namespace engine

namespace qalt {

// Handlers by connection id, called in id order. A handler may connect or disconnect others, or
// itself, while the signal runs: the walk goes on after the id that ran, and one connected
// meanwhile runs in the same emit. Game thread only.
template <class... Args>
class PawnSignal {
 public:
  using Handler = std::function<void(Args...)>;

  // Ids start at 1 and are never reused.
  int connect(Handler handler) {
    handlers_.push_back({++last_id_, std::make_shared<Handler>(std::move(handler))});
    return last_id_;
  }
  void disconnect(int id) {
    const auto found = find(id);
    if (found != handlers_.end() && found->id == id)
      handlers_.erase(found);
  }
  void disconnectAll() { handlers_.clear(); }
  size_t size() const { return handlers_.size(); }

  void emit(Args... args) {
    for (size_t i = 0; i < handlers_.size();) {
      const int id = handlers_[i].id;
      // Held while it runs: it may disconnect itself.
      const std::shared_ptr<Handler> handler = handlers_[i].handler;
      (*handler)(args...);
      if (i < handlers_.size() && handlers_[i].id == id)
        ++i;
      else
        i = static_cast<size_t>(find(id + 1) - handlers_.begin());
    }
  }

 private:
  struct Entry {
    int id;
    std::shared_ptr<Handler> handler;
  };

  // The first entry whose id is `id` or more.
  typename std::vector<Entry>::iterator find(int id) {
    return std::lower_bound(handlers_.begin(), handlers_.end(), id,
                            [](const Entry& entry, int wanted) {
                              return entry.id < wanted;
                            });
  }

  // In id order, which is connection order: a vector, since every pawn's frame emits its
  // signals, and the nodes of a tree met a cache miss each.
  std::vector<Entry> handlers_;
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
