#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/render/png_filter_internal.h"

namespace engine {
namespace {

using png_internal::CountChanges;
using png_internal::CountChangesPlain;
using png_internal::EntropyBits;
using png_internal::FilterRow;
using png_internal::FilterRowPlain;
using png_internal::SumOfMagnitudes;
using png_internal::SumOfMagnitudesPlain;

struct Rows {
  std::vector<uint8_t> cur, prev;
};

// Rows of `n` bytes of a kind: what each filter wins on, the values where a magnitude or the
// predictor's comparisons turn, and noise.
Rows RowsOf(const std::string& kind, size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  Rows rows{std::vector<uint8_t>(n), std::vector<uint8_t>(n)};
  for (size_t i = 0; i < n; ++i) {
    if (kind == "noise") {
      rows.cur[i] = static_cast<uint8_t>(random());
      rows.prev[i] = static_cast<uint8_t>(random());
    } else if (kind == "gradient") {
      rows.cur[i] = static_cast<uint8_t>(i / 4 * 3 + i % 4);
      rows.prev[i] = static_cast<uint8_t>(i / 4 * 3 + i % 4 + 2);
    } else if (kind == "edges") {
      const uint8_t values[] = {0, 1, 127, 128, 129, 254, 255};
      rows.cur[i] = values[random() % 7];
      rows.prev[i] = values[random() % 7];
    } else if (kind == "flat") {
      rows.cur[i] = 200;
      rows.prev[i] = 200;
    } else if (kind == "patches") {  // flat stretches of odd lengths between textured ones
      const bool flat = (i / 44) % 3 != 1;
      rows.prev[i] = static_cast<uint8_t>(flat ? 90 : random());
      rows.cur[i] = static_cast<uint8_t>(flat ? 90 : rows.prev[i] + random() % 5);
    } else if (kind == "average") {  // each byte the mean of its left and upper neighbours
      rows.prev[i] = static_cast<uint8_t>(random());
      rows.cur[i] = i < 4 ? static_cast<uint8_t>(random())
                          : static_cast<uint8_t>((rows.cur[i - 4] + rows.prev[i]) >> 1);
    } else {  // a textured block over a smooth row above
      rows.cur[i] = static_cast<uint8_t>((i * 7) % 64 + 150 + random() % 3);
      rows.prev[i] = static_cast<uint8_t>((i * 7) % 64 + 148);
    }
  }
  return rows;
}

// Sixteen bytes at a time gives the bytes, type and weight one byte at a time gives, for rows of
// every kind at lengths around the vector's width and at a frame's, the first row (zeros above)
// among them.
TEST(PngRowFilter, TheFastFormFiltersAsThePlainOne) {
  for (const std::string kind : {"noise", "gradient", "edges", "flat", "texture", "patches"}) {
    for (size_t n : {size_t{1}, size_t{4}, size_t{8}, size_t{16}, size_t{19}, size_t{20},
                     size_t{36}, size_t{68}, size_t{1024}, size_t{7680}}) {
      for (bool first : {false, true}) {
        SCOPED_TRACE(kind + ", " + std::to_string(n) + " bytes" + (first ? ", first row" : ""));
        Rows rows = RowsOf(kind, n, static_cast<uint32_t>(n));
        if (first)
          rows.prev.assign(n, 0);
        std::vector<uint8_t> fast(n + 1), plain(n + 1), scratch(4 * n);
        const png_internal::FRowWeight fast_weight =
            FilterRow(rows.cur.data(), rows.prev.data(), n, fast.data(), scratch.data());
        const png_internal::FRowWeight plain_weight =
            FilterRowPlain(rows.cur.data(), rows.prev.data(), n, plain.data(), scratch.data());
        EXPECT_EQ(fast_weight.magnitude, plain_weight.magnitude);
        EXPECT_EQ(fast_weight.entropy_bits, plain_weight.entropy_bits);
        EXPECT_EQ(static_cast<int>(fast[0]), static_cast<int>(plain[0])) << "filter type";
        EXPECT_TRUE(fast == plain);
      }
    }
  }
}

// Each filter wins where its bytes take the fewest bits by their values' counts, so a choice
// that always fell on one would show, and so would one by the least sum of magnitudes: a ramp
// along a row over a row above that differs from it by -1, 0 or 1 is Sub's (all fives) though
// Up's bytes sum less.
TEST(PngRowFilter, ChoosesTheFilterOfTheLeastEntropy) {
  std::mt19937 random(4);
  std::vector<uint8_t> ramp(64), jittered(64), noise_above(64);
  for (size_t i = 0; i < ramp.size(); ++i) {
    ramp[i] = static_cast<uint8_t>(i / 4 * 5 + i % 4 * 40);
    jittered[i] = static_cast<uint8_t>(ramp[i] + static_cast<int>(random() % 3) - 1);
    noise_above[i] = static_cast<uint8_t>(random());
  }
  struct Case {
    const char* what;
    std::vector<uint8_t> cur, prev;
    int type;
  };
  const std::vector<Case> cases = {
      {"zeros: none", std::vector<uint8_t>(32, 0), std::vector<uint8_t>(32, 9), 0},
      {"one value throughout: none", std::vector<uint8_t>(32, 3), std::vector<uint8_t>(32, 200), 0},
      {"a ramp along the row under noise: sub", ramp, noise_above, 1},
      {"the row above again: up", RowsOf("noise", 32, 3).cur, RowsOf("noise", 32, 3).cur, 2},
      {"a ramp over a jittered copy: sub, not up", ramp, jittered, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t n = c.cur.size();
    std::vector<uint8_t> out(n + 1), scratch(4 * n);
    const png_internal::FRowWeight weight =
        FilterRow(c.cur.data(), c.prev.data(), n, out.data(), scratch.data());
    EXPECT_EQ(static_cast<int>(out[0]), c.type);
    EXPECT_EQ(weight.magnitude, SumOfMagnitudesPlain(out.data() + 1, n)) << "the chosen bytes' sum";
    EXPECT_EQ(weight.entropy_bits, EntropyBits(out.data() + 1, n)) << "the chosen bytes' entropy";
    if (c.cur == ramp && c.prev == jittered) {
      EXPECT_LT(SumOfMagnitudesPlain(scratch.data() + n, n),
                SumOfMagnitudesPlain(scratch.data(), n))
          << "Up's bytes sum less than Sub's";
    }
  }
}

// A row's choice is the candidate of the least entropy, each candidate's bytes counted whole,
// and its weight gives the chosen bytes' entropy and those of the least sum of magnitudes, and
// its counts the chosen bytes' values: for
// rows of every kind, opaque (whose alphas the counts take as known) or not, fast and plain.
TEST(PngRowFilter, TheChoiceAndItsBitsAreThoseOfTheCandidatesBytes) {
  constexpr size_t n = 1024;
  for (const std::string kind :
       {"noise", "gradient", "edges", "flat", "texture", "average", "patches"}) {
    for (bool opaque : {false, true}) {
      for (bool fast : {false, true}) {
        SCOPED_TRACE(kind + (opaque ? ", opaque" : "") + (fast ? ", fast" : ", plain"));
        Rows rows = RowsOf(kind, n, 21);
        if (opaque) {
          for (size_t i = 3; i < n; i += 4) rows.cur[i] = rows.prev[i] = 255;
        }
        std::vector<uint8_t> out(n + 1), scratch(4 * n);
        std::vector<uint32_t> counts(256, 7), expected_counts(256, 0);
        const png_internal::FRowWeight weight = (fast ? FilterRow : FilterRowPlain)(
            rows.cur.data(), rows.prev.data(), n, out.data(), scratch.data(), counts.data());
        png_internal::CountValues(out.data() + 1, n, expected_counts.data());
        EXPECT_TRUE(counts == expected_counts) << "the chosen bytes' counts";
        const uint8_t* candidates[5] = {rows.cur.data(), &scratch[0], &scratch[n], &scratch[2 * n],
                                        &scratch[3 * n]};
        int least_bits = 0, least_magnitude = 0;
        // The first of the least entropy, and of the least sum of magnitudes.
        for (int f = 1; f < 5; ++f) {
          if (EntropyBits(candidates[f], n) < EntropyBits(candidates[least_bits], n))
            least_bits = f;
        }
        for (int f = 1; f < 5; ++f) {
          if (SumOfMagnitudesPlain(candidates[f], n) <
              SumOfMagnitudesPlain(candidates[least_magnitude], n))
            least_magnitude = f;
        }
        EXPECT_EQ(static_cast<int>(out[0]), least_bits);
        if (kind == "average") {
          EXPECT_EQ(static_cast<int>(out[0]), 3) << "the row of means is Average's";
        }
        EXPECT_EQ(weight.entropy_bits, EntropyBits(out.data() + 1, n));
        EXPECT_EQ(weight.least_magnitude_bits, EntropyBits(candidates[least_magnitude], n));
      }
    }
  }
}

// A run of bytes' bits by their values' counts: none for one value, a bit a byte for two values
// in equal numbers, eight for every value alike, also where a count is past the table's.
TEST(PngBandWeight, EntropyBitsCountTheValues) {
  std::vector<uint8_t> two(64), all(256 * 3), wide(20000);
  for (size_t i = 0; i < two.size(); ++i) two[i] = i % 2 == 0 ? 7 : 200;
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint8_t>(i * 7);
  for (size_t i = 0; i < wide.size(); ++i) wide[i] = i < wide.size() / 2 ? 0 : 1;
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    double bits;
  };
  const Case cases[] = {
      {"none", {}, 0},
      {"one byte", {9}, 0},
      {"one value", std::vector<uint8_t>(5000, 0), 0},
      {"two values", two, 64},
      {"every value", all, 8.0 * 768},
      {"two values, counts past the table", wide, 20000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each count's bits are rounded to a sixteenth.
    EXPECT_NEAR(static_cast<double>(EntropyBits(c.bytes.data(), c.bytes.size())) / 16, c.bits,
                0.5 + c.bits / 1000);
  }
}

// A band's weight sixteen bytes at a time is the sum a byte at a time gives, for bytes of every
// kind at lengths about the vector's width and its four-fold loop, from unaligned starts too;
// the bytes where the magnitude turns weigh their distance from 0 as signed bytes.
TEST(PngBandWeight, TheFastSumIsThePlainOne) {
  const std::vector<uint8_t> turns = {0, 1, 127, 128, 129, 255};
  EXPECT_EQ(SumOfMagnitudesPlain(turns.data(), turns.size()), 0U + 1 + 127 + 128 + 127 + 1);
  EXPECT_EQ(SumOfMagnitudes(turns.data(), turns.size()), 384U);
  for (const std::string kind : {"noise", "gradient", "edges", "flat", "texture"}) {
    const std::vector<uint8_t> bytes = RowsOf(kind, 300, 5).cur;
    for (size_t start : {size_t{0}, size_t{1}, size_t{7}}) {
      for (size_t n : {size_t{0}, size_t{15}, size_t{16}, size_t{17}, size_t{63}, size_t{64},
                       size_t{65}, size_t{129}, size_t{293}}) {
        SCOPED_TRACE(kind + ", " + std::to_string(n) + " bytes from " + std::to_string(start));
        EXPECT_EQ(SumOfMagnitudes(&bytes[start], n), SumOfMagnitudesPlain(&bytes[start], n));
      }
    }
  }
}

// A band's changes of byte counted sixteen at a time are those a byte at a time counts, at
// lengths about the vector's width and a band's, and from unaligned starts; a run counts only
// where it ends.
TEST(PngBandWeight, TheFastChangeCountIsThePlainOne) {
  const std::vector<uint8_t> runs = {7, 7, 7, 0, 0, 255, 7, 7};
  EXPECT_EQ(CountChangesPlain(runs.data(), runs.size()), 3U);
  std::vector<uint8_t> long_runs(100, 9);
  long_runs[16] = long_runs[17] = long_runs[33] = 1;
  EXPECT_EQ(CountChanges(long_runs.data(), long_runs.size()), 4U);
  EXPECT_EQ(CountChanges(long_runs.data(), 1), 0U);
  // Past the 255 vectors a lane counts before it is summed: runs of over 4 kB.
  std::vector<uint8_t> frame_runs(20000, 3);
  for (size_t i = 4100; i < frame_runs.size(); i += 4100) frame_runs[i] = 200;
  EXPECT_EQ(CountChanges(frame_runs.data(), frame_runs.size()), 8U);
  for (const std::string kind : {"noise", "gradient", "edges", "flat", "texture"}) {
    const std::vector<uint8_t> bytes = RowsOf(kind, 300, 9).cur;
    for (size_t start : {size_t{0}, size_t{1}, size_t{7}}) {
      for (size_t n : {size_t{0}, size_t{1}, size_t{16}, size_t{17}, size_t{18}, size_t{33},
                       size_t{64}, size_t{129}, size_t{293}}) {
        SCOPED_TRACE(kind + ", " + std::to_string(n) + " bytes from " + std::to_string(start));
        EXPECT_EQ(CountChanges(&bytes[start], n), CountChangesPlain(&bytes[start], n));
      }
    }
  }
}

}  // namespace
}  // namespace engine
