#pragma once

// The Linux event interface's device nodes, shared by the game-controller and keyboard readers.

#include <string>
#include <vector>

namespace engine {

// The paths of the "eventN" nodes in `folder`, in the order of N; empty when it cannot be read.
std::vector<std::string> EventNodesIn(const std::string& folder);

}  // namespace engine
