#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/collision/component_desc.h"
#include "engine/collision/trace.h"

namespace engine::collision::internal {

// The actors a query passes by. Traces usually ignore one or two actors, so they sit inline.
class IgnoredActors {
 public:
  IgnoredActors() = default;
  // The query's actors, by id and by name (through the snapshot's actors by name).
  IgnoredActors(const TraceParams& params,
                const std::unordered_map<std::string, std::vector<ActorId>>& actors_by_name) {
    for (ActorId id : params.ignored_actor_ids) {
      Add(id);
    }
    for (const std::string& name : params.ignored_actor_names) {
      auto found = actors_by_name.find(name);
      if (found != actors_by_name.end()) {
        for (ActorId id : found->second) {
          Add(id);
        }
      }
    }
  }

  void Add(ActorId id) {
    if (id == kNoActor || Contains(id)) {
      return;
    }
    if (inline_count_ < inline_.size()) {
      inline_[inline_count_++] = id;
    } else {
      spilled_.push_back(id);
    }
  }
  bool Contains(ActorId id) const {
    for (std::size_t i = 0; i < inline_count_; ++i) {
      if (inline_[i] == id) {
        return true;
      }
    }
    return !spilled_.empty() && std::find(spilled_.begin(), spilled_.end(), id) != spilled_.end();
  }
  bool empty() const { return inline_count_ == 0; }

 private:
  std::array<ActorId, 8> inline_{};
  std::size_t inline_count_ = 0;
  std::vector<ActorId> spilled_;
};

}  // namespace engine::collision::internal
