/*
 * Decides whether a filter picks an actor. The criteria are asked in turn and the first that holds
 * settles it, so they widen the choice and do not narrow one another; a set instance overrides
 * them all. Mesh-name patterns are tried on the actor's own name and on the names of its static
 * and skeletal mesh assets, through one wildcard matcher.
 */
#include "Source/Camera/object_filter.h"

#include <cctype>

#include "engine/assets/data_assets.h"
#include "engine/assets/static_mesh.h"
#include "engine/core/strings.h"
#include "engine/framework/actor.h"
#include "engine/framework/skinned_mesh_component.h"
#include "engine/framework/static_mesh_component.h"

namespace qalt {

namespace {

// tolower is defined for unsigned char values, and a plain char above 127 may be negative, hence
// the casts.
bool sameLetter(char a, char b) {
  return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
}

bool componentMatches(const FObjectFilter& filter, const engine::UActorComponent& component) {
  const bool patterns = !filter.wildcard_mesh_names_.empty();
  if (filter.static_mesh_ != nullptr || patterns) {
    if (const auto* mesh = engine::Cast<engine::UStaticMeshComponent>(&component)) {
      const engine::UStaticMesh* asset = mesh->GetStaticMesh();
      // Without the null check an unset filter mesh would equal the missing mesh of an empty
      // component.
      if (filter.static_mesh_ != nullptr && asset == filter.static_mesh_)
        return true;
      if (patterns && asset != nullptr && matchesWildcardMeshName(filter, asset->GetName()))
        return true;
    }
  }
  if (filter.skeletal_mesh_ != nullptr || patterns) {
    if (const auto* skinned = engine::Cast<engine::USkeletalMeshComponent>(&component)) {
      const auto* asset = skinned->SkeletalMesh;
      if (filter.skeletal_mesh_ != nullptr && asset == filter.skeletal_mesh_)
        return true;
      if (patterns && asset != nullptr && matchesWildcardMeshName(filter, asset->GetName()))
        return true;
    }
  }
  if (filter.component_class_ != nullptr && component.IsA(filter.component_class_))
    return true;
  return !filter.component_tag_.empty() && component.ComponentHasTag(filter.component_tag_);
}

}  // namespace

// Scans without recursion: on a mismatch the latest star takes one more character and matching
// resumes behind it. For "car_12" against "c*2" the star swallows "ar_1" before the 2 fits.
bool matchesWildcard(const std::string& text, const std::string& pattern) {
  size_t t = 0, p = 0;
  size_t star = std::string::npos, resume = 0;
  while (t < text.size()) {
    // A star in the pattern is kept out of the letter comparison, so it stays a wildcard even
    // where the text itself holds a star.
    if (p < pattern.size() &&
        (pattern[p] == '?' || (pattern[p] != '*' && sameLetter(pattern[p], text[t])))) {
      ++t;
      ++p;
    } else if (p < pattern.size() && pattern[p] == '*') {
      // The star begins by matching nothing; resume remembers where its run would grow from.
      star = p++;
      resume = t;
    } else if (star != std::string::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The text is used up, and trailing stars may stand for nothing, but any other pattern character
  // left over is a mismatch. An empty pattern therefore fits empty text alone.
  return p == pattern.size();
}

bool matchesWildcardMeshName(const FObjectFilter& filter, const std::string& name) {
  for (const std::string& pattern : filter.wildcard_mesh_names_) {
    if (matchesWildcard(name, pattern))
      return true;
  }
  return false;
}

bool matchesActor(const FObjectFilter& filter, const engine::AActor& actor) {
  if (filter.actor_instance_ != nullptr)
    return &actor == filter.actor_instance_;
  // The actor's own name is tried first, so a pattern can pick an actor that has no mesh.
  if (!filter.wildcard_mesh_names_.empty() && matchesWildcardMeshName(filter, actor.GetName()))
    return true;
  for (const engine::UActorComponent* component : actor.GetComponents()) {
    if (component != nullptr && componentMatches(filter, *component))
      return true;
  }
  if (filter.actor_class_ != nullptr && actor.IsA(filter.actor_class_))
    return true;
  return !filter.actor_tag_.empty() && actor.ActorHasTag(filter.actor_tag_);
}

// Compares the patterns as text, not by what they match: "car*" and "CAR*" count as one, "car*"
// and "car**" as two.
void addMeshNameFilter(FObjectFilter& filter, const std::string& pattern) {
  for (const std::string& held : filter.wildcard_mesh_names_) {
    if (engine::EqualsIgnoreCase(held, pattern))
      return;
  }
  filter.wildcard_mesh_names_.push_back(pattern);
}

}  // namespace qalt
