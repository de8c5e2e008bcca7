#include "engine/render/png_filter_internal.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define QALT_FILTERS_AVX2 1
#endif

namespace engine {
namespace png_internal {
namespace {

constexpr size_t kBytesPerPixel = 4;

// The filter's weight of a filtered byte: its distance from 0 as a signed byte.
inline uint32_t Magnitude(uint8_t v) {
  return v < 128 ? v : 256U - v;
}

// The filters of bytes [begin, end), begin at least one pixel in, a byte at a time.
void FilterBytes(const uint8_t* cur, const uint8_t* prev, size_t begin, size_t end,
                 uint8_t* scratch, size_t n) {
  uint8_t* sub = scratch;
  uint8_t* up = scratch + n;
  uint8_t* average = scratch + 2 * n;
  uint8_t* paeth = scratch + 3 * n;
  for (size_t i = begin; i < end; ++i) {
    const int a = cur[i - 4], b = prev[i], c = prev[i - 4];
    sub[i] = static_cast<uint8_t>(cur[i] - a);
    up[i] = static_cast<uint8_t>(cur[i] - b);
    average[i] = static_cast<uint8_t>(cur[i] - ((a + b) >> 1));
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    const int predictor = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
    paeth[i] = static_cast<uint8_t>(cur[i] - predictor);
  }
}

// The first pixel's filters: its left and upper left are zero.
void FilterFirstPixel(const uint8_t* cur, const uint8_t* prev, size_t n, uint8_t* scratch) {
  const size_t first = std::min(n, kBytesPerPixel);
  for (size_t i = 0; i < first; ++i) {
    scratch[i] = cur[i];
    scratch[n + i] = static_cast<uint8_t>(cur[i] - prev[i]);
    scratch[2 * n + i] = static_cast<uint8_t>(cur[i] - (prev[i] >> 1));
    scratch[3 * n + i] = static_cast<uint8_t>(cur[i] - prev[i]);
  }
}

// Sums of magnitudes of bytes [begin, end) of the row and of its four filters, added to `sums`.
void SumBytes(const uint8_t* cur, const uint8_t* scratch, size_t begin, size_t end, size_t n,
              uint64_t sums[5]) {
  for (size_t i = begin; i < end; ++i) {
    sums[0] += Magnitude(cur[i]);
    for (int f = 0; f < 4; ++f) sums[f + 1] += Magnitude(scratch[f * n + i]);
  }
}

// c log2 c in sixteenths of a bit, for the counts a row's bytes make of one value.
constexpr uint32_t kTabledCounts = 8192;
const uint32_t* CountBits() {
  static const std::vector<uint32_t> table = [] {
    std::vector<uint32_t> bits(kTabledCounts, 0);
    for (uint32_t c = 2; c < kTabledCounts; ++c)
      bits[c] = static_cast<uint32_t>(std::lround(16.0 * c * std::log2(static_cast<double>(c))));
    return bits;
  }();
  return table.data();
}

uint64_t BitsOfCount(uint64_t count) {
  const auto c = static_cast<double>(count);
  return static_cast<uint64_t>(std::llround(16.0 * c * std::log2(c)));
}

inline uint64_t BitsOfCount(const uint32_t* table, uint64_t count) {
  return count < kTabledCounts ? table[count] : BitsOfCount(count);
}

bool OneValue(const uint8_t* bytes, size_t n) {
  for (size_t i = 1; i < n; ++i) {
    if (bytes[i] != bytes[0])
      return false;
  }
  return true;
}

// Whether every pixel of the row and the one above is opaque (alpha 255), a byte at a time.
bool OpaquePlain(const uint8_t* cur, const uint8_t* prev, size_t n) {
  if (n % kBytesPerPixel != 0)
    return false;
  for (size_t i = kBytesPerPixel - 1; i < n; i += kBytesPerPixel) {
    if ((cur[i] & prev[i]) != 255)
      return false;
  }
  return true;
}

// Chooses among the row (none) and its four filters the one whose bytes, each coded by how often
// its value comes in them, take the fewest bits: n log2 n less the sum of c log2 c over the
// values' counts c, so the largest sum wins, the first of equal sums. Deflate's codes go by such
// counts: beside the least sum of magnitudes (libpng's choice), the shipped world's camera
// frames came out 0-12 % smaller at the same level, a 1080p facade's 3 % by some fifty rows
// taken by Sub rather than Paeth. `out` gets the type and the bytes; returns the chosen
// filter's sum of magnitudes, out of `magnitudes`, and its bytes' entropy; `values`, unless
// null, the chosen bytes' counts.
FRowWeight Choose(const uint8_t* cur, size_t n, bool opaque, uint8_t* out, const uint8_t* scratch,
                  const uint64_t magnitudes[5], uint32_t* values) {
  const uint8_t* const candidates[5] = {cur, scratch, scratch + n, scratch + 2 * n,
                                        scratch + 3 * n};
  // A candidate of zeros (a row like the one above, or one colour along it) takes no bits,
  // the least any can: the first of one value throughout is the choice, found without counting
  // (a segmentation's rows, most of them). The same choice as the counts' below.
  for (int zeros = 0; zeros < 5; ++zeros) {
    if (magnitudes[zeros] != 0)
      continue;
    int best = 0;
    while (best < zeros && !OneValue(candidates[best], n)) ++best;
    out[0] = static_cast<uint8_t>(best);
    std::memcpy(out + 1, candidates[best], n);
    if (values != nullptr) {
      std::fill_n(values, 256, 0U);
      values[candidates[best][0]] = static_cast<uint32_t>(n);
    }
    return {magnitudes[best], 0, 0};
  }
  // One table a candidate, each bumped once in five: a run of one value then waits on no
  // store of the byte before.
  uint32_t counts[5][256];
  std::memset(counts, 0, sizeof counts);
  const auto count = [&counts, &candidates](size_t i) {
    ++counts[0][candidates[0][i]];
    ++counts[1][candidates[1][i]];
    ++counts[2][candidates[2][i]];
    ++counts[3][candidates[3][i]];
    ++counts[4][candidates[4][i]];
  };
  if (opaque) {
    // Opaque over opaque: each candidate's alphas are known (the row's 255; its filters' 0 but
    // the first pixel's, Sub's 255 and Average's 128), so only the colours are counted, three
    // bytes in four.
    for (size_t i = 0; i < n; i += kBytesPerPixel) {
      count(i);
      count(i + 1);
      count(i + 2);
    }
    const auto pixels = static_cast<uint32_t>(n / kBytesPerPixel);
    counts[0][255] += pixels;
    counts[1][255] += 1;
    counts[1][0] += pixels - 1;
    counts[2][0] += pixels;
    counts[3][128] += 1;
    counts[3][0] += pixels - 1;
    counts[4][0] += pixels;
  } else {
    for (size_t i = 0; i < n; ++i) count(i);
  }
  const uint32_t* const table = CountBits();
  int best = 0;
  uint64_t sums[5];
  for (int f = 0; f < 5; ++f) {
    // Summed in a register: sums[] in memory made each add wait on the store before.
    uint64_t sum = 0;
    for (int v = 0; v < 256; ++v) sum += BitsOfCount(table, counts[f][v]);
    sums[f] = sum;
    if (sums[f] > sums[best])
      best = f;
  }
  // The least sum of magnitudes' choice, the first of equal sums, for its bits beside these.
  int least = 0;
  for (int f = 1; f < 5; ++f) {
    if (magnitudes[f] < magnitudes[least])
      least = f;
  }
  out[0] = static_cast<uint8_t>(best);
  std::memcpy(out + 1, candidates[best], n);
  if (values != nullptr)
    std::copy_n(counts[best], 256, values);
  const uint64_t all = BitsOfCount(table, n);
  auto bits = [all](uint64_t sum) {
    return all > sum ? all - sum : 0;
  };
  return {magnitudes[best], bits(sums[best]), bits(sums[least])};
}

#if defined(__SSE2__)
// |x| of signed 16-bit lanes.
inline __m128i Abs16(__m128i x) {
  return _mm_max_epi16(x, _mm_sub_epi16(_mm_setzero_si128(), x));
}

// The Paeth predictor of 8 bytes widened to 16 bits: a when it is nearest, else b, else c.
inline __m128i Paeth16(__m128i a, __m128i b, __m128i c) {
  const __m128i pa = Abs16(_mm_sub_epi16(b, c));
  const __m128i pb = Abs16(_mm_sub_epi16(a, c));
  const __m128i pc = Abs16(_mm_add_epi16(_mm_sub_epi16(a, c), _mm_sub_epi16(b, c)));
  const __m128i take_a = _mm_andnot_si128(
      _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc)), _mm_set1_epi16(-1));
  const __m128i take_b = _mm_andnot_si128(_mm_cmpgt_epi16(pb, pc), _mm_set1_epi16(-1));
  const __m128i b_or_c = _mm_or_si128(_mm_and_si128(take_b, b), _mm_andnot_si128(take_b, c));
  return _mm_or_si128(_mm_and_si128(take_a, a), _mm_andnot_si128(take_a, b_or_c));
}

// The sum of the magnitudes of 16 bytes, in the two 64-bit lanes.
inline __m128i Magnitudes(__m128i v) {
  const __m128i magnitude = _mm_min_epu8(v, _mm_sub_epi8(_mm_setzero_si128(), v));
  return _mm_sad_epu8(magnitude, _mm_setzero_si128());
}

uint64_t Lanes(__m128i sum) {
  alignas(16) uint64_t lanes[2];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), sum);
  return lanes[0] + lanes[1];
}

// OpaquePlain, sixteen bytes at a time.
bool Opaque(const uint8_t* cur, const uint8_t* prev, size_t n) {
  if (n % kBytesPerPixel != 0)
    return false;
  __m128i both = _mm_set1_epi8(-1);
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    both = _mm_and_si128(
        both, _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + i)),
                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + i))));
  }
  const int alphas = _mm_movemask_epi8(_mm_cmpeq_epi8(both, _mm_set1_epi8(-1))) & 0x8888;
  return alphas == 0x8888 && OpaquePlain(cur + i, prev + i, n - i);
}
#endif

#if QALT_FILTERS_AVX2
// Whether the processor filters 32 bytes at a time (the build itself assumes only SSE2).
bool FiltersThirtyTwoAtATime() {
  static const bool can = __builtin_cpu_supports("avx2");
  return can;
}

__attribute__((target("avx2"))) inline __m256i Abs16x16(__m256i x) {
  return _mm256_abs_epi16(x);
}

__attribute__((target("avx2"))) inline __m256i Load32(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// The sums of the magnitudes of 32 bytes, in the four 64-bit lanes.
__attribute__((target("avx2"))) inline __m256i Magnitudes32(__m256i v) {
  const __m256i zero = _mm256_setzero_si256();
  return _mm256_sad_epu8(_mm256_min_epu8(v, _mm256_sub_epi8(zero, v)), zero);
}

// Paeth16 of sixteen 16-bit lanes.
__attribute__((target("avx2"))) inline __m256i Paeth16x16(__m256i a, __m256i b, __m256i c) {
  const __m256i pa = Abs16x16(_mm256_sub_epi16(b, c));
  const __m256i pb = Abs16x16(_mm256_sub_epi16(a, c));
  const __m256i pc = Abs16x16(_mm256_add_epi16(_mm256_sub_epi16(a, c), _mm256_sub_epi16(b, c)));
  const __m256i not_a = _mm256_or_si256(_mm256_cmpgt_epi16(pa, pb), _mm256_cmpgt_epi16(pa, pc));
  const __m256i b_or_c = _mm256_blendv_epi8(b, c, _mm256_cmpgt_epi16(pb, pc));
  return _mm256_blendv_epi8(a, b_or_c, not_a);
}

// The loop of FilterRow 32 bytes at a time, from byte 4 on: the four filters' bytes into
// `scratch` and their sums of magnitudes (and the row's) added to `sums`. Returns where it
// stopped.
__attribute__((target("avx2"))) size_t FilterThirtyTwoAtATime(const uint8_t* cur,
                                                              const uint8_t* prev, size_t n,
                                                              uint8_t* scratch, uint64_t sums[5]) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i one = _mm256_set1_epi8(1);
  __m256i totals[5] = {zero, zero, zero, zero, zero};
  size_t i = kBytesPerPixel;
  for (; i + 32 <= n; i += 32) {
    const __m256i x = Load32(cur + i), a = Load32(cur + i - 4), b = Load32(prev + i),
                  c = Load32(prev + i - 4);
    const __m256i sub = _mm256_sub_epi8(x, a);
    const __m256i up = _mm256_sub_epi8(x, b);
    const __m256i mean =
        _mm256_sub_epi8(_mm256_avg_epu8(a, b), _mm256_and_si256(_mm256_xor_si256(a, b), one));
    const __m256i average = _mm256_sub_epi8(x, mean);
    // Widened within each 128-bit half, and packed back within it, so the bytes keep their order.
    const __m256i low = Paeth16x16(_mm256_unpacklo_epi8(a, zero), _mm256_unpacklo_epi8(b, zero),
                                   _mm256_unpacklo_epi8(c, zero));
    const __m256i high = Paeth16x16(_mm256_unpackhi_epi8(a, zero), _mm256_unpackhi_epi8(b, zero),
                                    _mm256_unpackhi_epi8(c, zero));
    const __m256i paeth = _mm256_sub_epi8(x, _mm256_packus_epi16(low, high));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(scratch + i), sub);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(scratch + n + i), up);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(scratch + 2 * n + i), average);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(scratch + 3 * n + i), paeth);
    totals[0] = _mm256_add_epi64(totals[0], Magnitudes32(x));
    totals[1] = _mm256_add_epi64(totals[1], Magnitudes32(sub));
    totals[2] = _mm256_add_epi64(totals[2], Magnitudes32(up));
    totals[3] = _mm256_add_epi64(totals[3], Magnitudes32(average));
    totals[4] = _mm256_add_epi64(totals[4], Magnitudes32(paeth));
  }
  for (int f = 0; f < 5; ++f) {
    alignas(32) uint64_t lanes[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), totals[f]);
    sums[f] += lanes[0] + lanes[1] + lanes[2] + lanes[3];
  }
  return i;
}
#endif

}  // namespace

FRowWeight FilterRowPlain(const uint8_t* cur, const uint8_t* prev, size_t n, uint8_t* out,
                          uint8_t* scratch, uint32_t* counts) {
  FilterFirstPixel(cur, prev, n, scratch);
  if (n > kBytesPerPixel)
    FilterBytes(cur, prev, kBytesPerPixel, n, scratch, n);
  uint64_t sums[5] = {0, 0, 0, 0, 0};
  SumBytes(cur, scratch, 0, n, n, sums);
  return Choose(cur, n, OpaquePlain(cur, prev, n), out, scratch, sums, counts);
}

FRowWeight FilterRow(const uint8_t* cur, const uint8_t* prev, size_t n, uint8_t* out,
                     uint8_t* scratch, uint32_t* counts) {
#if defined(__SSE2__)
  FilterFirstPixel(cur, prev, n, scratch);
  uint64_t sums[5] = {0, 0, 0, 0, 0};
  SumBytes(cur, scratch, 0, std::min(n, kBytesPerPixel), n, sums);
  const __m128i zero = _mm_setzero_si128();
  const __m128i one = _mm_set1_epi8(1);
  __m128i totals[5] = {zero, zero, zero, zero, zero};
  size_t i = kBytesPerPixel;
#if QALT_FILTERS_AVX2
  if (FiltersThirtyTwoAtATime())
    i = FilterThirtyTwoAtATime(cur, prev, n, scratch, sums);
#endif
  for (; i + 16 <= n; i += 16) {
    const auto load = [](const uint8_t* p) {
      return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    };
    const __m128i x = load(cur + i), a = load(cur + i - 4), b = load(prev + i),
                  c = load(prev + i - 4);
    const __m128i sub = _mm_sub_epi8(x, a);
    const __m128i up = _mm_sub_epi8(x, b);
    // floor((a + b) / 2): the rounded-up mean less the odd bit.
    const __m128i mean = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one));
    const __m128i average = _mm_sub_epi8(x, mean);
    const __m128i low =
        Paeth16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero), _mm_unpacklo_epi8(c, zero));
    const __m128i high =
        Paeth16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero), _mm_unpackhi_epi8(c, zero));
    const __m128i paeth = _mm_sub_epi8(x, _mm_packus_epi16(low, high));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(scratch + i), sub);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(scratch + n + i), up);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(scratch + 2 * n + i), average);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(scratch + 3 * n + i), paeth);
    totals[0] = _mm_add_epi64(totals[0], Magnitudes(x));
    totals[1] = _mm_add_epi64(totals[1], Magnitudes(sub));
    totals[2] = _mm_add_epi64(totals[2], Magnitudes(up));
    totals[3] = _mm_add_epi64(totals[3], Magnitudes(average));
    totals[4] = _mm_add_epi64(totals[4], Magnitudes(paeth));
  }
  for (int f = 0; f < 5; ++f) sums[f] += Lanes(totals[f]);
  if (i < n) {
    FilterBytes(cur, prev, i, n, scratch, n);
    SumBytes(cur, scratch, i, n, n, sums);
  }
  return Choose(cur, n, Opaque(cur, prev, n), out, scratch, sums, counts);
#else
  return FilterRowPlain(cur, prev, n, out, scratch, counts);
#endif
}

uint64_t SumOfMagnitudesPlain(const uint8_t* bytes, size_t n) {
  uint64_t sum = 0;
  for (size_t i = 0; i < n; ++i) sum += Magnitude(bytes[i]);
  return sum;
}

uint64_t SumOfMagnitudes(const uint8_t* bytes, size_t n) {
#if defined(__SSE2__)
  // Four sums side by side, so that each add waits on the one four loads back.
  __m128i totals[4] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(),
                       _mm_setzero_si128()};
  size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    for (int k = 0; k < 4; ++k) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i + 16 * k));
      totals[k] = _mm_add_epi64(totals[k], Magnitudes(v));
    }
  }
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
    totals[0] = _mm_add_epi64(totals[0], Magnitudes(v));
  }
  const __m128i total =
      _mm_add_epi64(_mm_add_epi64(totals[0], totals[1]), _mm_add_epi64(totals[2], totals[3]));
  return Lanes(total) + SumOfMagnitudesPlain(bytes + i, n - i);
#else
  return SumOfMagnitudesPlain(bytes, n);
#endif
}

void CountValues(const uint8_t* bytes, size_t n, uint32_t* counts) {
  // Four tables bumped in turn, so that a run of one value waits on no store of the byte before.
  uint32_t lanes[4][256];
  std::memset(lanes, 0, sizeof lanes);
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    ++lanes[0][bytes[i]];
    ++lanes[1][bytes[i + 1]];
    ++lanes[2][bytes[i + 2]];
    ++lanes[3][bytes[i + 3]];
  }
  for (; i < n; ++i) ++lanes[0][bytes[i]];
  for (int v = 0; v < 256; ++v) counts[v] += lanes[0][v] + lanes[1][v] + lanes[2][v] + lanes[3][v];
}

uint64_t EntropyBitsOfCounts(const uint32_t* counts, uint64_t n) {
  const uint32_t* const table = CountBits();
  uint64_t sum = 0;
  for (int v = 0; v < 256; ++v) sum += BitsOfCount(table, counts[v]);
  const uint64_t all = BitsOfCount(table, n);
  return all > sum ? all - sum : 0;
}

uint64_t EntropyBits(const uint8_t* bytes, size_t n) {
  uint32_t counts[256] = {};
  CountValues(bytes, n, counts);
  return EntropyBitsOfCounts(counts, n);
}

uint64_t CountChangesPlain(const uint8_t* bytes, size_t n) {
  uint64_t changes = 0;
  for (size_t i = 1; i < n; ++i) changes += bytes[i] != bytes[i - 1] ? 1 : 0;
  return changes;
}

uint64_t CountChanges(const uint8_t* bytes, size_t n) {
#if defined(__SSE2__)
  if (n < 17)
    return CountChangesPlain(bytes, n);
  // Each byte from the second against the one before it: an equal one adds 1 to its lane's
  // count, and the lanes are summed before any could pass 255.
  const __m128i zero = _mm_setzero_si128();
  __m128i same = zero, lanes = zero;
  size_t i = 1, in_lanes = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i at = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
    const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i - 1));
    lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(at, before));
    if (++in_lanes == 255) {
      same = _mm_add_epi64(same, _mm_sad_epu8(lanes, zero));
      lanes = zero;
      in_lanes = 0;
    }
  }
  same = _mm_add_epi64(same, _mm_sad_epu8(lanes, zero));
  return (i - 1) - Lanes(same) + CountChangesPlain(bytes + i - 1, n - (i - 1));
#else
  return CountChangesPlain(bytes, n);
#endif
}

}  // namespace png_internal
}  // namespace engine
