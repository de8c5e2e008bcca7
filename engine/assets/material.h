#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "engine/core/color.h"
#include "engine/object/object.h"

namespace engine {

class UMaterial;
class UMaterialParameterCollection;
class UTexture;
class UTexture2D;

// What a surface looks like: named scalar, vector and texture parameters over a base colour.
class UMaterialInterface : public UObject {
  QALT_DECLARE_CLASS(UMaterialInterface, UObject)

 public:
  std::string GetPathName() const override { return path_.empty() ? GetName() : path_; }
  void SetPathName(std::string path) { path_ = std::move(path); }

  // Parameter lookups fall back to the parent material; false when no level has the name.
  virtual bool GetScalarParameterValue(const std::string& name, float& out) const;
  virtual bool GetVectorParameterValue(const std::string& name, FLinearColor& out) const;
  virtual bool GetTextureParameterValue(const std::string& name, UTexture*& out) const;
  // The "BaseColor" vector parameter, grey when none is set.
  FLinearColor GetBaseColor() const;
  // The colour the renderer shows: the base colour times the average colour of the texture of the
  // first texture parameter (the instance's own before its parent's), since no primitive has
  // texture coordinates to sample it by.
  FLinearColor GetSurfaceColor() const;
  // The texture of the first texture parameter that holds a 2-D texture; nullptr for none.
  virtual const UTexture2D* FirstTexture() const;
  // The material asset at the root of the instance chain; nullptr for an instance of none.
  virtual const UMaterial* GetBaseMaterial() const { return nullptr; }

 protected:
  std::map<std::string, float> scalars_;
  std::map<std::string, FLinearColor> vectors_;
  std::map<std::string, UTexture*> textures_;

 private:
  std::string path_;
};

// What a material blended into a view's post-processing does to the image (its asset's
// "post_process"): nothing, sensor noise by its scalar parameters, or lens distortion by the
// world's values of its parameter collection (engine/render/post_process_effects.h).
enum class EPostProcessEffect : uint8_t { None, SensorNoise, LensDistortion };

// A material asset; its parameters are its defaults.
class UMaterial : public UMaterialInterface {
  QALT_DECLARE_CLASS(UMaterial, UMaterialInterface)

 public:
  EPostProcessEffect PostProcessEffect = EPostProcessEffect::None;
  // The collection a post-process material reads (its asset's "parameter_collection").
  const UMaterialParameterCollection* ParameterCollection = nullptr;

  const UMaterial* GetBaseMaterial() const override { return this; }

  // Every setter counts as a surface change (surface_revision.h).
  void SetScalarDefault(const std::string& name, float v);
  void SetVectorDefault(const std::string& name, const FLinearColor& v);
  void SetTextureDefault(const std::string& name, UTexture* t);
};

// A run-time instance of a parent material whose parameters can be changed.
class UMaterialInstanceDynamic : public UMaterialInterface {
  QALT_DECLARE_CLASS(UMaterialInstanceDynamic, UMaterialInterface)

 public:
  // A new instance owned by `outer` (or by the process when nullptr); freed with its owner.
  static UMaterialInstanceDynamic* Create(UMaterialInterface* parent, UObject* outer,
                                          const std::string& name = "");
  UMaterialInterface* GetParent() const { return parent_; }
  // Every setter counts as a surface change (surface_revision.h).
  void SetScalarParameterValue(const std::string& name, float v);
  void SetVectorParameterValue(const std::string& name, const FLinearColor& v);
  void SetTextureParameterValue(const std::string& name, UTexture* t);

  bool GetScalarParameterValue(const std::string& name, float& out) const override;
  bool GetVectorParameterValue(const std::string& name, FLinearColor& out) const override;
  bool GetTextureParameterValue(const std::string& name, UTexture*& out) const override;
  const UTexture2D* FirstTexture() const override;
  const UMaterial* GetBaseMaterial() const override {
    return parent_ != nullptr ? parent_->GetBaseMaterial() : nullptr;
  }

 private:
  UMaterialInterface* parent_ = nullptr;
};

}  // namespace engine
