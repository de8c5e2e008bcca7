/*
 * Provides a test fixture that runs an engine over a small level made for lookup and segmentation
 * tests. The assets and the level are JSON texts that the set-up writes to a temporary content
 * folder before the engine starts, after which the world is fetched from it. Tests derive from the
 * fixture and fetch actors by name and type through its helper.
 */
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "Source/vonrel_registration.h"
#include "engine/framework/world.h"
#include "engine/runtime/engine.h"
#include "engine/tests/test_content.h"

namespace qalt::testing {

// A running engine over a small level of named, tagged meshes: a skinned mesh, a landscape
// with two tiles, and the names the lookup and segmentation rules are about.
inline const char* kLookupAssets = R"({
  "/Game/Meshes/Cube": {"class": "StaticMesh", "primitive": "box", "size": [100, 100, 100]},
  "/Game/Props/Cube": {"class": "StaticMesh", "primitive": "box", "size": [50, 50, 50]},
  "/Game/Meshes/SM_Chair": {"class": "StaticMesh", "primitive": "box", "size": [40, 40, 90]},
  "/Game/Meshes/SK_Walker": {"class": "SkeletalMesh"},
  "/Game/Blueprints/BP_Box": {"class": "Blueprint", "parent": "StaticMeshActor"}
})";

// "Cube" is at once a tag of Table, the name of another actor, the start of the name Cube1 and the
// name of a mesh, so a lookup has to tell these apart. Chair has two mesh components, and Painted
// and Default_Floor bring their own stencil values, 42 and 3.
inline const char* kLookupLevel = R"({"actors": [
  {"class": "StaticMeshActor", "name": "Table", "tags": ["Cube", "furniture"],
   "components": [{"name": "StaticMeshComponent0", "mesh": "/Game/Meshes/Cube"}]},
  {"class": "StaticMeshActor", "name": "Cube", "location": [500, 0, 50],
   "components": [{"name": "StaticMeshComponent0", "mesh": "/Game/Meshes/Cube"}]},
  {"class": "StaticMeshActor", "name": "Cube1",
   "components": [{"name": "StaticMeshComponent0", "mesh": "/Game/Meshes/Cube"}]},
  {"class": "StaticMeshActor", "name": "Chair",
   "components": [{"name": "StaticMeshComponent0", "mesh": "/Game/Meshes/SM_Chair"},
                  {"name": "Cushion", "class": "StaticMeshComponent",
                   "mesh": "/Game/Meshes/Cube"}]},
  {"class": "StaticMeshActor", "name": "Painted", "tags": ["furniture"],
   "components": [{"name": "StaticMeshComponent0", "mesh": "/Game/Meshes/Cube", "stencil": 42}]},
  {"class": "StaticMeshActor", "name": "Default_Floor",
   "components": [{"name": "StaticMeshComponent0", "mesh": "/Game/Meshes/Cube", "stencil": 3}]},
  {"class": "Actor", "name": "Walker",
   "components": [{"name": "Body", "class": "SkeletalMeshComponent", "root": true,
                   "properties": {"SkeletalMesh": "/Game/Meshes/SK_Walker"}}]},
  {"class": "LandscapeProxy", "name": "Hills",
   "components": [{"name": "Tile0", "class": "LandscapeComponent", "root": true},
                  {"name": "Tile1", "class": "LandscapeComponent"}]}
]})";

class SimTestWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    registerVonrelTypes();
    content_.Write("assets.json", kLookupAssets);
    // The engine starts in this map, so the lookup level goes under the name Empty.json; the level
    // that really is empty is Second.json.
    content_.Write("Maps/Empty.json", kLookupLevel);
    content_.Write("Maps/Second.json", engine::testing::kEmptyLevel);
    engine_ = std::make_unique<engine::UEngine>(engine::testing::TestEngineConfig(content_.Root()));
    ASSERT_TRUE(engine_->Start());
    world_ = engine_->GetWorld();
  }

  template <class T = engine::AActor>
  T* actor(const std::string& name) const {
    // An unknown name or an actor of another type gives null and a recorded failure. EXPECT is
    // used because ASSERT cannot return from a function with a result, so the calling test goes on
    // with the null pointer.
    T* found = engine::Cast<T>(world_->FindActorByName(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
  }

  engine::testing::TempContent content_;
  std::unique_ptr<engine::UEngine> engine_;
  engine::UWorld* world_ = nullptr;
};

}  // namespace qalt::testing
