#pragma once

// The PNG encoder's choice of filter for one row of 8-bit RGBA, apart so that its fast form can
// be checked against the plain one.

#include <cstddef>
#include <cstdint>

namespace engine {
namespace png_internal {

// What a filtered row's bytes weigh: their sum of magnitudes (the distance of each from 0 as a
// signed byte) and their entropy (as EntropyBits gives it), and the entropy of the bytes that
// the filter of the least sum of magnitudes (the first of equal sums) would have made.
struct FRowWeight {
  uint64_t magnitude = 0;
  uint64_t entropy_bits = 0;
  uint64_t least_magnitude_bits = 0;
};

// Filters one row of `n` bytes against the row above (zeros for the first), choosing the row as
// it is or the filter whose bytes would take the fewest bits coded each by how often its value
// comes in them (their entropy), the first of equal ones: `out` gets its type and n bytes, and
// the chosen bytes' weight is returned. `scratch` holds 4 n bytes. Given `counts` (256 of them),
// it gets how many of the chosen bytes have each value. Sixteen bytes at a time where the
// processor allows; the same bytes as FilterRowPlain.
FRowWeight FilterRow(const uint8_t* cur, const uint8_t* prev, size_t n, uint8_t* out,
                     uint8_t* scratch, uint32_t* counts = nullptr);
// The same a byte at a time.
FRowWeight FilterRowPlain(const uint8_t* cur, const uint8_t* prev, size_t n, uint8_t* out,
                          uint8_t* scratch, uint32_t* counts = nullptr);

// The sum of the magnitudes of `n` bytes, as the filters weigh them: sixteen bytes at a time
// where the processor allows, the same sum as SumOfMagnitudesPlain.
uint64_t SumOfMagnitudes(const uint8_t* bytes, size_t n);
uint64_t SumOfMagnitudesPlain(const uint8_t* bytes, size_t n);

// The bits `n` bytes take coded each by how often its value comes in them (their entropy), in
// sixteenths of a bit.
uint64_t EntropyBits(const uint8_t* bytes, size_t n);
// The same of `n` bytes that have each value as often as `counts` (256 of them) says.
uint64_t EntropyBitsOfCounts(const uint32_t* counts, uint64_t n);
// Adds to `counts` (256 of them) how many of `n` bytes have each value.
void CountValues(const uint8_t* bytes, size_t n, uint32_t* counts);

// How many of `n` bytes differ from the byte before them (the first is not counted): what a
// band's deflate costs grows with it, its search for matches ending at every change of byte,
// far more than with the bytes' magnitudes. Sixteen bytes at a time where the processor allows,
// the same count as CountChangesPlain.
uint64_t CountChanges(const uint8_t* bytes, size_t n);
uint64_t CountChangesPlain(const uint8_t* bytes, size_t n);

}  // namespace png_internal
}  // namespace engine
