#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "corelib/physics/parallel_steps.h"
#include "corelib/physics/stepped_failures.h"

namespace qalt {

// The members of a group that step independently: each says so and is held once (one held twice
// would race with itself). Refreshed whenever the members change; the step itself allocates
// nothing.
template <typename T>
class ParallelMembers {
 public:
  void note(const std::vector<T*>& members) {
    independent_.assign(members.size(), false);
    for (size_t i = 0; i < members.size(); ++i) {
      independent_[i] = members[i]->stepsIndependently() &&
                        std::count(members.begin(), members.end(), members[i]) == 1;
    }
    failures_.resize(members.size());
    independent_count_ =
        static_cast<size_t>(std::count(independent_.begin(), independent_.end(), true));
  }

  size_t independentCount() const { return independent_count_; }
  // Whether the member at `index` steps independently, as last noted.
  bool independent(size_t index) const { return independent_[index]; }
  size_t noted() const { return independent_.size(); }

  // Calls `step(member)` for every member: those that step independently on `parallel`'s threads
  // (all of them on the caller when it is null), each run of them between two that do not; those
  // in member order, alone. Failures go to `failures` in member order.
  template <typename Step>
  void stepAll(const std::vector<T*>& members, ParallelSteps* parallel, size_t min_per_thread,
               SteppedFailureList& failures, Step& step) {
    if (independent_.size() != members.size())
      note(members);
    for (size_t i = 0; i < members.size();) {
      size_t end = i + 1;
      if (parallel != nullptr && independent_[i]) {
        while (end < members.size() && independent_[end]) ++end;
      }
      if (end == i + 1) {
        T* member = members[i];
        failures.run(member, [&step, member] {
          step(*member);
        });
        i = end;
        continue;
      }
      auto one = [this, &members, &step, i](size_t k) {
        T* member = members[i + k];
        failures_[i + k].run(member, [&step, member] {
          step(*member);
        });
      };
      parallel->run(end - i, min_per_thread, one);
      for (size_t k = i; k < end; ++k) {
        if (!failures_[k].empty())
          failures.append(failures_[k]);
      }
      i = end;
    }
  }

 private:
  std::vector<bool> independent_;
  size_t independent_count_ = 0;
  // Per member, the failures of its last step on another thread.
  std::vector<SteppedFailureList> failures_;
};

}  // namespace qalt
