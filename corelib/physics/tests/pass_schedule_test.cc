#include "corelib/physics/pass_schedule.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

#include <gtest/gtest.h>

namespace qalt {
namespace {

constexpr uint64_t kPeriod = 1000;
constexpr uint64_t kMaxLag = 20 * kPeriod;
// The passes are counted up to here: a tenth of a period past the 100th due time.
constexpr uint64_t kUntil = 100 * kPeriod + kPeriod / 10;

struct Case {
  const char* name;
  uint64_t work;
  // Extra time some passes take, by their index (a lock held elsewhere, a late wake).
  std::map<int, uint64_t> stalls;
  // A stretch that owes no passes (a pause), from the first due time at or past `pause_at`;
  // none when `pause_for` is 0.
  uint64_t pause_at = 0;
  uint64_t pause_for = 0;
  // The passes begun by kUntil.
  size_t passes;
};

// A loop on a simulated clock: each pass begins when it is due or when the one before it
// ended, whichever is later. Returns when each began.
std::vector<uint64_t> run(const Case& c) {
  PassSchedule schedule(kPeriod, kMaxLag, 0);
  std::vector<uint64_t> began;
  uint64_t now = 0;
  bool paused = false;
  for (;;) {
    now = std::max(now, schedule.due());
    if (c.pause_for != 0 && !paused && now >= c.pause_at) {
      paused = true;
      now += c.pause_for;
      schedule.owesNothingBefore(now);
      continue;
    }
    if (now > kUntil)
      return began;
    began.push_back(now);
    const auto stall = c.stalls.find(static_cast<int>(began.size()) - 1);
    const uint64_t ended = now + c.work + (stall != c.stalls.end() ? stall->second : 0);
    schedule.passed(now, ended);
    now = ended;
  }
}

// A pass is behind from a whole period past its due time, and no longer once the passes after
// a stall have made the lag up.
TEST(PassSchedule, APassIsBehindFromAWholePeriodLateUntilTheLagIsMadeUp) {
  PassSchedule schedule(kPeriod, kMaxLag, 0);
  EXPECT_FALSE(schedule.behind(kPeriod));
  EXPECT_FALSE(schedule.behind(2 * kPeriod - 1));
  EXPECT_TRUE(schedule.behind(2 * kPeriod));
  // The first pass, due at one period, stalls until four: the next three are owed.
  schedule.passed(kPeriod, 4 * kPeriod);
  EXPECT_TRUE(schedule.behind(4 * kPeriod));
  uint64_t now = 4 * kPeriod;
  int behind_passes = 0;
  while (schedule.behind(now)) {
    ++behind_passes;
    schedule.passed(now, now + kPeriod / 10);
    now = std::max(now + kPeriod / 10, schedule.due());
  }
  // Made up half a period apart: at 4, 4.5 and 5; the pass at 5.5, due at 5, is not behind.
  EXPECT_EQ(behind_passes, 3);
  EXPECT_FALSE(schedule.behind(schedule.due()));
  // Past the longest lag the schedule starts again from the stall's end, with nothing owed.
  PassSchedule restarted(kPeriod, kMaxLag, 0);
  restarted.passed(kPeriod, kPeriod + 2 * kMaxLag);
  EXPECT_FALSE(restarted.behind(restarted.due()));
}

TEST(PassSchedule, LatePassesAreMadeUpAndNoneRunsAheadOrCloserThanHalfAPeriod) {
  // Each leaves the pass after it late by 0.8 of a period.
  std::map<int, uint64_t> every_fiftieth;
  for (int k = 5; k < 100; k += 50) every_fiftieth[k] = kPeriod * 17 / 10;
  const Case cases[] = {
      {"on time", 100, {}, 0, 0, 100},
      // The next pass begins late by less than half a period: it is due before the floor.
      {"a stall that leaves the next pass a little late",
       100,
       {{10, kPeriod * 13 / 10}},
       0,
       0,
       100},
      // Late by more: the passes after it come half a period apart until they are on time.
      {"a stall that leaves the next pass most of a period late",
       100,
       {{10, kPeriod * 17 / 10}},
       0,
       0,
       100},
      {"a stall of five periods", 100, {{10, 5 * kPeriod}}, 0, 0, 100},
      {"a stall every fiftieth pass", 100, every_fiftieth, 0, 0, 100},
      // Made up more slowly, each pass taking longer than the floor.
      {"a stall with passes of most of a period", 600, {{10, 3 * kPeriod}}, 0, 0, 100},
      // Pass 10 begins at 11,000 and ends past the longest lag: the schedule starts again at its
      // end (41,100), one period apart, so 11 passes before and 60 after.
      {"a stall past the longest lag", 100, {{10, 30 * kPeriod}}, 0, 0, 71},
      // Passes that never fit go back to back from the first: 1,000 + 1,200 k up to kUntil.
      {"passes longer than the period", 1200, {}, 0, 0, 83},
      // Ten passes, then none from 11,000 to 20,750, then one a period from there: 80 more.
      {"a pause", 100, {}, 10500, 9750, 90},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint64_t> began = run(c);
    EXPECT_EQ(began.size(), c.passes);
    for (size_t k = 0; k < began.size(); ++k) {
      ASSERT_GE(began[k], (k + 1) * kPeriod) << "pass " << k << " ran ahead of the schedule";
      if (k > 0) {
        ASSERT_GE(began[k] - began[k - 1], kPeriod / 2) << "pass " << k << " came too soon";
      }
    }
  }
}

}  // namespace
}  // namespace qalt
