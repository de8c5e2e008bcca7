/*
 * Turns the JSON descriptions held by the asset registry into live objects, the first time each
 * path is asked for. LoadObject parses the path and takes the lock, LoadLocked consults the cache
 * and the record of failures, and Build picks a construction by the description's "class".
 * Building can ask for further assets through the free functions at the end, which go to the
 * running engine's loader, so loads nest. Errors inside a build are thrown as exceptions and end
 * in LoadLocked as a nullptr result, a warning and a message that LoadFailure can return.
 */
#include "engine/assets/asset_loader.h"

#include <filesystem>
#include <stdexcept>

#include "engine/assets/actor_description.h"
#include "engine/assets/asset_registry.h"
#include "engine/assets/data_assets.h"
#include "engine/assets/material.h"
#include "engine/assets/object_path.h"
#include "engine/assets/static_mesh.h"
#include "engine/assets/texture.h"
#include "engine/core/engine_log.h"
#include "engine/framework/actor.h"
#include "engine/runtime/engine.h"

namespace engine {

using json = nlohmann::ordered_json;

namespace {

// The fallback covers only an absent key. A key that is present with another type, null included,
// throws instead of being replaced by the default.
float Number(const json& desc, const char* key, float fallback, const std::string& what) {
  if (!desc.contains(key))
    return fallback;
  if (!desc[key].is_number()) {
    throw std::invalid_argument(what + ": \"" + key + "\" must be a number, not " +
                                desc[key].dump());
  }
  return desc[key].get<float>();
}

// Three numbers give an opaque colour: [1, 0.5, 0] becomes (1, 0.5, 0, 1). Only the array's shape
// is checked here; an element that is not a number throws from get<float>().
FLinearColor Color(const json& v, const std::string& what, const std::string& key) {
  if (!v.is_array() || (v.size() != 3 && v.size() != 4)) {
    throw std::invalid_argument(what + ": \"" + key + "\" must be 3 or 4 numbers, not " + v.dump());
  }
  return {v[0].get<float>(), v[1].get<float>(), v[2].get<float>(),
          v.size() == 4 ? v[3].get<float>() : 1.0f};
}

// A "file" takes precedence: when it is present, "primitive" and its dimensions are not read. With
// neither, the result is a 100 x 100 x 100 box. Materials are assigned in both cases.
void BuildMesh(UStaticMesh& mesh, const json& desc, const std::string& root,
               const std::string& what) {
  if (desc.contains("file")) {
    const std::string file =
        (std::filesystem::path(root) / desc["file"].get<std::string>()).string();
    UStaticMesh::Import(mesh, file, Number(desc, "scale", 1.0f, what));
  } else {
    const std::string primitive = desc.value("primitive", "box");
    if (primitive == "box") {
      FVector size(100, 100, 100);
      if (desc.contains("size")) {
        const json& s = desc["size"];
        if (!s.is_array() || s.size() != 3) {
          throw std::invalid_argument(what + ": \"size\" must be three numbers");
        }
        size = {s[0].get<float>(), s[1].get<float>(), s[2].get<float>()};
      }
      UStaticMesh::BuildBox(mesh, size);
    } else if (primitive == "sphere") {
      // Counts are read as floats and truncated, so "segments": 24.9 builds 24.
      UStaticMesh::BuildSphere(mesh, Number(desc, "radius", 50, what),
                               static_cast<int>(Number(desc, "segments", 24, what)),
                               static_cast<int>(Number(desc, "rings", 12, what)));
    } else if (primitive == "cylinder") {
      UStaticMesh::BuildCylinder(mesh, Number(desc, "radius", 50, what),
                                 Number(desc, "height", 100, what),
                                 static_cast<int>(Number(desc, "segments", 24, what)));
    } else if (primitive == "plane") {
      UStaticMesh::BuildPlane(mesh, Number(desc, "size_x", 100, what),
                              Number(desc, "size_y", 100, what));
    } else {
      throw std::invalid_argument(what + ": unknown mesh primitive \"" + primitive +
                                  "\", expected box, sphere, cylinder or plane");
    }
  }
  if (desc.contains("materials")) {
    const json& list = desc["materials"];
    for (size_t i = 0; i < list.size(); ++i) {
      // The position in the list is the material slot. This load nests inside the mesh's own load,
      // and nullptr means either that the material failed or that the path names an object of
      // another class; both abandon the mesh.
      auto* m = Cast<UMaterialInterface>(LoadObject(list[i].get<std::string>()));
      if (m == nullptr) {
        throw std::invalid_argument(what + ": material " + list[i].dump() + " cannot be loaded");
      }
      mesh.SetMaterial(static_cast<int32_t>(i), m);
    }
  }
}

// The order of the sections matters where they name the same parameter: "base_color" is applied
// before "vectors", so a "BaseColor" entry there is set later, while "tiling" is applied after
// "vectors".
void BuildMaterial(UMaterial& material, const json& desc, const std::string& what) {
  if (desc.contains("base_color")) {
    material.SetVectorDefault("BaseColor", Color(desc["base_color"], what, "base_color"));
  }
  if (desc.contains("scalars")) {
    for (const auto& [name, v] : desc["scalars"].items()) {
      material.SetScalarDefault(name, v.get<float>());
    }
  }
  if (desc.contains("vectors")) {
    for (const auto& [name, v] : desc["vectors"].items()) {
      material.SetVectorDefault(name, Color(v, what, name));
    }
  }
  if (desc.contains("textures")) {
    for (const auto& [name, v] : desc["textures"].items()) {
      const std::string path = v.get<std::string>();
      auto* texture = Cast<UTexture>(LoadObject(path));
      // The appended reason is empty when the asset did load but is not a texture, because
      // LoadFailure then has nothing recorded for the path.
      if (texture == nullptr) {
        throw std::invalid_argument(what + ": texture " + path +
                                    " cannot be loaded: " + LoadFailure(path));
      }
      material.SetTextureDefault(name, texture);
    }
  }
  if (desc.contains("tiling")) {
    // How many times the texture repeats across the surface's coordinates, along u and v.
    const json& t = desc["tiling"];
    if (!t.is_array() || t.size() != 2 || !t[0].is_number() || !t[1].is_number()) {
      throw std::invalid_argument(what + ": \"tiling\" must be two numbers, not " + t.dump());
    }
    // The two repeats travel in the first two components of a vector parameter: [4, 2] is stored
    // as (4, 2, 0, 0).
    material.SetVectorDefault("Tiling", FLinearColor(t[0].get<float>(), t[1].get<float>(), 0, 0));
  }
  if (desc.contains("post_process")) {
    const std::string effect = desc["post_process"].get<std::string>();
    if (effect == "SensorNoise") {
      material.PostProcessEffect = EPostProcessEffect::SensorNoise;
    } else if (effect == "LensDistortion") {
      material.PostProcessEffect = EPostProcessEffect::LensDistortion;
    } else {
      throw std::invalid_argument(what + ": unknown post_process \"" + effect +
                                  "\", expected SensorNoise or LensDistortion");
    }
  }
  if (desc.contains("parameter_collection")) {
    const std::string path = desc["parameter_collection"].get<std::string>();
    material.ParameterCollection = Cast<UMaterialParameterCollection>(LoadObject(path));
    // Unlike an absent key, which leaves the material without a collection from here, a named one
    // that cannot be resolved fails the whole material.
    if (material.ParameterCollection == nullptr) {
      throw std::invalid_argument(what + ": parameter_collection \"" + path +
                                  "\" is not a loadable parameter collection");
    }
  }
}

// "scalars": {"Name": value}, "vectors": {"Name": [r, g, b, a]}.
void ReadParameterCollection(UMaterialParameterCollection& collection, const json& desc) {
  if (desc.contains("scalars")) {
    for (const auto& [name, v] : desc["scalars"].items())
      collection.ScalarParameters[name] = v.get<float>();
  }
  if (desc.contains("vectors")) {
    for (const auto& [name, v] : desc["vectors"].items()) {
      // Vectors here need all four numbers; there is no default alpha as there is for material
      // colours.
      if (!v.is_array() || v.size() != 4)
        throw std::invalid_argument("vector parameter " + name + " needs four numbers");
      collection.VectorParameters[name] =
          FLinearColor(v[0].get<float>(), v[1].get<float>(), v[2].get<float>(), v[3].get<float>());
    }
  }
  if (desc.contains("scene_weather")) {
    if (!desc["scene_weather"].is_boolean())
      throw std::invalid_argument("\"scene_weather\" must be true or false");
    collection.bSceneWeather = desc["scene_weather"].get<bool>();
  }
}

}  // namespace

// The registry is held by reference, so it must outlive the loader.
FAssetLoader::FAssetLoader(const FAssetRegistry& registry) : registry_(registry) {}

FAssetLoader::~FAssetLoader() = default;

// Script paths name classes rather than assets, so they return nullptr without being recorded as
// failures. Other paths are reduced to ObjectPath(), the one key used for the cache, the failure
// record and the registry lookup.
UObject* FAssetLoader::LoadObject(const std::string& path) {
  const FObjectPath parsed = ParseObjectPath(path);
  if (parsed.package.empty() || parsed.IsScriptPath())
    return nullptr;
  // The mutex has to be recursive: Build may load a material, texture or parent class on this same
  // thread while the lock is held, and a plain mutex would deadlock.
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return LoadLocked(parsed.ObjectPath());
}

// The caller must hold mutex_. The loader keeps ownership through objects_, and repeated requests
// get the same pointer. A failure is kept too: later requests for that path return nullptr at
// once, with no second attempt or warning.
UObject* FAssetLoader::LoadLocked(const std::string& object_path) {
  if (auto it = objects_.find(object_path); it != objects_.end())
    return it->second.get();
  // An entry means either "failed earlier" or "being built further up the stack". If blueprint A
  // has parent B and B has parent A, loading A starts B, B's request for A stops here with
  // nullptr, B throws for its unknown parent, and then A fails the same way.
  if (failed_or_loading_.count(object_path) != 0)
    return nullptr;
  // Marked while loading, so that a reference cycle fails instead of recursing.
  failed_or_loading_[object_path] = "";
  std::unique_ptr<UObject> object;
  try {
    object = Build(object_path);
  } catch (const std::exception& e) {
    // Replaces the empty in-progress marker with the reason. The entry stays, which is what makes
    // the failure permanent for this loader.
    failed_or_loading_[object_path] = e.what();
    EngineLog(LogEngine, ELogVerbosity::Warning,
              "cannot load asset " + object_path + ": " + e.what());
  }
  if (object == nullptr)
    return nullptr;
  // The marker is removed and the object cached only after a complete build, so a half-built
  // object is never handed out to a nested request.
  failed_or_loading_.erase(object_path);
  UObject* raw = object.get();
  objects_[object_path] = std::move(object);
  return raw;
}

// Reports problems by throwing, which LoadLocked relies on to record a reason. The object path
// must already be in the registry's key form.
std::unique_ptr<UObject> FAssetLoader::Build(const std::string& object_path) {
  // This points into the registry's own storage, and Scan clears that storage, so a rescan must
  // not run during a build.
  const json* desc = registry_.FindDescription(object_path);
  if (desc == nullptr)
    throw std::runtime_error("no such asset in the content index");
  const FObjectPath path = ParseObjectPath(object_path);
  // Scan accepts only entries whose "class" is a string, so this read needs no check.
  const std::string kind = (*desc)["class"].get<std::string>();
  const std::string& what = object_path;

  if (kind == "StaticMesh") {
    auto mesh = std::make_unique<UStaticMesh>();
    mesh->SetNameAndOuter(path.object_name, nullptr);
    mesh->SetPathName(object_path);
    BuildMesh(*mesh, *desc, registry_.ContentRoot(), what);
    return mesh;
  }
  if (kind == "Material") {
    auto material = std::make_unique<UMaterial>();
    material->SetNameAndOuter(path.object_name, nullptr);
    material->SetPathName(object_path);
    BuildMaterial(*material, *desc, what);
    return material;
  }
  if (kind == "Texture2D") {
    if (!desc->contains("file"))
      throw std::invalid_argument("a texture needs a \"file\"");
    std::unique_ptr<UTexture2D> texture;
    const std::string file =
        (std::filesystem::path(registry_.ContentRoot()) / (*desc)["file"].get<std::string>())
            .string();
    // Rethrown so that the recorded reason names the file as well as the decoder's complaint.
    try {
      texture = LoadTexture2DFromFile(file);
    } catch (const std::exception& error) {
      throw std::runtime_error("texture file " + file + ": " + error.what());
    }
    texture->SetNameAndOuter(path.object_name, nullptr);
    return texture;
  }
  if (kind == "Blueprint" || kind == "WidgetBlueprint") {
    if (!desc->contains("parent") || !(*desc)["parent"].is_string()) {
      throw std::invalid_argument("a blueprint needs a \"parent\" class");
    }
    const std::string parent_name = (*desc)["parent"].get<std::string>();
    // The parent may itself be a blueprint, in which case this loads it first and chains of
    // blueprints build from the base up.
    UClass* parent = LoadClass(parent_name);
    if (parent == nullptr) {
      throw std::invalid_argument("parent class " + parent_name + " is not known");
    }
    if (!parent->CanConstruct()) {
      throw std::invalid_argument("parent class " + parent_name + " cannot be constructed");
    }
    // The generated class shares its parent's factory, so instances have the parent's native type
    // and this blueprint's data arrives through the initializer below. An asset
    // "/Game/Props/Door.Door" yields class "Door_C" with path "/Game/Props/Door.Door_C".
    auto cls = std::make_unique<UClass>(path.object_name + "_C", object_path + "_C", parent,
                                        parent->GetFactory());
    // The initializer lives with the class, long after this call, so it captures its own copy of
    // the description instead of a pointer that a rescan would invalidate.
    const json copy = *desc;
    cls->AddInitializer([copy](UObject& object) {
      // Components are set up before properties are applied. Non-actor objects get only the
      // properties, and names resolve to assets only, since no level is available here.
      if (auto* actor = Cast<AActor>(&object))
        ApplyActorDescription(*actor, copy, AssetResolver());
      if (copy.contains("properties"))
        ApplyProperties(object, copy["properties"], AssetResolver());
    });
    std::unique_ptr<UBlueprint> blueprint = kind == "WidgetBlueprint"
                                                ? std::make_unique<UWidgetBlueprint>()
                                                : std::make_unique<UBlueprint>();
    blueprint->SetNameAndOuter(path.object_name, nullptr);
    blueprint->SetPathName(object_path);
    // Ownership of the class passes to the class registry; the blueprint just keeps the pointer
    // that LoadClass returns.
    blueprint->GeneratedClass = ClassRegistry::Get().Adopt(std::move(cls));
    return blueprint;
  }
  // Any other class: a reflected asset class made by name, filled from "properties".
  const UClass* cls = FindClass(kind);
  if (cls == nullptr || !cls->CanConstruct()) {
    throw std::invalid_argument("asset class " + kind + " is not known");
  }
  std::unique_ptr<UObject> object = cls->Construct();
  object->SetNameAndOuter(path.object_name, nullptr);
  if (auto* bag = Cast<UDataAsset>(object.get()))
    bag->SetPathName(object_path);
  // The object is not cached yet, so a property that refers back to this same asset finds the
  // in-progress marker and resolves to nullptr.
  if (desc->contains("properties"))
    ApplyProperties(*object, (*desc)["properties"], AssetResolver());
  // Read after "properties", so the collection's own sections have the last word on values set by
  // both.
  if (auto* collection = Cast<UMaterialParameterCollection>(object.get()))
    ReadParameterCollection(*collection, *desc);
  return object;
}

// Starts no load. An empty string means no reason is known: the asset is loaded, has not been
// requested yet, or is being built right now.
std::string FAssetLoader::LoadFailure(const std::string& path) {
  const FObjectPath parsed = ParseObjectPath(path);
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto found = failed_or_loading_.find(parsed.ObjectPath());
  if (found != failed_or_loading_.end())
    return found->second;
  return registry_.FindDescription(parsed.ObjectPath()) == nullptr
             ? "no such asset in the content index"
             : "";
}

// Accepts a plain class name, a script path or a blueprint's path. Only the last goes through
// LoadObject, and so may build the blueprint; one that fails to load, or an asset of another kind,
// gives nullptr.
UClass* FAssetLoader::LoadClass(const std::string& path) {
  if (path.empty())
    return nullptr;
  const FObjectPath parsed = ParseObjectPath(path);
  if (parsed.package.empty())
    return FindClass(path);
  if (parsed.IsScriptPath()) {
    // A class registered under its full path wins over one that matches only by its bare name.
    if (UClass* cls = FindClass(parsed.ObjectPath()))
      return cls;
    return FindClass(parsed.object_name);
  }
  auto* blueprint = Cast<UBlueprint>(LoadObject(parsed.ObjectPath()));
  return blueprint != nullptr ? blueprint->GeneratedClass : nullptr;
}

// Without a running engine there is no loader, so the result is nullptr, the same as for a failed
// load.
UObject* LoadObject(const std::string& path) {
  return GEngine != nullptr ? GEngine->GetAssetLoader().LoadObject(path) : nullptr;
}

std::string LoadFailure(const std::string& path) {
  return GEngine != nullptr ? GEngine->GetAssetLoader().LoadFailure(path) : "";
}

// Works before an engine exists as well: plain names and script paths are then looked up among the
// reflected classes, the latter by bare name only, while blueprint paths give nullptr.
UClass* LoadClass(const std::string& path) {
  if (GEngine != nullptr)
    return GEngine->GetAssetLoader().LoadClass(path);
  const FObjectPath parsed = ParseObjectPath(path);
  if (parsed.package.empty())
    return FindClass(path);
  return parsed.IsScriptPath() ? FindClass(parsed.object_name) : nullptr;
}

}  // namespace engine
