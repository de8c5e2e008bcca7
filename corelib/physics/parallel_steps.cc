#include "corelib/physics/parallel_steps.h"

#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <stdexcept>

#include <linux/futex.h>

#include "corelib/foundation/logger.h"

namespace qalt {

namespace {

// How long a worker that has run stays awake for the next run before it sleeps, while runs come
// that close together: a wake-up costs several microseconds (more on a busy machine).
constexpr uint64_t kAwakeAfterRunNs = 30000;
// How long the caller waits for the indices still running before it sleeps: each is one task,
// so this is long only when the machine has taken the thread away.
constexpr uint64_t kCallerSpinNs = 200000;

// A share's cursor: 24 bits of generation, 20 of its end, 20 of the next index.
constexpr int kIndexBits = 20;
constexpr uint64_t kIndexMask = (uint64_t{1} << kIndexBits) - 1;
constexpr uint64_t kGenerationMask = (uint64_t{1} << (64 - 2 * kIndexBits)) - 1;

uint64_t cursor(uint64_t generation, uint64_t end, uint64_t next) {
  return ((generation & kGenerationMask) << (2 * kIndexBits)) | (end << kIndexBits) | next;
}
size_t cursorEnd(uint64_t cursor) {
  return static_cast<size_t>((cursor >> kIndexBits) & kIndexMask);
}
size_t cursorNext(uint64_t cursor) {
  return static_cast<size_t>(cursor & kIndexMask);
}

uint64_t steadyNs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

// Processor nanoseconds this thread has used.
uint64_t threadCpuNs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

// Tells the core this thread is waiting in a loop.
inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Spins until `done` returns true or `spin_ns` have passed; returns what `done` returned last.
template <typename Done>
bool spinUntil(uint64_t spin_ns, Done done) {
  const uint64_t give_up = steadyNs() + spin_ns;
  for (unsigned i = 1;; ++i) {
    if (done()) {
      return true;
    }
    relax();
    // The clock is read now and then: a read costs more than a look at the flag.
    if (i % 64 == 0 && steadyNs() >= give_up) {
      return done();
    }
  }
}

void futexWait(std::atomic<uint32_t>& word, uint32_t seen) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr,
          0);
}

void futexWakeOne(std::atomic<uint32_t>& word) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr,
          0);
}

}  // namespace

ParallelSteps::ParallelSteps(unsigned threads, bool pin_workers) {
  const unsigned total = std::max(1u, threads);
  const std::vector<int> cores =
      pin_workers ? workerCores(allowedCores(), std::thread::hardware_concurrency(), total)
                  : std::vector<int>();
  shares_ = std::make_unique<Share[]>(total);
  workers_.reserve(total - 1);
  for (unsigned i = 1; i < total; ++i) {
    workers_.push_back(std::make_unique<Worker>());
  }
  for (size_t i = 0; i < workers_.size(); ++i) {
    Worker* self = workers_[i].get();
    // Share 0 is the caller's.
    const int core = i < cores.size() ? cores[i] : -1;
    self->thread = std::thread([this, self, i, core] {
      workerLoop(*self, i + 1, core);
    });
  }
}

ParallelSteps::~ParallelSteps() {
  stop_.store(true);
  for (auto& worker : workers_) {
    worker->wakes.fetch_add(1);
    futexWakeOne(worker->wakes);
  }
  for (auto& worker : workers_) {
    worker->thread.join();
  }
}

unsigned ParallelSteps::threadsFrom(const char* text, unsigned cores, std::string& problem) {
  problem.clear();
  if (text == nullptr) {
    return cores;
  }
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (errno == 0 && end != text && *end == '\0' && value >= 1 && value <= 4096) {
    return static_cast<unsigned>(value);
  }
  problem = std::string("QALT_STEP_THREADS=\"") + text +
            "\" is not a whole number from 1 to 4096; the physics steps on " +
            std::to_string(cores) + " threads, one per core";
  return cores;
}

unsigned ParallelSteps::configuredThreads() {
  static const unsigned threads = [] {
    std::string problem;
    const unsigned chosen = threadsFrom(std::getenv("QALT_STEP_THREADS"),
                                        std::max(1u, std::thread::hardware_concurrency()), problem);
    if (!problem.empty()) {
      common_utils::Utils::logMessage(problem, -1);
    }
    return chosen;
  }();
  return threads;
}

bool ParallelSteps::affinityFrom(const char* text, std::string& problem) {
  problem.clear();
  if (text == nullptr || std::string(text) == "1") {
    return true;
  }
  if (std::string(text) == "0") {
    return false;
  }
  problem = std::string("QALT_STEP_AFFINITY=\"") + text +
            "\" is neither 0 nor 1; the stepping threads are kept on cores of their own";
  return true;
}

bool ParallelSteps::configuredAffinity() {
  static const bool pin = [] {
    std::string problem;
    const bool chosen = affinityFrom(std::getenv("QALT_STEP_AFFINITY"), problem);
    if (!problem.empty()) {
      common_utils::Utils::logMessage(problem, -1);
    }
    return chosen;
  }();
  return pin;
}

std::vector<int> ParallelSteps::workerCores(const std::vector<int>& allowed, unsigned machine_cores,
                                            unsigned threads) {
  if (allowed.empty() || allowed.size() < machine_cores || threads > allowed.size()) {
    return {};
  }
  return std::vector<int>(allowed.begin() + 1, allowed.begin() + threads);
}

std::vector<int> ParallelSteps::allowedCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cores;
  if (sched_getaffinity(0, sizeof set, &set) != 0) {
    return cores;
  }
  for (int core = 0; core < CPU_SETSIZE; ++core) {
    if (CPU_ISSET(core, &set)) {
      cores.push_back(core);
    }
  }
  return cores;
}

size_t RunSizing::threadsFor(double work_ns, uint64_t budget_ns, size_t most) {
  size_t needed = most;
  if (budget_ns != 0 && work_ns > 0) {
    const double share_count = std::ceil(work_ns / static_cast<double>(budget_ns));
    needed = share_count >= static_cast<double>(most)
                 ? most
                 : std::max<size_t>(1, static_cast<size_t>(share_count));
  }
  if (needed >= threads_) {
    threads_ = needed;
    fewer_runs_ = 0;
    fewer_most_ = 0;
  } else {
    fewer_most_ = std::max(fewer_most_, needed);
    if (++fewer_runs_ >= kSteadyRuns) {
      threads_ = fewer_most_;
      fewer_runs_ = 0;
      fewer_most_ = 0;
    }
  }
  return std::min(threads_, most);
}

void ParallelSteps::runIndices(size_t count, size_t min_per_thread, uint64_t budget_ns,
                               IndexTask task, void* context) {
  if (count == 0) {
    return;
  }
  const size_t per_thread = std::max<size_t>(min_per_thread, 1);
  const size_t most = std::min<size_t>(threads(), count / per_thread);
  const size_t wanted =
      most <= 1 ? most
                : sizing_.threadsFor(ns_per_index_ * static_cast<double>(count), budget_ns, most);
  // The caller's processor time per index, which sizes the budgeted runs after this one: not its
  // wall time, which a busy machine's preemptions would swell into threads the work does not need.
  const uint64_t began = budget_ns != 0 ? threadCpuNs() : 0;
  const auto timed = [this, began, budget_ns](size_t ran) {
    if (budget_ns != 0 && ran != 0) {
      const double sample = static_cast<double>(threadCpuNs() - began) / static_cast<double>(ran);
      ns_per_index_ += (sample - ns_per_index_) / (ns_per_index_ == 0 ? 1 : 8);
    }
  };
  if (wanted <= 1) {
    for (size_t i = 0; i < count; ++i) {
      task(context, i);
    }
    if (most > 1) {
      timed(count);
    }
    return;
  }
  if (count > kMaxCount) {
    throw std::length_error("ParallelSteps: too many indices in one run");
  }
  task_ = task;
  context_ = context;
  count_ = count;
  done_.store(0, std::memory_order_relaxed);
  ++generation_;
  // The shares of the threads the run is worth; those of the others were used up by the last
  // run that had them, and stay so.
  for (size_t share = 0; share < wanted; ++share) {
    shares_[share].cursor.store(
        cursor(generation_, (share + 1) * count / wanted, share * count / wanted),
        std::memory_order_release);
  }
  for (size_t share = wanted; share < threads(); ++share) {
    shares_[share].cursor.store(cursor(generation_, 0, 0), std::memory_order_release);
  }
  wanted_.store(wanted, std::memory_order_release);
  wakeChildren(0, wanted);
  timed(help(0));
  waitUntilDone(count);
}

void ParallelSteps::wakeChildren(size_t thread, size_t wanted) {
  for (size_t child = 2 * thread + 1; child <= 2 * thread + 2 && child < wanted; ++child) {
    Worker& worker = *workers_[child - 1];
    // Sequentially consistent, as the worker's look before it sleeps: either it sees this wake
    // or this sees it sleeping.
    worker.wakes.fetch_add(1);
    if (worker.sleeping.load()) {
      futexWakeOne(worker.wakes);
    }
  }
}

void ParallelSteps::waitUntilDone(size_t count) {
  // Sequentially consistent, as the last finisher's look at caller_sleeping_.
  const auto done = [this, count] {
    return done_.load() == count;
  };
  if (spinUntil(kCallerSpinNs, done)) {
    return;
  }
  std::unique_lock<std::mutex> lock(done_mutex_);
  caller_sleeping_.store(true);
  all_done_.wait(lock, done);
  caller_sleeping_.store(false, std::memory_order_relaxed);
}

size_t ParallelSteps::help(size_t own) {
  const size_t shares = threads();
  size_t ran_in_all = 0;
  for (size_t k = 0; k < shares; ++k) {
    std::atomic<uint64_t>& share = shares_[(own + k) % shares].cursor;
    // A thread runs its own share from the front and takes another's from the back, so that the
    // owner keeps the front of its share and a share taken from runs, step after step, mostly
    // the same few of its indices on the same other thread, rather than every other one.
    const bool from_back = k != 0;
    const uint64_t claim = from_back ? uint64_t{0} - (uint64_t{1} << kIndexBits) : 1;
    size_t ran = 0;
    uint64_t current = share.load(std::memory_order_acquire);
    while (cursorNext(current) < cursorEnd(current)) {
      if (!share.compare_exchange_weak(current, current + claim, std::memory_order_acq_rel,
                                       std::memory_order_acquire)) {
        continue;
      }
      // The run cannot end before this index has run, so its task is still the one published.
      task_(context_, from_back ? cursorEnd(current) - 1 : cursorNext(current));
      ++ran;
      current = share.load(std::memory_order_acquire);
    }
    if (ran == 0) {
      continue;
    }
    ran_in_all += ran;
    // The count is read before the last of the run's indices is told done: after that, the
    // caller may begin another run.
    const size_t count = count_;
    if (done_.fetch_add(ran) + ran == count && caller_sleeping_.load()) {
      // The caller's lock orders this notice after its look.
      { std::lock_guard<std::mutex> lock(done_mutex_); }
      all_done_.notify_one();
    }
  }
  return ran_in_all;
}

void ParallelSteps::workerLoop(Worker& worker, size_t share, int core) {
  // Named for whoever profiles the process: its stepping threads' share is theirs and the
  // physics thread's.
  pthread_setname_np(pthread_self(), "QaltStep");
  if (core >= 0) {
    // Where the system refuses, the thread runs wherever it is put, as it would unpinned.
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(core, &one);
    pthread_setaffinity_np(pthread_self(), sizeof one, &one);
  }
  // Counted from 0, so a wake-up asked for before this thread began is not missed.
  uint32_t seen = 0;
  uint64_t awake_ns = kAwakeAfterRunNs;
  for (;;) {
    const auto woken = [this, &worker, seen] {
      return worker.wakes.load() != seen || stop_.load();
    };
    const uint64_t idle_since = steadyNs();
    if (awake_ns == 0 || !spinUntil(awake_ns, woken)) {
      worker.sleeping.store(true);
      while (!woken()) {
        futexWait(worker.wakes, seen);
      }
      worker.sleeping.store(false);
    }
    // Awake after the next run only while runs come closer together than a wake-up costs: an
    // idle world's, or one whose steps are far apart, sleep at once.
    awake_ns = steadyNs() - idle_since <= kAwakeAfterRunNs ? kAwakeAfterRunNs : 0;
    seen = worker.wakes.load();
    if (stop_.load()) {
      return;
    }
    // A late worker may read a later run's count here: it then wakes for that run, which only
    // lends it a hand.
    wakeChildren(share, wanted_.load(std::memory_order_acquire));
    help(share);
  }
}

}  // namespace qalt
