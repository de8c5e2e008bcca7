#pragma once

#include <string>

#include "Source/Camera/detection_types.h"

namespace engine {
class AActor;
}

namespace qalt {

// `*` any run, `?` one character, letter case ignored (ASCII), the whole text.
bool matchesWildcard(const std::string& text, const std::string& pattern);

// Whether any of the filter's mesh-name patterns matches the name; false without patterns.
bool matchesWildcardMeshName(const FObjectFilter& filter, const std::string& name);

// Whether the filter picks the actor: its instance alone when set; else its name or any of its
// meshes under the patterns, a mesh asset, a component class or tag, the actor's class or tag.
// An empty filter picks nothing.
bool matchesActor(const FObjectFilter& filter, const engine::AActor& actor);

// Adds a mesh-name pattern unless an equal one (letter case ignored) is there.
void addMeshNameFilter(FObjectFilter& filter, const std::string& pattern);

}  // namespace qalt
