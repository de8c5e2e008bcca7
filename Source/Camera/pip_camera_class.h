#pragma once

namespace engine {
class UClass;
}

namespace qalt {

// The camera blueprint class the vehicle pawns spawn on their mounts, or null when the asset is
// missing or its class is not a camera actor class. Looked up on each call: a class kept across
// engines would outlive the asset store that made it.
engine::UClass* loadPipCameraClass();

}  // namespace qalt
