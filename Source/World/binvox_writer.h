#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <vector>

namespace qalt {

// The cell counts of a voxel grid along the engine's x, y and z axes, and the integer sizes
// (metres) it was asked for, which the file's translate and scale lines are made from.
struct VoxelGridShape {
  int cells_x = 0, cells_y = 0, cells_z = 0;
  int size_x = 0, size_y = 0, size_z = 0;
};

// Writes the grid in the binvox layout its readers expect: the lines "#binvox 1",
// "dim <x> <z> <y>" (in that order), "translate <-size_x/2> <-size_y/2> <-size_z/2>",
// "scale <1/size_x>" and "data", each ending in a line feed, then (value, count) byte pairs with
// counts of 1 to 255 covering every bit in index order, bit b being word b / 32, bit b % 32. The
// file's readers index a cell (i, j, k) as (cells_z * j + k) * cells_x + i.
void writeBinvox(std::ostream& out, const VoxelGridShape& shape, const std::vector<uint32_t>& words,
                 std::size_t bit_count);

}  // namespace qalt
