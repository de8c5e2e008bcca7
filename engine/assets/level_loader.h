#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace engine {

class UWorld;

// A level file is JSON:
//   {"world_settings": {"world_to_meters": 100, "time_dilation": 1, "game_mode": "<class>"},
//    "actors": [<actor descriptions, see actor_description.h>]}
// "world_settings": null makes a level without world settings; leaving it out gives the
// defaults.

// Throws std::runtime_error naming the file when it cannot be read or is not a JSON object.
nlohmann::ordered_json ReadLevelFile(const std::string& file);

// Fills a new, empty world (not yet playing) with the level's world settings and actors,
// spawned in file order, then their properties (which may name other actors of the level).
// Throws std::invalid_argument naming the level and the actor for a bad description, an unknown
// class or a name used twice.
void PopulateWorldFromLevel(UWorld& world, const std::string& map_name,
                            const nlohmann::ordered_json& level);

}  // namespace engine
