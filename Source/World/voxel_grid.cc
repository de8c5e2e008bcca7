/*
 * Builds a bit-packed occupancy grid by testing a box against the world's collision geometry at
 * every cell, then saves it as a binvox file. `create` checks the request, sizes the storage, has
 * `fill` set the bits on a worker pool and finally has `write` save them. It holds the grid's
 * mutex from the allocation to the end of the write, so `fill` and `write` rely on that lock and
 * do not take it themselves. The read accessors take the same mutex, and so wait while a grid is
 * being built.
 */
#include "Source/World/voxel_grid.h"

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <new>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "engine/core/engine_log.h"
#include "engine/core/quat.h"
#include "engine/core/worker_pool.h"
#include "engine/framework/world.h"
#include "engine/framework/world_scene.h"

namespace qalt {

namespace {

// Cell size in engine units per metre of resolution: the grid's own constant, whatever the
// world's scale.
constexpr float kUnitsPerMeter = 100;

// Built on first use and shared by all grids in the process; C++ makes the initialisation of a
// local static thread-safe.
engine::WorkerPool& voxelWorkerPool() {
  static engine::WorkerPool pool;
  return pool;
}

[[noreturn]] void refuse(const std::string& what) {
  throw std::invalid_argument("Voxel grid: " + what);
}

// Truncates to whole cells: 10 m at 0.3 m is about 33.3, giving 33. The negated comparison in the
// check also refuses NaN, which arises when a size of 0 meets a resolution so small that its
// reciprocal is infinite.
int cellCount(int size, float cells_per_meter, const std::string& request) {
  const float cells = static_cast<float>(size) * cells_per_meter;
  // Checked before converting, as a float beyond int range has no integer value.
  if (!(cells < 2147483648.0f))
    refuse(request + " holds too many cells: the cell count overflows");
  return static_cast<int>(cells);
}

// A name beside the target, so the final rename stays on one file system.
std::string temporaryNameFor(const std::string& output_file) {
  // The process id separates processes and the counter separates calls within one, including calls
  // on different grids, which share no mutex. The first call in process 4321 for "map.binvox"
  // gives "map.binvox.tmp.4321.0".
  static std::atomic<unsigned> counter{0};
  return output_file + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter++);
}

}  // namespace

// All checks run on local values before the lock is taken, so a refused request leaves the
// previous grid as it was and does not wait for a build in progress.
bool VoxelGrid::create(const engine::UWorld& world, const GlobalNedTransform& ned,
                       const Vec3f& centre, int size_x, int size_y, int size_z, float resolution,
                       const std::string& output_file) {
  std::ostringstream request;
  request << size_x << " x " << size_y << " x " << size_z << " m at " << resolution << " m";
  // Must come before the division below; `isfinite` is needed as well because NaN would pass
  // `resolution <= 0` as false.
  if (!std::isfinite(resolution) || resolution <= 0)
    refuse("the resolution must be a positive finite number of metres: " + request.str());
  if (size_x < 0 || size_y < 0 || size_z < 0)
    refuse("sizes must not be negative: " + request.str());

  const float cells_per_meter = 1 / resolution;
  VoxelGridShape shape;
  shape.cells_x = cellCount(size_x, cells_per_meter, request.str());
  shape.cells_y = cellCount(size_y, cells_per_meter, request.str());
  shape.cells_z = cellCount(size_z, cells_per_meter, request.str());
  shape.size_x = size_x;
  shape.size_y = size_y;
  shape.size_z = size_z;
  uint64_t cells = 0;
  // Each count fits an int, but the product of three can pass 64 bits. The margin of 31 keeps the
  // rounding up in `(cells + 31) / 32` from wrapping.
  if (__builtin_mul_overflow(static_cast<uint64_t>(shape.cells_x),
                             static_cast<uint64_t>(shape.cells_y), &cells) ||
      __builtin_mul_overflow(cells, static_cast<uint64_t>(shape.cells_z), &cells) ||
      cells > std::numeric_limits<std::size_t>::max() - 31)
    refuse(request.str() + " holds too many cells: the cell count overflows");

  std::lock_guard<std::mutex> lock(mutex_);
  try {
    // The new vector is complete before it replaces the old one, so a failed allocation leaves the
    // old words in place, still matching `shape_` and `bit_count_`, which are set only afterwards.
    // Rounding up gives 70 cells 3 words. A size of zero gives no words, and `fill` then has
    // nothing to do.
    words_ = std::vector<uint32_t>((cells + 31) / 32);
  } catch (const std::bad_alloc&) {
    throw std::runtime_error("Voxel grid: " + request.str() + " needs " + std::to_string(cells) +
                             " cells, more than memory holds");
  }
  shape_ = shape;
  bit_count_ = static_cast<std::size_t>(cells);
  // Metres become engine units here: a resolution of 0.5 gives cells 50 units wide.
  fill(world, ned.fromGlobalNed(centre), resolution * kUnitsPerMeter);
  return write(output_file);
}

void VoxelGrid::fill(const engine::UWorld& world, const engine::FVector& centre, float cell_size) {
  // The box is given by its half extents, so neighbouring sample boxes meet face to face without
  // gaps.
  const float half = cell_size * 0.5f;
  const engine::FCollisionShape box = engine::FCollisionShape::MakeBox({half, half, half});
  const engine::FCollisionQueryParams params;
  const uint64_t nx = static_cast<uint64_t>(shape_.cells_x);
  const uint64_t nz = static_cast<uint64_t>(shape_.cells_z);
  // Cells are offset from the centre by whole cells, half the count (rounded down) each way.
  const int64_t half_x = shape_.cells_x / 2, half_y = shape_.cells_y / 2,
                half_z = shape_.cells_z / 2;
  const uint64_t bit_count = bit_count_;
  // Each chunk owns whole words, so no two threads write one word.
  voxelWorkerPool().ParallelFor(words_.size(), 64, [&](std::size_t begin, std::size_t end) {
    // The lambda holds references to locals of `fill`, so the loop has to finish before `fill`
    // returns. The workers must not take `mutex_`, which the thread in `create` already holds.
    for (std::size_t w = begin; w < end; ++w) {
      uint32_t word = 0;
      const uint64_t first = static_cast<uint64_t>(w) * 32;
      // The last word may be partly used: with 70 cells it covers bits 64 to 69, and its other
      // bits stay zero.
      const uint64_t last = std::min<uint64_t>(first + 32, bit_count);
      for (uint64_t b = first; b < last; ++b) {
        // Undoes the bit order, x fastest, then z, then y. With nx = 4 and nz = 3, bit 17 gives i
        // = 1 and rest = 4, so k = 1 and j = 1; going back, (3 * 1 + 1) * 4 + 1 = 17. `nx` and
        // `nz` cannot be zero here, as a zero count leaves no words to loop over.
        const int64_t i = static_cast<int64_t>(b % nx);
        const uint64_t rest = b / nx;
        const int64_t k = static_cast<int64_t>(rest % nz);
        const int64_t j = static_cast<int64_t>(rest / nz);
        // This is the middle of the cell. Five cells lie at offsets -2 to 2, but four lie at -2 to
        // 1, so an even count reaches one cell further on the negative side.
        const engine::FVector at(static_cast<float>(i - half_x) * cell_size + centre.X,
                                 static_cast<float>(j - half_y) * cell_size + centre.Y,
                                 static_cast<float>(k - half_z) * cell_size + centre.Z);
        if (world.OverlapBlockingTestByChannel(at, engine::FQuat::Identity(), engine::ECC_Pawn, box,
                                               params))
          word |= 1u << (b % 32);
      }
      // Stored once when all its bits are known, replacing the whole word.
      words_[w] = word;
    }
  });
}

// Expects the caller to hold `mutex_`, since it reads the shape, the words and the bit count
// together.
bool VoxelGrid::write(const std::string& output_file) const {
  const std::string temporary = temporaryNameFor(output_file);
  std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
  if (!out) {
    engine::EngineLog(engine::LogTemp, engine::ELogVerbosity::Error,
                      "Could not open output file to write voxel grid!");
    return false;
  }
  writeBinvox(out, shape_, words_, bit_count_);
  // Closing flushes the buffer, so an error such as a full disk may show only now; the stream is
  // therefore tested after the close.
  out.close();
  std::error_code ignored;
  if (!out) {
    // The error code overload does not throw on a file system error, so a failed clean-up cannot
    // replace the write failure being reported.
    std::filesystem::remove(temporary, ignored);
    engine::EngineLog(engine::LogTemp, engine::ELogVerbosity::Error,
                      "Could not write the voxel grid to " + output_file);
    return false;
  }
  std::error_code ec;
  // The file appears under its final name only once it is complete and closed.
  std::filesystem::rename(temporary, output_file, ec);
  if (ec) {
    std::filesystem::remove(temporary, ignored);
    engine::EngineLog(engine::LogTemp, engine::ELogVerbosity::Error,
                      "Could not write the voxel grid to " + output_file + ": " + ec.message());
    return false;
  }
  return true;
}

// Each accessor locks by itself, so another thread's `create` may replace the grid between a call
// to this and a call to `bitCount` or `isOccupied`.
VoxelGridShape VoxelGrid::shape() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return shape_;
}

std::size_t VoxelGrid::bitCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bit_count_;
}

bool VoxelGrid::isOccupied(std::size_t index) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // The range test comes first and keeps the word lookup within bounds; an index past the end, or
  // any index before the first grid, reads as not occupied. Index 37 is bit 5 of word 1.
  return index < bit_count_ && ((words_[index / 32] >> (index % 32)) & 1u);
}

}  // namespace qalt
