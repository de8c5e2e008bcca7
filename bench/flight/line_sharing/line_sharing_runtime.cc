// A runtime for gcc's thread-sanitizer hooks in place of the sanitizer's own: while recording is
// on it keeps, per 64-byte line, which threads and which drones' steps read and wrote it, the
// lines each step touched and wrote, and the misses another thread caused (a line read that this
// thread does not hold while another does, or written while another holds it), by where they
// happened. Compiled without the hooks itself; see run.sh.
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <string>

namespace {
// A thread's number is its bit in the 64-bit masks of Last and Merged, so this cannot go above 64;
// threads past it are not recorded.
constexpr int kMaxThreads = 64;
// Must stay a power of two, since probing wraps with kCap - 1, and must match the shift by 44 in
// touch, which leaves a 20-bit index.
constexpr size_t kCap = size_t{1} << 20;
// What one thread did to one line. While recording, only that thread writes it, so its fields need
// no atomics.
struct Entry {
  uint64_t line;  // 0: empty
  // The table's epoch when a step last touched the line, and in wepoch last wrote it: a line
  // counts once a step, however often the step accesses it.
  uint32_t epoch;
  uint32_t wepoch;
  uint32_t reads;
  uint32_t writes;
  int32_t drone;  // first task seen (-1: outside tasks)
  uint8_t multi;  // another task (or outside) seen too
  uint8_t in_task_write;
  uint64_t pc_read, pc_write;
};
// One thread's counts and its open-addressed table of lines. The owner fills it without a lock and
// linetrace_dump reads and clears it, so recording has to be off by then.
struct Table {
  Entry* e = nullptr;
  size_t used = 0;
  bool full = false;
  // The owner's stack, high end excluded. If it cannot be found both stay 0 and the thread's stack
  // lines count as non-stack.
  uint64_t stack_lo = 0, stack_hi = 0;
  uint32_t epoch = 0;
  uint64_t touches_stack = 0, touches_other = 0, tasks = 0, wtouches_stack = 0, wtouches_other = 0;
  // Misses: [last written by the same drone, by another, outside a step][read, write].
  uint64_t moves[3][2] = {};
  // The misses of the last two kinds by code address.
  struct PcCount {
    // 0 marks a free slot.
    uint64_t pc;
    // The kind of miss times two, plus one for a write: 2 and 3 for a line of another drone, 4 and
    // 5 for an access outside a step.
    int cat;
    uint64_t n;
  } pcs[4096] = {};
};
// Tied to the shift by 42 in touch, which leaves a 22-bit index, as kCap is to its own shift.
constexpr size_t kGlobalCap = size_t{1} << 22;
// One line as all the threads see it, a simple model of cache ownership: sharers has a bit for
// each thread holding the line, and drone is the last writer's, or the first toucher's until a
// write.
struct Last {
  std::atomic<uint64_t> line;
  std::atomic<uint64_t> sharers;
  std::atomic<int32_t> drone;
};
Last* g_last = static_cast<Last*>(calloc(kGlobalCap, sizeof(Last)));
Table g_tables[kMaxThreads];
std::atomic<int> g_next{0};
std::atomic<bool> g_on{false};
// Given at the thread's first recorded access and never reused, so threads that have ended still
// use up slots.
thread_local int t_id = -1;
thread_local int t_drone = -1;
// Defined by the linker at the start of the program's image; code addresses are kept relative to
// it, so they do not change with where the program is loaded.
extern "C" char __executable_start;

// The calling thread's table, set up at its first call. A thread past the limit keeps its number,
// so later calls skip the setup and return null again.
inline Table* me() {
  if (t_id < 0) {
    t_id = g_next.fetch_add(1);
    if (t_id >= kMaxThreads)
      return nullptr;
    Table& t = g_tables[t_id];
    t.e = static_cast<Entry*>(calloc(kCap, sizeof(Entry)));
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      void* addr;
      size_t size;
      pthread_attr_getstack(&attr, &addr, &size);
      t.stack_lo = (uint64_t)addr;
      t.stack_hi = (uint64_t)addr + size;
      pthread_attr_destroy(&attr);
    }
  }
  return t_id < kMaxThreads ? &g_tables[t_id] : nullptr;
}

// Records one access to the line holding addr: first in the thread's own table, then, unless it is
// on the thread's stack, in the shared g_last to tell a miss, and last in the entry's counts.
// Callers check g_on, as this does not.
inline void touch(uint64_t addr, bool write, uint64_t pc) {
  Table* t = me();
  if (!t || t->full)
    return;
  // One is added so that no line is 0, the mark of an empty slot: 0x1000 gives 0x41 and 0x1047
  // gives 0x42. The dump takes it off again.
  const uint64_t line = (addr >> 6) + 1;
  size_t h = (line * 0x9E3779B97F4A7C15ull) >> 44;
  for (;;) {
    Entry& e = t->e[h];
    if (e.line == line)
      break;
    if (e.line == 0) {
      // Past three quarters full a new line stops the whole table, lines already in it included,
      // which keeps the probes short and sure to find a free slot. The dump then reports the
      // thread.
      if (t->used > kCap * 3 / 4) {
        t->full = true;
        return;
      }
      e.line = line;
      e.drone = t_drone;
      // Not left at 0, which would equal the table's epoch in a step that had begun before
      // recording did, and its touches would go uncounted.
      e.epoch = ~0u;
      e.wepoch = ~0u;
      ++t->used;
      break;
    }
    h = (h + 1) & (kCap - 1);
  }
  if (!(addr >= t->stack_lo && addr < t->stack_hi)) {
    size_t g = (line * 0x9E3779B97F4A7C15ull) >> 42;
    for (;;) {
      uint64_t seen = g_last[g].line.load(std::memory_order_relaxed);
      if (seen == line)
        break;
      // A slot is claimed by one thread only. The loser gets the winner's line in seen, so the
      // check below still stops here if both wanted the same line, and otherwise the probe moves
      // on.
      if (seen == 0 && g_last[g].line.compare_exchange_strong(seen, line)) {
        g_last[g].drone.store(t_drone, std::memory_order_relaxed);
        break;
      }
      if (seen == line)
        break;
      g = (g + 1) & (kGlobalCap - 1);
    }
    Last& l = g_last[g];
    // For example, threads 0 and 2 hold a line (101 in binary). Thread 1 reads it: a miss, and the
    // mask becomes 111. Thread 2 writes it: a miss, since others hold it, and the mask becomes
    // 100. Thread 0's next read is then a miss again.
    const uint64_t bit = 1ull << t_id;
    const uint64_t sharers = l.sharers.load(std::memory_order_relaxed);
    const int32_t d = l.drone.load(std::memory_order_relaxed);
    // A miss that another thread caused: the line is not in this thread's cache (it never had it
    // or another thread's write took it away) and someone else has it.
    const bool miss = write ? (sharers & ~bit) != 0 : (sharers & bit) == 0 && sharers != 0;
    if (miss) {
      // An access outside a step is kind 2 whoever wrote the line. Inside a step, a line last
      // written outside any step has drone -1 and so falls under kind 1.
      const int cat = t_drone < 0 ? 2 : (d == t_drone ? 0 : 1);
      ++t->moves[cat][write ? 1 : 0];
      if (cat != 0) {
        // The top 12 bits index the 4096 slots. The kind is not hashed, so one address with two
        // kinds starts at the same slot and the probe parts them.
        size_t q = ((pc * 2 + (write ? 1 : 0)) * 0x9E3779B97F4A7C15ull) >> 52;
        while (t->pcs[q].pc && (t->pcs[q].pc != pc || t->pcs[q].cat != cat * 2 + (write ? 1 : 0)))
          q = (q + 1) & 4095;
        t->pcs[q].pc = pc;
        t->pcs[q].cat = cat * 2 + (write ? 1 : 0);
        ++t->pcs[q].n;
      }
    }
    // A write leaves this thread the only holder and a read adds it to the holders. Nothing is
    // stored when nothing changes, which spares needless writes to entries the threads share.
    if (write) {
      if (sharers != bit)
        l.sharers.store(bit, std::memory_order_relaxed);
      if (d != t_drone)
        l.drone.store(t_drone, std::memory_order_relaxed);
    } else if ((sharers & bit) == 0)
      l.sharers.fetch_or(bit, std::memory_order_relaxed);
  }
  Entry& e = t->e[h];
  // Only the first write of a step to the line counts here; accesses outside steps do not.
  if (write && t_drone >= 0 && e.wepoch != t->epoch) {
    e.wepoch = t->epoch;
    if (addr >= t->stack_lo && addr < t->stack_hi)
      ++t->wtouches_stack;
    else
      ++t->wtouches_other;
  }
  if (write) {
    ++e.writes;
    if (!e.pc_write)
      e.pc_write = pc;
    if (t_drone >= 0)
      e.in_task_write = 1;
  } else {
    ++e.reads;
    if (!e.pc_read)
      e.pc_read = pc;
  }
  // Sees only this thread's accesses; a line that different threads touched for different drones
  // is found when the dump merges the tables.
  if (e.drone != t_drone)
    e.multi = 1;
  if (t_drone >= 0 && e.epoch != t->epoch) {
    e.epoch = t->epoch;
    if (addr >= t->stack_lo && addr < t->stack_hi)
      ++t->touches_stack;
    else
      ++t->touches_other;
  }
}
// The hooks' accesses are at most 16 bytes, so they span two lines at most: 8 bytes at 0x103c end
// at 0x1043 and touch both 0x1000 and 0x1040.
inline void acc(const volatile void* a, size_t n, bool w, uint64_t pc) {
  if (!g_on.load(std::memory_order_relaxed))
    return;
  const uint64_t p = (uint64_t)a;
  touch(p, w, pc);
  if (((p + n - 1) >> 6) != (p >> 6))
    touch(p + n - 1, w, pc);
}
}  // namespace

// A macro, so that the return address is the hook's own, in the instrumented code; taken inside a
// helper it could be an address in the hook.
#define PC ((uint64_t)__builtin_return_address(0) - (uint64_t)&__executable_start)
extern "C" {
// The instrumented code calls these, so they must exist to link, but they carry no memory access
// to record.
void __tsan_init() {}
void __tsan_func_entry(void*) {}
void __tsan_func_exit() {}
void __tsan_vptr_update(void** p, void*) {
  acc(p, 8, true, PC);
}
void __tsan_vptr_read(void** p) {
  acc(p, 8, false, PC);
}
// Plain, unaligned and volatile accesses are recorded alike, since acc handles one that crosses a
// line. The hooks only record: the instrumented code makes the access itself.
#define RW(n)                               \
  void __tsan_read##n(void* p) {            \
    acc(p, n, false, PC);                   \
  }                                         \
  void __tsan_write##n(void* p) {           \
    acc(p, n, true, PC);                    \
  }                                         \
  void __tsan_unaligned_read##n(void* p) {  \
    acc(p, n, false, PC);                   \
  }                                         \
  void __tsan_unaligned_write##n(void* p) { \
    acc(p, n, true, PC);                    \
  }                                         \
  void __tsan_volatile_read##n(void* p) {   \
    acc(p, n, false, PC);                   \
  }                                         \
  void __tsan_volatile_write##n(void* p) {  \
    acc(p, n, true, PC);                    \
  }
RW(1) RW(2) RW(4) RW(8) RW(16) void __tsan_read_range(void* p, unsigned long n) {
  if (!g_on)
    return;
  // One touch every 64 bytes: 200 bytes give four, at offsets 0, 64, 128 and 192, and a length of
  // 0 gives none.
  for (unsigned long i = 0; i < n; i += 64) touch((uint64_t)p + i, false, PC);
}
void __tsan_write_range(void* p, unsigned long n) {
  if (!g_on)
    return;
  for (unsigned long i = 0; i < n; i += 64) touch((uint64_t)p + i, true, PC);
}
// Unlike a plain access, a fence or an atomic operation is replaced by its hook, so the hook has
// to carry it out even with recording off.
void __tsan_atomic_thread_fence(int) {
  __atomic_thread_fence(__ATOMIC_SEQ_CST);
}
void __tsan_atomic_signal_fence(int) {
  __atomic_signal_fence(__ATOMIC_SEQ_CST);
}
// The order asked for is ignored and the strongest used, which satisfies any request.
// Read-modify-write operations count as one write, a failed compare-exchange too. The _val form
// returns c, which holds the old value either way: a failure stores it there, and a success means
// it was equal.
#define AT(bits, T)                                                                         \
  T __tsan_atomic##bits##_load(const volatile T* a, int) {                                  \
    acc(a, sizeof(T), false, PC);                                                           \
    return __atomic_load_n(a, __ATOMIC_SEQ_CST);                                            \
  }                                                                                         \
  void __tsan_atomic##bits##_store(volatile T* a, T v, int) {                               \
    acc(a, sizeof(T), true, PC);                                                            \
    __atomic_store_n(a, v, __ATOMIC_SEQ_CST);                                               \
  }                                                                                         \
  T __tsan_atomic##bits##_exchange(volatile T* a, T v, int) {                               \
    acc(a, sizeof(T), true, PC);                                                            \
    return __atomic_exchange_n(a, v, __ATOMIC_SEQ_CST);                                     \
  }                                                                                         \
  T __tsan_atomic##bits##_fetch_add(volatile T* a, T v, int) {                              \
    acc(a, sizeof(T), true, PC);                                                            \
    return __atomic_fetch_add(a, v, __ATOMIC_SEQ_CST);                                      \
  }                                                                                         \
  T __tsan_atomic##bits##_fetch_sub(volatile T* a, T v, int) {                              \
    acc(a, sizeof(T), true, PC);                                                            \
    return __atomic_fetch_sub(a, v, __ATOMIC_SEQ_CST);                                      \
  }                                                                                         \
  T __tsan_atomic##bits##_fetch_and(volatile T* a, T v, int) {                              \
    acc(a, sizeof(T), true, PC);                                                            \
    return __atomic_fetch_and(a, v, __ATOMIC_SEQ_CST);                                      \
  }                                                                                         \
  T __tsan_atomic##bits##_fetch_or(volatile T* a, T v, int) {                               \
    acc(a, sizeof(T), true, PC);                                                            \
    return __atomic_fetch_or(a, v, __ATOMIC_SEQ_CST);                                       \
  }                                                                                         \
  T __tsan_atomic##bits##_fetch_xor(volatile T* a, T v, int) {                              \
    acc(a, sizeof(T), true, PC);                                                            \
    return __atomic_fetch_xor(a, v, __ATOMIC_SEQ_CST);                                      \
  }                                                                                         \
  T __tsan_atomic##bits##_fetch_nand(volatile T* a, T v, int) {                             \
    acc(a, sizeof(T), true, PC);                                                            \
    return __atomic_fetch_nand(a, v, __ATOMIC_SEQ_CST);                                     \
  }                                                                                         \
  int __tsan_atomic##bits##_compare_exchange_strong(volatile T* a, T* c, T v, int, int) {   \
    acc(a, sizeof(T), true, PC);                                                            \
    return __atomic_compare_exchange_n(a, c, v, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST); \
  }                                                                                         \
  int __tsan_atomic##bits##_compare_exchange_weak(volatile T* a, T* c, T v, int, int) {     \
    acc(a, sizeof(T), true, PC);                                                            \
    return __atomic_compare_exchange_n(a, c, v, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST); \
  }                                                                                         \
  T __tsan_atomic##bits##_compare_exchange_val(volatile T* a, T c, T v, int, int) {         \
    acc(a, sizeof(T), true, PC);                                                            \
    __atomic_compare_exchange_n(a, &c, v, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);       \
    return c;                                                                               \
  }
AT(8, uint8_t)
AT(16, uint16_t) AT(32, uint32_t) AT(64, uint64_t)

    void linetrace_task_begin(size_t k) {
  // Set with recording off too, so a step under way when recording starts is still put down to its
  // drone.
  t_drone = (int)k;
  if (!g_on.load(std::memory_order_relaxed))
    return;
  if (Table* t = me()) {
    // A new epoch makes every entry look untouched by this step without clearing the table.
    ++t->epoch;
    ++t->tasks;
  }
}
void linetrace_task_end() {
  t_drone = -1;
}
// Clears nothing: counts add up over several recordings until linetrace_dump resets them.
void linetrace_start() {
  g_on.store(true);
}
void linetrace_stop() {
  g_on.store(false);
}

// One line over all the threads, bit i of the masks standing for thread i.
struct Merged {
  uint64_t line;
  uint64_t rmask, wmask;
  int32_t drone;
  uint8_t multi, task_write;
  uint64_t reads, writes, pc_read, pc_write;
};

// Writes a summary to stdout and every line written by one thread and touched by another (or
// touched by two tasks, one writing) to `path`.
void linetrace_dump(const char* path, uint64_t drone_steps) {
  // g_next also counts the threads that got no table.
  const int n = g_next.load() < kMaxThreads ? g_next.load() : kMaxThreads;
  uint64_t ts = 0, to = 0, tasks = 0;
  size_t total = 0;
  for (int i = 0; i < n; ++i) {
    ts += g_tables[i].touches_stack;
    to += g_tables[i].touches_other;
    tasks += g_tables[i].tasks;
    total += g_tables[i].used;
    if (g_tables[i].full)
      printf("thread %d table full\n", i);
  }
  uint64_t ws = 0, wo = 0;
  for (int i = 0; i < n; ++i) {
    ws += g_tables[i].wtouches_stack;
    wo += g_tables[i].wtouches_other;
    g_tables[i].wtouches_stack = g_tables[i].wtouches_other = 0;
  }
  printf("lines written per task: %.1f non-stack, %.1f stack\n", tasks ? (double)wo / tasks : 0.0,
         tasks ? (double)ws / tasks : 0.0);
  printf("threads %d, tasks %llu, lines per task: %.1f non-stack, %.1f stack\n", n,
         (unsigned long long)tasks, tasks ? (double)to / tasks : 0.0,
         tasks ? (double)ts / tasks : 0.0);
  uint64_t mv[3][2] = {};
  for (int i = 0; i < n; ++i)
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 2; ++b) mv[a][b] += g_tables[i].moves[a][b];
  // The caller's count rather than tasks: 20 steps of 500 drones make 10,000, so 35,000 misses
  // print as 3.50.
  const double ds = (double)drone_steps;
  printf(
      "misses another thread caused, per drone-step: last written by the same drone %.2f read %.2f "
      "write; another drone's %.2f read %.2f write; outside tasks %.2f read %.2f write\n",
      mv[0][0] / ds, mv[0][1] / ds, mv[1][0] / ds, mv[1][1] / ds, mv[2][0] / ds, mv[2][1] / ds);
  {
    // Not summed over threads: an address and kind met by three threads makes three rows.
    FILE* pf = fopen((std::string(path) + ".pcs").c_str(), "w");
    for (int i = 0; i < n; ++i)
      for (auto& c : g_tables[i].pcs)
        if (c.pc)
          fprintf(pf, "%llx %d %llu\n", (unsigned long long)c.pc, c.cat, (unsigned long long)c.n);
    fclose(pf);
  }
  for (int i = 0; i < n; ++i) {
    memset(g_tables[i].moves, 0, sizeof g_tables[i].moves);
    memset(g_tables[i].pcs, 0, sizeof g_tables[i].pcs);
  }
  // With no holders left, the next recording does not see misses against threads of this one.
  memset((void*)g_last, 0, kGlobalCap * sizeof(Last));
  // The threads' used slots bound the number of distinct lines, so the table is at most half full
  // and every probe ends; the 16 keeps the size above zero when nothing was recorded.
  Merged* m = static_cast<Merged*>(calloc(total * 2 + 16, sizeof(Merged)));
  const size_t cap = total * 2 + 16;
  size_t used = 0;
  for (int i = 0; i < n; ++i) {
    Table& t = g_tables[i];
    for (size_t j = 0; j < kCap; ++j) {
      Entry& e = t.e[j];
      if (!e.line)
        continue;
      size_t h = (e.line * 0x9E3779B97F4A7C15ull) % cap;
      while (m[h].line && m[h].line != e.line) h = (h + 1) % cap;
      Merged& x = m[h];
      // If thread 0 saw the line only for drone 3 and thread 1 only for drone 7, neither entry has
      // multi set, and the comparison of drones below sets it.
      if (!x.line) {
        x.line = e.line;
        x.drone = e.drone;
        ++used;
      } else if (x.drone != e.drone)
        x.multi = 1;
      x.multi |= e.multi;
      x.task_write |= e.in_task_write;
      if (e.reads)
        x.rmask |= 1ull << i;
      if (e.writes)
        x.wmask |= 1ull << i;
      x.reads += e.reads;
      x.writes += e.writes;
      if (!x.pc_read)
        x.pc_read = e.pc_read;
      if (!x.pc_write)
        x.pc_write = e.pc_write;
    }
  }
  FILE* f = fopen(path, "w");
  size_t lines_total = 0, cross_thread = 0, cross_thread_one_drone = 0, cross_drone_w = 0;
  for (size_t h = 0; h < cap; ++h) {
    Merged& x = m[h];
    if (!x.line)
      continue;
    ++lines_total;
    const uint64_t all = x.rmask | x.wmask;
    const bool several = __builtin_popcountll(all) > 1;
    // Without multi, the line belongs to one drone whose steps ran on different threads.
    if (x.wmask && several) {
      ++cross_thread;
      if (!x.multi)
        ++cross_thread_one_drone;
    }
    if (x.wmask && x.multi)
      ++cross_drone_w;
    // LT_ALL in the environment lists every written line as well, and LT_READS, which works only
    // along with it, the lines only read.
    if ((x.wmask && several) || (x.wmask && x.multi) ||
        (getenv("LT_ALL") && (x.writes || getenv("LT_READS"))))
      fprintf(f,
              "%llx threads_r=%d threads_w=%d drone=%d multi=%d task_write=%d reads=%llu "
              "writes=%llu pcr=%llx pcw=%llx\n",
              (unsigned long long)((x.line - 1) << 6), __builtin_popcountll(x.rmask),
              __builtin_popcountll(x.wmask), x.drone, x.multi, x.task_write,
              (unsigned long long)x.reads, (unsigned long long)x.writes,
              (unsigned long long)x.pc_read, (unsigned long long)x.pc_write);
  }
  fclose(f);
  printf(
      "lines %zu; written and touched by several threads %zu (of them one drone's only %zu); "
      "written and touched by several drones or outside tasks %zu\n",
      lines_total, cross_thread, cross_thread_one_drone, cross_drone_w);
  // Last, since the merge above reads the entries. The threads keep their numbers, tables and
  // epochs, so another recording can follow.
  for (int i = 0; i < n; ++i) {
    memset(g_tables[i].e, 0, kCap * sizeof(Entry));
    g_tables[i].used = 0;
    g_tables[i].full = false;
    g_tables[i].touches_stack = g_tables[i].touches_other = g_tables[i].tasks = 0;
  }
  free(m);
}
}
