// A camera's optics as clients see them: filmback, lens, focus and the texts that report them.
// Every change but the debug focus plane is spread to the captures, so images carry the
// on-screen view's depth of field.

#include <sstream>

#include "Source/Camera/pip_camera.h"
#include "engine/render/cine_camera_component.h"

namespace qalt {
namespace {

// The ratio is printed from its stored field, not worked out from width and height, so it is only
// as fresh as the last recalculation of the settings passed in.
std::string filmbackText(const std::string& name, const engine::FCameraFilmbackSettings& f) {
  std::ostringstream text;
  text << "Name: " << name << ";\n\t Sensor Width: " << f.SensorWidth
       << "; \t Sensor Height: " << f.SensorHeight
       << "\n\t Sensor Aspect Ratio: " << f.SensorAspectRatio;
  return text.str();
}

// The four values a preset's text shows; the current lens text adds two lines.
void lensLimitsText(std::ostringstream& text, const std::string& name,
                    const engine::FCameraLensSettings& l) {
  // Ends without a line break, so getLensSettings can go on with its own "\n\t" lines and a
  // preset's text can stop here.
  text << "Name: " << name << ";\n\t MinFocalLength: " << l.MinFocalLength
       << "; \t MaxFocalLength: " << l.MaxFocalLength << "\n\t Min FStop: " << l.MinFStop
       << "; \t Max Fstop: " << l.MaxFStop;
}

// Compares six fields with exact float equality, two more than a preset's text shows. A lens that
// differs from a preset only in blade count or minimum focus distance is therefore not taken for
// that preset.
bool sameLens(const engine::FCameraLensSettings& a, const engine::FCameraLensSettings& b) {
  return a.MinFocalLength == b.MinFocalLength && a.MaxFocalLength == b.MaxFocalLength &&
         a.MinFStop == b.MinFStop && a.MaxFStop == b.MaxFStop &&
         a.MinimumFocusDistance == b.MinimumFocusDistance &&
         a.DiaphragmBladeCount == b.DiaphragmBladeCount;
}

}  // namespace

float APIPCamera::getFocalLength() const {
  return camera_ != nullptr ? camera_->CurrentFocalLength : 0.0F;
}

// The component is written first because spreadCameraSettings reads from it; spreading before the
// write would hand the captures the old lens. The other optics setters keep the same order. The
// value is stored as given, with no check here against the lens's focal length limits.
void APIPCamera::setFocalLength(float focal_length) {
  if (camera_ == nullptr)
    return;
  camera_->CurrentFocalLength = focal_length;
  spreadCameraSettings(camera_);
}

float APIPCamera::getFocusAperture() const {
  return camera_ != nullptr ? camera_->CurrentAperture : 0.0F;
}

void APIPCamera::setFocusAperture(float aperture) {
  if (camera_ == nullptr)
    return;
  camera_->CurrentAperture = aperture;
  spreadCameraSettings(camera_);
}

float APIPCamera::getFocusDistance() const {
  return camera_ != nullptr ? camera_->FocusSettings.ManualFocusDistance : 0.0F;
}

// Changes the distance alone. The focus method stays as it was, so choosing manual focus is a
// separate call to enableManualFocus.
void APIPCamera::setFocusDistance(float distance) {
  if (camera_ == nullptr)
    return;
  camera_->FocusSettings.ManualFocusDistance = distance;
  spreadCameraSettings(camera_);
}

void APIPCamera::enableManualFocus(bool enable) {
  if (camera_ == nullptr)
    return;
  // The earlier method is not remembered: passing false selects Disable, whatever was in use
  // before manual focus was switched on.
  camera_->FocusSettings.FocusMethod =
      enable ? engine::ECameraFocusMethod::Manual : engine::ECameraFocusMethod::Disable;
  spreadCameraSettings(camera_);
}

void APIPCamera::enableFocusPlane(bool enable) {
  // The debug plane belongs to the on-screen view only: not spread.
  if (camera_ != nullptr)
    camera_->FocusSettings.bDrawDebugFocusPlane = enable;
}

// A sensor of 36 by 24 gives 1.5. The result is 0 when there is no camera component, which callers
// can tell from the ratio of a real sensor.
float APIPCamera::setFilmbackSettings(float sensor_width, float sensor_height) {
  if (camera_ == nullptr)
    return 0.0F;
  camera_->Filmback.SensorWidth = sensor_width;
  camera_->Filmback.SensorHeight = sensor_height;
  // The ratio returned is the new sensor's, even for a camera without captures to spread to.
  camera_->RecalcDerivedData();
  spreadCameraSettings(camera_);
  return camera_->Filmback.SensorAspectRatio;
}

void APIPCamera::setPresetFilmbackSettings(const std::string& preset_name) {
  if (camera_ == nullptr)
    return;
  camera_->SetFilmbackPresetByName(preset_name);
  spreadCameraSettings(camera_);
}

void APIPCamera::setPresetLensSettings(const std::string& preset_name) {
  if (camera_ == nullptr)
    return;
  camera_->SetLensPresetByName(preset_name);
  spreadCameraSettings(camera_);
}

// Finds the name by looking for a preset with exactly the current width and height. The first
// match wins if two presets share a size, and the name stays empty for a custom sensor. Without a
// camera component the text describes default-constructed settings under an empty name.
std::string APIPCamera::getFilmbackSettings() const {
  if (camera_ == nullptr)
    return filmbackText("", engine::FCameraFilmbackSettings());
  const engine::FCameraFilmbackSettings& current = camera_->Filmback;
  std::string name;
  for (const engine::FNamedFilmbackPreset& preset :
       engine::UCineCameraComponent::GetFilmbackPresetsCopy()) {
    if (preset.FilmbackSettings.SensorWidth == current.SensorWidth &&
        preset.FilmbackSettings.SensorHeight == current.SensorHeight) {
      name = preset.Name;
      break;
    }
  }
  return filmbackText(name, current);
}

std::vector<std::string> APIPCamera::getPresetFilmbackSettings() const {
  std::vector<std::string> texts;
  for (const engine::FNamedFilmbackPreset& preset :
       engine::UCineCameraComponent::GetFilmbackPresetsCopy()) {
    texts.push_back(filmbackText(preset.Name, preset.FilmbackSettings));
  }
  return texts;
}

// Without a camera component a default-constructed lens is reported, and it still goes through the
// preset search, so it can carry a preset's name; getFilmbackSettings leaves the name empty in
// that case.
std::string APIPCamera::getLensSettings() const {
  const engine::FCameraLensSettings current =
      camera_ != nullptr ? camera_->LensSettings : engine::FCameraLensSettings();
  std::string name;
  for (const engine::FNamedLensPreset& preset :
       engine::UCineCameraComponent::GetLensPresetsCopy()) {
    if (sameLens(preset.LensSettings, current)) {
      name = preset.Name;
      break;
    }
  }
  std::ostringstream text;
  lensLimitsText(text, name, current);
  text << "\n\t Diaphragm Blade Count: " << current.DiaphragmBladeCount
       << "\n\t Minimum focus distance: " << current.MinimumFocusDistance;
  return text.str();
}

std::vector<std::string> APIPCamera::getPresetLensSettings() const {
  std::vector<std::string> texts;
  for (const engine::FNamedLensPreset& preset :
       engine::UCineCameraComponent::GetLensPresetsCopy()) {
    // A fresh stream for each preset; one shared by the loop would repeat the earlier presets in
    // every later text.
    std::ostringstream text;
    lensLimitsText(text, preset.Name, preset.LensSettings);
    texts.push_back(text.str());
  }
  return texts;
}

// Reports the on-screen view's angles, not those of the captures, whose angle is kept separately.
// Both read 0 without a camera component.
std::string APIPCamera::getCurrentFieldOfView() const {
  std::ostringstream text;
  text << "Current Field Of View:\n\tHorizontal Field Of View: "
       << (camera_ != nullptr ? camera_->GetHorizontalFieldOfView() : 0.0F)
       << ";\n\t Vertical Field Of View: "
       << (camera_ != nullptr ? camera_->GetVerticalFieldOfView() : 0.0F);
  return text.str();
}

}  // namespace qalt
