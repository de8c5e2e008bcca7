#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "Source/World/binvox_writer.h"
#include "Source/global_ned_transform.h"
#include "corelib/foundation/value_types.h"

namespace engine {
class UWorld;
}

namespace qalt {

// An occupancy grid of the world's collision geometry, one bit per cell packed into 32-bit
// words, kept from one `create` to the next. Calls are serialised, so one grid serves every
// caller.
class VoxelGrid {
 public:
  // Samples a box of size_x by size_y by size_z metres about `centre` (global NED) in cells of
  // `resolution` metres: a cell is occupied when something blocking the Pawn channel overlaps
  // it (simple collision, on the world's last committed frame; spread over the cores). Cells
  // are counted along the engine's x, y and z axes as the integer part of size / resolution;
  // cell (i, j, k) is bit (cells_z * j + k) * cells_x + i. The grid is then written as a binvox
  // file (see writeBinvox) under a temporary name and renamed over `output_file`, so a failed
  // write leaves no partial file there. Any thread, as the world's overlap tests are.
  //
  // Throws std::invalid_argument for a resolution that is not positive and finite, a negative
  // size, or a grid whose cell count overflows, before sampling or touching any file. Returns
  // false, with "Could not open output file to write voxel grid!" (or the failed write or
  // rename) in the engine log, when the file cannot be written; the grid is kept all the same.
  bool create(const engine::UWorld& world, const GlobalNedTransform& ned, const Vec3f& centre,
              int size_x, int size_y, int size_z, float resolution, const std::string& output_file);

  // The last grid: its shape, bit count and whether a bit is set.
  VoxelGridShape shape() const;
  std::size_t bitCount() const;
  bool isOccupied(std::size_t index) const;

 private:
  void fill(const engine::UWorld& world, const engine::FVector& centre, float cell_size);
  bool write(const std::string& output_file) const;

  mutable std::mutex mutex_;
  VoxelGridShape shape_;
  std::vector<uint32_t> words_;
  std::size_t bit_count_ = 0;
};

}  // namespace qalt
