#include "corelib/physics/parallel_steps.h"

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "corelib/physics/parallel_members.h"

namespace qalt {
namespace {

TEST(ParallelStepsTest, EveryIndexRunsOnceOnTheThreadsTheRunIsWorth) {
  struct Case {
    unsigned threads;
    size_t count;
    size_t min_per_thread;
    size_t most_threads;  // the threads the run may use
  };
  const Case cases[] = {
      {1, 100, 1, 1}, {4, 0, 1, 1},    {4, 3, 8, 1}, {4, 15, 8, 1},
      {4, 16, 8, 2},  {8, 1000, 8, 8}, {3, 7, 1, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("threads " + std::to_string(c.threads) + ", count " + std::to_string(c.count));
    ParallelSteps parallel(c.threads);
    EXPECT_EQ(parallel.threads(), c.threads);
    for (int repeat = 0; repeat < 50; ++repeat) {
      std::vector<std::atomic<int>> runs(c.count);
      std::mutex mutex;
      std::set<std::thread::id> used;
      auto task = [&](size_t i) {
        runs[i].fetch_add(1);
        std::lock_guard<std::mutex> lock(mutex);
        used.insert(std::this_thread::get_id());
      };
      parallel.run(c.count, c.min_per_thread, task);
      for (size_t i = 0; i < c.count; ++i) ASSERT_EQ(runs[i].load(), 1) << "index " << i;
      ASSERT_LE(used.size(), c.most_threads);
      if (c.most_threads == 1 && c.count > 0) {
        ASSERT_EQ(*used.begin(), std::this_thread::get_id());
      }
    }
  }
}

// Runs of different sizes and tasks back to back, small ones among them, so that workers still
// awake from one run, or woken late for it, meet the next: every index of each run runs once,
// with that run's task.
TEST(ParallelStepsTest, BackToBackRunsEachRunTheirOwnTaskOncePerIndex) {
  ParallelSteps parallel(6);
  const size_t counts[] = {600, 7, 48, 1, 300, 12, 96};
  std::vector<std::atomic<int>> runs(600);
  for (int round = 0; round < 300; ++round) {
    const size_t count = counts[round % 7];
    for (size_t i = 0; i < count; ++i) runs[i].store(0);
    std::atomic<int> wrong{0};
    auto task = [&runs, &wrong, count, round](size_t i) {
      if (i >= count)
        wrong.fetch_add(1);
      else
        runs[i].fetch_add(round + 1);
    };
    parallel.run(count, 4, task);
    ASSERT_EQ(wrong.load(), 0) << "round " << round;
    for (size_t i = 0; i < count; ++i)
      ASSERT_EQ(runs[i].load(), round + 1) << "round " << round << ", index " << i;
  }
}

// A share's owner held up in one of its indices (here until every other index has run): the
// other threads take the rest of its share, so the run ends. Each thread's first index is held
// in turn, the caller's among them.
TEST(ParallelStepsTest, TheRestOfAHeldUpOwnersShareRunsOnTheOthers) {
  constexpr unsigned kThreads = 4;
  constexpr size_t kCount = 40;
  ParallelSteps parallel(kThreads);
  for (size_t share = 0; share < kThreads; ++share) {
    SCOPED_TRACE("share " + std::to_string(share));
    const size_t held = share * kCount / kThreads;
    std::vector<std::atomic<int>> runs(kCount);
    std::mutex mutex;
    std::condition_variable others_ran;
    size_t ran = 0;
    bool released = false;
    auto task = [&](size_t i) {
      std::unique_lock<std::mutex> lock(mutex);
      runs[i].fetch_add(1);
      if (i != held) {
        if (++ran == kCount - 1)
          others_ran.notify_all();
        return;
      }
      // Bounded, so a pool that waits for the owner fails here rather than hanging.
      released = others_ran.wait_for(lock, std::chrono::seconds(60), [&] {
        return ran == kCount - 1;
      });
    };
    parallel.run(kCount, 1, task);
    EXPECT_TRUE(released) << "the rest of the held-up share waited for its owner";
    for (size_t i = 0; i < kCount; ++i) ASSERT_EQ(runs[i].load(), 1) << "index " << i;
  }
}

// Each case feeds runs of (work, budget, most) to one sizing and checks the threads each gets.
TEST(RunSizingTest, TakesWhatTheWorkNeedsAtOnceAndFewerOnlyAfterSteadyRuns) {
  struct Run {
    double work_ns;
    uint64_t budget_ns;
    size_t most;
    size_t threads;
  };
  struct Case {
    const char* name;
    std::vector<Run> runs;
  };
  const Case cases[] = {
      {"work not known yet takes every thread", {{0, 100, 8, 8}}},
      {"no budget takes every thread", {{50, 0, 8, 8}}},
      {"the work over the budget, rounded up", {{250, 100, 8, 3}}},
      {"never fewer than one", {{1, 100, 8, 1}}},
      {"never more than the run may have", {{5000, 100, 8, 8}, {5000, 100, 4, 4}}},
      {"more work takes more threads at once", {{250, 100, 8, 3}, {610, 100, 8, 7}}},
      {"a run needing no fewer keeps the count", {{250, 100, 8, 3}, {300, 100, 8, 3}}},
      {"a smaller run than the count is capped, the count kept",
       {{600, 100, 8, 6}, {600, 100, 2, 2}, {600, 100, 8, 6}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunSizing sizing;
    for (size_t i = 0; i < c.runs.size(); ++i) {
      const Run& run = c.runs[i];
      EXPECT_EQ(sizing.threadsFor(run.work_ns, run.budget_ns, run.most), run.threads)
          << "run " << i;
    }
  }
}

// Fewer threads come only after a steady stretch, and then as many as the most of it needed;
// a run needing the count again starts the stretch over.
TEST(RunSizingTest, FewerThreadsOnlyAfterAStretchOfRunsThatEachNeededFewer) {
  RunSizing sizing;
  ASSERT_EQ(sizing.threadsFor(0, 100, 8), 8u);
  for (unsigned i = 1; i < RunSizing::kSteadyRuns; ++i) {
    ASSERT_EQ(sizing.threadsFor(i == 10 ? 300 : 150, 100, 8), 8u) << "run " << i;
  }
  EXPECT_EQ(sizing.threadsFor(150, 100, 8), 3u) << "the most the stretch needed";
  for (unsigned i = 1; i < RunSizing::kSteadyRuns; ++i) {
    ASSERT_EQ(sizing.threadsFor(i == 20 ? 300 : 100, 100, 8), 3u) << "run " << i;
  }
  // The run needing three started the stretch over at its 20th run.
  for (unsigned i = 0; i < 20; ++i) ASSERT_EQ(sizing.threadsFor(100, 100, 8), 3u) << "run " << i;
  EXPECT_EQ(sizing.threadsFor(100, 100, 8), 1u);
}

// With time to spare the pool settles on the caller alone; a run whose budget its work cannot
// fit on one thread has the others at once (here the first index waits, bounded, until another
// thread has run one, which it cannot do on the caller alone).
TEST(ParallelStepsTest, ABudgetedRunTakesOnlyTheThreadsItsWorkNeeds) {
  constexpr size_t kCount = 64;
  constexpr uint64_t kAmpleNs = uint64_t{3600} * 1000000000;
  ParallelSteps parallel(4);
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<int> elsewhere{0};
  auto quick = [&](size_t) {
    if (std::this_thread::get_id() != caller)
      elsewhere.fetch_add(1);
  };
  for (unsigned i = 0; i <= RunSizing::kSteadyRuns; ++i) parallel.run(kCount, 1, quick, kAmpleNs);
  elsewhere = 0;
  for (int i = 0; i < 20; ++i) parallel.run(kCount, 1, quick, kAmpleNs);
  EXPECT_EQ(elsewhere.load(), 0) << "indices ran off the caller with an hour to spare";

  std::mutex mutex;
  std::condition_variable other_ran;
  bool released = false;
  std::vector<std::atomic<int>> runs(kCount);
  auto waiting = [&](size_t i) {
    runs[i].fetch_add(1);
    std::unique_lock<std::mutex> lock(mutex);
    if (std::this_thread::get_id() != caller) {
      released = true;
      other_ran.notify_all();
    } else if (i == 0) {
      other_ran.wait_for(lock, std::chrono::seconds(60), [&] {
        return released;
      });
    }
  };
  parallel.run(kCount, 1, waiting, 1);
  EXPECT_TRUE(released) << "a run that needs every thread ran on the caller alone";
  for (size_t i = 0; i < kCount; ++i) ASSERT_EQ(runs[i].load(), 1) << "index " << i;
}

TEST(ParallelStepsTest, ThreadsComeFromTheEnvironmentWhenWholeAndAnotherValueIsTold) {
  const struct {
    const char* value;
    unsigned threads;
    bool told;
  } cases[] = {{nullptr, 6, false}, {"8", 8, false},
               {"1", 1, false},     {"4096", 4096, false},
               {"0", 6, true},      {"-2", 6, true},
               {"3x", 6, true},     {"", 6, true},
               {"4097", 6, true},   {"99999999999999999999", 6, true}};
  for (const auto& c : cases) {
    const std::string shown = c.value ? c.value : "(unset)";
    std::string problem = "left over";
    EXPECT_EQ(ParallelSteps::threadsFrom(c.value, 6, problem), c.threads) << shown;
    if (c.told) {
      EXPECT_EQ(problem, "QALT_STEP_THREADS=\"" + shown +
                             "\" is not a whole number from 1 to 4096; the physics steps on 6 "
                             "threads, one per core");
    } else {
      EXPECT_EQ(problem, "") << shown;
    }
  }
}

TEST(ParallelStepsTest, AffinityIsOnUnlessTurnedOffAndAnotherValueIsTold) {
  const struct {
    const char* value;
    bool pin;
    bool told;
  } cases[] = {{nullptr, true, false}, {"1", true, false},  {"0", false, false},
               {"", true, true},       {"off", true, true}, {"01", true, true}};
  for (const auto& c : cases) {
    const std::string shown = c.value ? c.value : "(unset)";
    std::string problem = "left over";
    EXPECT_EQ(ParallelSteps::affinityFrom(c.value, problem), c.pin) << shown;
    if (c.told) {
      EXPECT_EQ(problem, "QALT_STEP_AFFINITY=\"" + shown +
                             "\" is neither 0 nor 1; the stepping threads are kept on cores of "
                             "their own");
    } else {
      EXPECT_EQ(problem, "") << shown;
    }
  }
}

TEST(ParallelStepsTest, WorkersTakeTheAllowedCoresAfterTheFirstOnlyWhenGivenTheWholeMachine) {
  const struct {
    std::vector<int> allowed;
    unsigned machine;
    unsigned threads;
    std::vector<int> cores;
  } cases[] = {
      {{0, 1, 2, 3, 4, 5}, 6, 6, {1, 2, 3, 4, 5}},
      {{0, 1, 2, 3, 4, 5}, 6, 3, {1, 2}},
      {{0, 1, 2, 3, 4, 5}, 6, 1, {}},
      // More threads than cores: none is kept anywhere.
      {{0, 1, 2, 3, 4, 5}, 6, 7, {}},
      // Started on some of the machine's cores: left where the system puts them.
      {{0, 2, 4}, 6, 2, {}},
      {{3, 4, 5, 6}, 8, 2, {}},
      {{}, 6, 2, {}},
      // Cores numbered with gaps (some off line) that are all the machine has.
      {{0, 2, 5, 7}, 4, 4, {2, 5, 7}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.allowed.size()) + " allowed of " + std::to_string(c.machine) +
                 ", " + std::to_string(c.threads) + " threads");
    EXPECT_EQ(ParallelSteps::workerCores(c.allowed, c.machine, c.threads), c.cores);
  }
}

// The cores the calling thread may run on.
std::vector<int> coresOfThisThread() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cores;
  if (pthread_getaffinity_np(pthread_self(), sizeof set, &set) != 0) {
    ADD_FAILURE() << "cannot read a thread's cores";
    return cores;
  }
  for (int core = 0; core < CPU_SETSIZE; ++core) {
    if (CPU_ISSET(core, &set))
      cores.push_back(core);
  }
  return cores;
}

// Every thread of a run records the cores it may run on; no index ends before each thread has
// one, so each runs its own share's index. Pinned, each worker keeps to its core and the caller
// is left where it was; unpinned, or where the process was not given the whole machine, every
// thread may run where the process may.
TEST(ParallelStepsTest, PinnedWorkersEachKeepToTheirCoreAndTheCallerStaysFree) {
  const std::vector<int> allowed = ParallelSteps::allowedCores();
  ASSERT_FALSE(allowed.empty());
  const unsigned threads = static_cast<unsigned>(std::min<size_t>(4, allowed.size()));
  for (const bool pin : {true, false}) {
    SCOPED_TRACE(pin ? "pinned" : "not pinned");
    const std::vector<int> expected =
        pin ? ParallelSteps::workerCores(allowed, std::thread::hardware_concurrency(), threads)
            : std::vector<int>();
    ParallelSteps parallel(threads, pin);
    std::vector<std::vector<int>> seen(threads);
    std::vector<std::thread::id> who(threads);
    std::mutex mutex;
    std::condition_variable all_in;
    size_t entered = 0;
    auto task = [&](size_t i) {
      seen[i] = coresOfThisThread();
      who[i] = std::this_thread::get_id();
      std::unique_lock<std::mutex> lock(mutex);
      ++entered;
      all_in.notify_all();
      all_in.wait(lock, [&] {
        return entered == threads;
      });
    };
    parallel.run(threads, 1, task);
    EXPECT_EQ(who[0], std::this_thread::get_id());
    EXPECT_EQ(seen[0], allowed);
    for (size_t i = 1; i < threads; ++i) {
      SCOPED_TRACE("worker " + std::to_string(i));
      EXPECT_NE(who[i], std::this_thread::get_id());
      if (expected.empty()) {
        EXPECT_EQ(seen[i], allowed);
      } else {
        EXPECT_EQ(seen[i], std::vector<int>{expected[i - 1]});
      }
    }
  }
}

struct Member {
  bool independent = true;
  int index = 0;
  bool stepsIndependently() const { return independent; }
};

// Members that do not step independently step alone, in order, between the runs of those that
// do; failures come out in member order whichever thread raised them.
TEST(ParallelMembersTest, DependentMembersStepInOrderAndFailuresKeepMemberOrder) {
  std::vector<Member> storage(60);
  std::vector<Member*> members;
  for (size_t i = 0; i < storage.size(); ++i) {
    storage[i].index = static_cast<int>(i);
    storage[i].independent = i % 20 != 0;
    members.push_back(&storage[i]);
  }
  members.push_back(&storage[5]);  // held twice: steps alone
  ParallelSteps parallel(4);
  ParallelMembers<Member> groups;
  groups.note(members);
  EXPECT_EQ(groups.independentCount(), 56u);

  std::mutex mutex;
  std::vector<int> alone;  // the order the dependent ones ran in
  std::atomic<int> stepped{0};
  auto step = [&](Member& member) {
    stepped.fetch_add(1);
    if (!member.independent || member.index == 5) {
      std::lock_guard<std::mutex> lock(mutex);
      alone.push_back(member.index);
    }
    if (member.index % 7 == 3)
      throw std::runtime_error("member " + std::to_string(member.index));
  };
  SteppedFailureList failures;
  groups.stepAll(members, &parallel, 2, failures, step);
  EXPECT_EQ(stepped.load(), 61);
  EXPECT_EQ(alone, (std::vector<int>{0, 5, 20, 40, 5}));
  std::vector<std::string> messages;
  for (const SteppedFailure& failure : failures.failures()) {
    messages.push_back(failureMessage(failure.error));
  }
  std::vector<std::string> expected;
  for (int i = 3; i < 60; i += 7) expected.push_back("member " + std::to_string(i));
  EXPECT_EQ(messages, expected);
}

}  // namespace
}  // namespace qalt
