#pragma once

#include <vector>

namespace engine {

class UObject;

enum EAutoExposureMethod : int { AEM_Histogram = 0, AEM_Basic = 1, AEM_Manual = 2 };

// A material (or other object) blended into a view's post-processing.
struct FWeightedBlendable {
  float Weight = 1.0F;
  UObject* Object = nullptr;
};

struct FWeightedBlendables {
  std::vector<FWeightedBlendable> Array;
};

// The post-process settings of a view or capture. A capture's image honours its exposure bias,
// its depth of field and its post-process blendables (post_process_effects.h); the other values
// are recorded only.
struct FPostProcessSettings {
  bool bOverride_MotionBlurAmount = false;
  bool bOverride_AutoExposureMethod = false;
  bool bOverride_AutoExposureSpeedUp = false;
  bool bOverride_AutoExposureSpeedDown = false;
  bool bOverride_AutoExposureMaxBrightness = false;
  bool bOverride_AutoExposureMinBrightness = false;
  bool bOverride_AutoExposureBias = false;
  bool bOverride_AutoExposureLowPercent = false;
  bool bOverride_AutoExposureHighPercent = false;
  bool bOverride_HistogramLogMin = false;
  bool bOverride_HistogramLogMax = false;
  bool bOverride_DepthOfFieldFocalDistance = false;
  bool bOverride_DepthOfFieldFstop = false;
  bool bOverride_DepthOfFieldMinFstop = false;
  bool bOverride_DepthOfFieldBladeCount = false;
  bool bOverride_DepthOfFieldSensorWidth = false;

  float MotionBlurAmount = 0.5F;
  EAutoExposureMethod AutoExposureMethod = AEM_Histogram;
  float AutoExposureSpeedUp = 3.0F;
  float AutoExposureSpeedDown = 1.0F;
  float AutoExposureMaxBrightness = 8.0F;
  float AutoExposureMinBrightness = 0.03F;
  float AutoExposureBias = 1.0F;
  float AutoExposureLowPercent = 80.0F;
  float AutoExposureHighPercent = 98.3F;
  float HistogramLogMin = -8.0F;
  float HistogramLogMax = 4.0F;
  // Depth of field from a lens: focus distance in engine units (0: none), f-stops, sensor
  // width in millimetres.
  float DepthOfFieldFocalDistance = 0.0F;
  float DepthOfFieldFstop = 4.0F;
  float DepthOfFieldMinFstop = 1.2F;
  int DepthOfFieldBladeCount = 5;
  float DepthOfFieldSensorWidth = 24.576F;

  FWeightedBlendables WeightedBlendables;
};

}  // namespace engine
