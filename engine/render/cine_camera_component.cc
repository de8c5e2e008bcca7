/*
 * Turns a sensor and a focal length into the view a camera reports, and reads named sensor and
 * lens presets from engine configuration. The sensor and focal length are the source values:
 * setting a field of view solves for the focal length, and RecalcDerivedData then writes the field
 * of view and aspect ratio. Presets pass from the asset registry through ReadPresets into fresh
 * copies, which the setters search by name. GetCameraView derives again before it fills the view,
 * since the settings are public and may be written without a recalculation.
 */
#include "engine/render/cine_camera_component.h"

#include <cmath>

#include "engine/runtime/engine.h"

namespace engine {
namespace {

constexpr float kDegreesPerRadian = 57.29577951308232F;
const char* const kPresetsPath = "/Engine/Config/CineCamera.CineCamera";

const nlohmann::ordered_json* PresetLists() {
  return GEngine != nullptr ? GEngine->GetAssetRegistry().FindDescription(kPresetsPath) : nullptr;
}

float Number(const nlohmann::ordered_json& entry, const char* key, float fallback) {
  auto it = entry.find(key);
  return it != entry.end() && it->is_number() ? it->get<float>() : fallback;
}

std::string Name(const nlohmann::ordered_json& entry) {
  auto it = entry.find("Name");
  return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The entries of one preset list that are objects; malformed fields keep the defaults.
template <class Preset, class Read>
std::vector<Preset> ReadPresets(const char* list_key, Read read) {
  std::vector<Preset> presets;
  const nlohmann::ordered_json* lists = PresetLists();
  // The key is tested first because indexing a const JSON object by a missing key is not allowed.
  if (lists == nullptr || !lists->contains(list_key) || !(*lists)[list_key].is_array())
    return presets;
  for (const auto& entry : (*lists)[list_key]) {
    if (entry.is_object())
      presets.push_back(read(entry));
  }
  return presets;
}

float FieldOfViewOf(float sensor_size, float focal_length) {
  // Written as a negated test so that a NaN focal length gives 0 too. A 23.8 mm sensor at 35 mm
  // gives 2 atan(0.34), about 37.6 degrees.
  if (!(focal_length > 0.0F))
    return 0.0F;
  return 2.0F * std::atan(sensor_size / (2.0F * focal_length)) * kDegreesPerRadian;
}

}  // namespace

QALT_IMPLEMENT_CLASS(UCineCameraComponent, "CineCameraComponent", "CinematicCamera", [](UClass& c) {
  c.AddProperty(MakeProperty("CurrentFocalLength", &UCineCameraComponent::CurrentFocalLength));
  c.AddProperty(MakeProperty("CurrentAperture", &UCineCameraComponent::CurrentAperture));
})

UCineCameraComponent::UCineCameraComponent() {
  RecalcDerivedData();
}

void UCineCameraComponent::SetFieldOfView(float fov_degrees) {
  // Half the angle spans half the sensor: 90 degrees on a 23.8 mm sensor gives 23.8 / (2 × 1), or
  // 11.9 mm.
  const float half = fov_degrees / kDegreesPerRadian / 2.0F;
  CurrentFocalLength = Filmback.SensorWidth / (2.0F * std::tan(half));
  RecalcDerivedData();
}

float UCineCameraComponent::GetHorizontalFieldOfView() const {
  return FieldOfViewOf(Filmback.SensorWidth, CurrentFocalLength);
}

float UCineCameraComponent::GetVerticalFieldOfView() const {
  return FieldOfViewOf(Filmback.SensorHeight, CurrentFocalLength);
}

std::vector<FNamedFilmbackPreset> UCineCameraComponent::GetFilmbackPresetsCopy() {
  return ReadPresets<FNamedFilmbackPreset>("FilmbackPresets", [](const auto& entry) {
    FNamedFilmbackPreset preset;
    preset.Name = Name(entry);
    FCameraFilmbackSettings& f = preset.FilmbackSettings;
    f.SensorWidth = Number(entry, "SensorWidth", f.SensorWidth);
    f.SensorHeight = Number(entry, "SensorHeight", f.SensorHeight);
    // The ratio comes from the two sizes, not from a field of the entry, and is 0 where the height
    // is not positive.
    f.SensorAspectRatio = f.SensorHeight > 0.0F ? f.SensorWidth / f.SensorHeight : 0.0F;
    return preset;
  });
}

std::vector<FNamedLensPreset> UCineCameraComponent::GetLensPresetsCopy() {
  return ReadPresets<FNamedLensPreset>("LensPresets", [](const auto& entry) {
    FNamedLensPreset preset;
    preset.Name = Name(entry);
    FCameraLensSettings& l = preset.LensSettings;
    l.MinFocalLength = Number(entry, "MinFocalLength", l.MinFocalLength);
    l.MaxFocalLength = Number(entry, "MaxFocalLength", l.MaxFocalLength);
    l.MinFStop = Number(entry, "MinFStop", l.MinFStop);
    l.MaxFStop = Number(entry, "MaxFStop", l.MaxFStop);
    l.MinimumFocusDistance = Number(entry, "MinimumFocusDistance", l.MinimumFocusDistance);
    // Read as a float like the other fields, then cut toward zero: 7.9 becomes 7.
    l.DiaphragmBladeCount = static_cast<int32_t>(
        Number(entry, "DiaphragmBladeCount", static_cast<float>(l.DiaphragmBladeCount)));
    return preset;
  });
}

void UCineCameraComponent::SetFilmbackPresetByName(const std::string& name) {
  // The list is read anew at each call, and the first entry of a repeated name wins.
  for (const FNamedFilmbackPreset& preset : GetFilmbackPresetsCopy()) {
    if (preset.Name == name) {
      Filmback = preset.FilmbackSettings;
      // The focal length stays, so a sensor of another width changes the field of view.
      RecalcDerivedData();
      return;
    }
  }
}

void UCineCameraComponent::SetLensPresetByName(const std::string& name) {
  for (const FNamedLensPreset& preset : GetLensPresetsCopy()) {
    if (preset.Name == name) {
      // Nothing is derived again: the field of view and aspect ratio depend on the sensor and
      // CurrentFocalLength, not on the lens limits.
      LensSettings = preset.LensSettings;
      return;
    }
  }
}

void UCineCameraComponent::RecalcDerivedData() {
  // A sensor without height keeps the last ratio rather than dividing by zero.
  if (Filmback.SensorHeight > 0.0F)
    Filmback.SensorAspectRatio = Filmback.SensorWidth / Filmback.SensorHeight;
  FieldOfView = GetHorizontalFieldOfView();
  AspectRatio = Filmback.SensorAspectRatio;
}

void UCineCameraComponent::GetCameraView(float delta_time, FMinimalViewInfo& view) {
  RecalcDerivedData();
  // The base runs first, so that the lens values below replace whatever it leaves in these fields.
  UCameraComponent::GetCameraView(delta_time, view);
  FPostProcessSettings& p = view.PostProcessSettings;
  p.bOverride_DepthOfFieldFstop = true;
  p.DepthOfFieldFstop = CurrentAperture;
  p.bOverride_DepthOfFieldMinFstop = true;
  p.DepthOfFieldMinFstop = LensSettings.MinFStop;
  p.bOverride_DepthOfFieldBladeCount = true;
  p.DepthOfFieldBladeCount = LensSettings.DiaphragmBladeCount;
  p.bOverride_DepthOfFieldSensorWidth = true;
  p.DepthOfFieldSensorWidth = Filmback.SensorWidth;
  // Manual focus sets the focal distance; Disable turns depth of field off (distance 0);
  // the other methods leave the view's own value.
  if (FocusSettings.FocusMethod == ECameraFocusMethod::Manual) {
    p.bOverride_DepthOfFieldFocalDistance = true;
    p.DepthOfFieldFocalDistance = FocusSettings.ManualFocusDistance;
  } else if (FocusSettings.FocusMethod == ECameraFocusMethod::Disable) {
    p.bOverride_DepthOfFieldFocalDistance = true;
    p.DepthOfFieldFocalDistance = 0.0F;
  }
}

}  // namespace engine
