/*
 * Keeps one atomic counter for the process, raised by one for each noted surface change.
 */
#include "engine/assets/surface_revision.h"

#include <atomic>

namespace engine {
namespace {
std::atomic<uint64_t> g_surface_revision{0};
}  // namespace

uint64_t SurfaceRevision() {
  return g_surface_revision.load();
}

void NoteSurfaceChange() {
  g_surface_revision.fetch_add(1);
}

}  // namespace engine
