#pragma once

namespace engine {

// How a camera or capture projects the world: perspective by a field of view, orthographic by
// a width.
namespace ECameraProjectionMode {
enum Type : int { Perspective = 0, Orthographic = 1 };
}

}  // namespace engine
