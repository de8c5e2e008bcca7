#pragma once

#include <string>
#include <vector>

#include "engine/render/camera_component.h"

namespace engine {

// The sensor (filmback), millimetres.
struct FCameraFilmbackSettings {
  float SensorWidth = 23.8F;
  float SensorHeight = 13.3875F;
  // Width / height as last derived; RecalcDerivedData brings it up to date.
  float SensorAspectRatio = 1.777778F;
};

// The lens limits: focal lengths and minimum focus distance in millimetres, f-stops.
struct FCameraLensSettings {
  float MinFocalLength = 4.0F;
  float MaxFocalLength = 1000.0F;
  float MinFStop = 1.2F;
  float MaxFStop = 22.0F;
  float MinimumFocusDistance = 15.0F;
  int32_t DiaphragmBladeCount = 7;
};

enum class ECameraFocusMethod : uint8_t {
  DoNotOverride = 0,
  Manual = 1,
  Tracking = 2,
  Disable = 3
};

struct FCameraFocusSettings {
  ECameraFocusMethod FocusMethod = ECameraFocusMethod::Manual;
  // Engine units.
  float ManualFocusDistance = 100000.0F;
  // Drawn in the on-screen view only.
  bool bDrawDebugFocusPlane = false;
};

struct FNamedFilmbackPreset {
  std::string Name;
  FCameraFilmbackSettings FilmbackSettings;
};

struct FNamedLensPreset {
  std::string Name;
  FCameraLensSettings LensSettings;
};

// A camera with a physical lens: the field of view follows from the focal length and the
// sensor width, 2 atan(w / 2f). The class's presets are engine configuration, read from the
// content's "/Engine/Config/CineCamera" entry ("FilmbackPresets" and "LensPresets", each a list
// of {"Name", and the settings' fields}); none without it. Game thread only.
class UCineCameraComponent : public UCameraComponent {
  QALT_DECLARE_CLASS(UCineCameraComponent, UCameraComponent)

 public:
  UCineCameraComponent();

  FCameraFilmbackSettings Filmback;
  FCameraLensSettings LensSettings;
  FCameraFocusSettings FocusSettings;
  // Millimetres.
  float CurrentFocalLength = 35.0F;
  // f-stop.
  float CurrentAperture = 2.8F;

  // Sets the focal length that gives this horizontal field of view on the current sensor.
  void SetFieldOfView(float fov_degrees) override;
  float GetFieldOfView() const override { return GetHorizontalFieldOfView(); }
  // Degrees; 0 while the focal length is not positive.
  float GetHorizontalFieldOfView() const;
  float GetVerticalFieldOfView() const;

  // A preset of that name replaces the settings; an unknown name changes nothing.
  void SetFilmbackPresetByName(const std::string& name);
  void SetLensPresetByName(const std::string& name);
  static std::vector<FNamedFilmbackPreset> GetFilmbackPresetsCopy();
  static std::vector<FNamedLensPreset> GetLensPresetsCopy();

  // Derives the sensor aspect ratio and the field of view from the sensor and the lens.
  void RecalcDerivedData();
  // Also reports the lens state in its post-process settings (depth of field).
  void GetCameraView(float delta_time, FMinimalViewInfo& view) override;
};

}  // namespace engine
