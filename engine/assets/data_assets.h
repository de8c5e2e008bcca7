#pragma once

#include <map>
#include <string>

#include "engine/core/color.h"
#include "engine/object/object.h"

namespace engine {

// An asset that is only a bag of named values (physical materials, sounds, particle systems,
// tyre configurations, parameter collections). Reflected properties of a subclass take the
// values of the same name; the rest stay in the bag.
class UDataAsset : public UObject {
  QALT_DECLARE_CLASS(UDataAsset, UObject)

 public:
  std::string GetPathName() const override { return path_.empty() ? GetName() : path_; }
  void SetPathName(std::string path) { path_ = std::move(path); }
  void SetValue(const std::string& name, FValue value) { values_[name] = std::move(value); }
  // nullptr when absent.
  const FValue* FindValue(const std::string& name) const;
  const std::map<std::string, FValue>& Values() const { return values_; }

 private:
  std::string path_;
  std::map<std::string, FValue> values_;
};

class UPhysicalMaterial : public UDataAsset {
  QALT_DECLARE_CLASS(UPhysicalMaterial, UDataAsset)

 public:
  float Friction = 0.7f;
  float Restitution = 0.3f;
};

// A skinned mesh asset. The stand-in keeps no geometry: skinned meshes are named and stencilled,
// not drawn or collided with.
class USkeletalMesh : public UDataAsset {
  QALT_DECLARE_CLASS(USkeletalMesh, UDataAsset)
};

class USoundBase : public UDataAsset {
  QALT_DECLARE_CLASS(USoundBase, UDataAsset)
};

class USoundCue : public USoundBase {
  QALT_DECLARE_CLASS(USoundCue, USoundBase)
};

class UParticleSystem : public UDataAsset {
  QALT_DECLARE_CLASS(UParticleSystem, UDataAsset)
};

// Scalar and vector parameters shared by materials, with their default values (the asset's
// "scalars" and "vectors"); each world has its own instance of the values
// (UWorld::GetParameterCollectionInstance), which materials read (weather parameters).
class UMaterialParameterCollection : public UDataAsset {
  QALT_DECLARE_CLASS(UMaterialParameterCollection, UDataAsset)

 public:
  std::map<std::string, float> ScalarParameters;
  std::map<std::string, FLinearColor> VectorParameters;
  // The weather the Scene image shows is a world's instance of this collection (the asset's
  // "scene_weather": true): its scalars "Rain", "RoadWetness", "Snow", "RoadSnow", "MapleLeaf",
  // "RoadLeaf", "Dust" and "Fog", shown while "WeatherEnabled" is 1.
  bool bSceneWeather = false;
};

// A blueprint asset: the class it generates (nullptr until loaded through LoadClass).
class UBlueprint : public UObject {
  QALT_DECLARE_CLASS(UBlueprint, UObject)

 public:
  std::string GetPathName() const override { return path_.empty() ? GetName() : path_; }
  void SetPathName(std::string path) { path_ = std::move(path); }
  UClass* GeneratedClass = nullptr;

 private:
  std::string path_;
};

// A blueprint whose class is a widget class.
class UWidgetBlueprint : public UBlueprint {
  QALT_DECLARE_CLASS(UWidgetBlueprint, UBlueprint)
};

}  // namespace engine
