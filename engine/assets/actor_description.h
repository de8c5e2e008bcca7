#pragma once

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/core/transform.h"

namespace engine {

class AActor;
class UActorComponent;
class UObject;

// Resolves an object named in a description: "/…" paths load assets; other text may name an
// actor of the level being loaded. nullptr when nothing matches.
using FObjectResolver = std::function<UObject*(const std::string&)>;

// The description of an actor (in a level or a blueprint asset):
//   "class", "name", "tags": [..], "location": [x, y, z], "rotation": [pitch, yaw, roll],
//   "scale": [x, y, z], "hidden": bool, "components": [..], "properties": {name: value}
// and of a component:
//   "name", "class" (to add one), "attach_to" (a component name; default the root),
//   "root": bool, "location", "rotation", "scale", "mesh": path, "materials": [paths],
//   "stencil": int, "custom_depth": bool, "collision": profile name,
//   "collision_enabled": "NoCollision" | "QueryOnly" | "PhysicsOnly" | "QueryAndPhysics",
//   "object_type": channel, "responses": {channel: "Ignore" | "Overlap" | "Block"},
//   "simulate_physics": bool, "tags": [..], "properties": {..}
// Channels are "WorldStatic", "WorldDynamic", "Pawn", "Visibility", "Camera", "PhysicsBody",
// "Vehicle", "Destructible" or "GameTraceChannel1" … "GameTraceChannel18".
// Errors throw std::invalid_argument naming the actor, the key and the bad value.

// The transform of "location", "rotation" and "scale" (identity parts when absent).
FTransform ReadDescriptionTransform(const nlohmann::ordered_json& desc, const std::string& what);
// Tags, hidden flag and components (not the properties, which may name other actors).
void ApplyActorDescription(AActor& actor, const nlohmann::ordered_json& desc,
                           const FObjectResolver& resolve);
void ApplyComponentDescription(UActorComponent& component, const nlohmann::ordered_json& desc,
                               const FObjectResolver& resolve);
// Sets reflected properties from JSON values (strings become objects for object properties).
void ApplyProperties(UObject& object, const nlohmann::ordered_json& properties,
                     const FObjectResolver& resolve);
// An asset-only resolver (paths through the running engine's loader).
FObjectResolver AssetResolver();

}  // namespace engine
