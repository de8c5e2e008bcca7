#include "Source/World/binvox_writer.h"

namespace qalt {

namespace {

bool bitAt(const std::vector<uint32_t>& words, std::size_t index) {
  return (words[index / 32] >> (index % 32)) & 1u;
}

void writePair(std::ostream& out, bool value, unsigned count) {
  const char pair[2] = {static_cast<char>(value ? 1 : 0), static_cast<char>(count)};
  out.write(pair, 2);
}

}  // namespace

void writeBinvox(std::ostream& out, const VoxelGridShape& shape, const std::vector<uint32_t>& words,
                 std::size_t bit_count) {
  // The translate line is written as doubles and the scale as a float, in the stream's default
  // form, which is how the files have always read.
  out << "#binvox 1\n";
  out << "dim " << shape.cells_x << " " << shape.cells_z << " " << shape.cells_y << "\n";
  out << "translate " << -shape.size_x * 0.5 << " " << -shape.size_y * 0.5 << " "
      << -shape.size_z * 0.5 << "\n";
  out << "scale " << 1.0f / static_cast<float>(shape.size_x) << "\n";
  out << "data\n";

  if (bit_count == 0)
    return;
  bool value = bitAt(words, 0);
  unsigned count = 0;
  for (std::size_t b = 0; b < bit_count; ++b) {
    const bool bit = bitAt(words, b);
    if (bit == value) {
      if (++count == 255) {
        writePair(out, value, count);
        count = 0;
      }
    } else {
      // A run that just filled a pair has nothing left to write: a count of 0 is no pair.
      if (count > 0)
        writePair(out, value, count);
      value = bit;
      count = 1;
    }
  }
  if (count > 0)
    writePair(out, value, count);
}

}  // namespace qalt
