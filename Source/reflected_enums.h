#pragma once

#include <cstdint>

#include "engine/object/value.h"

namespace qalt {

// Enumerations the simulator shows to the engine's reflection; assets refer to their names and
// values, so both stay as they are. LogDebugLevel is in log_messages.h, ECameraDirectorMode
// with the settings that choose the first view (its reflected name in camera_director.h).

enum class ESimulatorMode : uint8_t {
  SIM_MODE_HIL = 0,
};

enum class EWeatherParamScalar : uint8_t {
  WEATHER_PARAM_SCALAR_RAIN = 0,
  WEATHER_PARAM_SCALAR_ROADWETNESS = 1,
  WEATHER_PARAM_SCALAR_SNOW = 2,
  WEATHER_PARAM_SCALAR_ROADSNOW = 3,
  WEATHER_PARAM_SCALAR_MAPLELEAF = 4,
  WEATHER_PARAM_SCALAR_ROADLEAF = 5,
  WEATHER_PARAM_SCALAR_DUST = 6,
  WEATHER_PARAM_SCALAR_FOG = 7,
  WEATHER_PARAM_SCALAR_WEATHERENABLED = 8,
};

enum class EWeatherParamVector : uint8_t {
  WEATHER_PARAM_VECTOR_WIND = 0,
  WEATHER_PARAM_VECTOR_MAX = 1,
};

}  // namespace qalt

template <>
struct engine::TEnumTraits<qalt::ESimulatorMode> {
  static constexpr const char* kName = "ESimulatorMode";
};
template <>
struct engine::TEnumTraits<qalt::EWeatherParamScalar> {
  static constexpr const char* kName = "EWeatherParamScalar";
};
template <>
struct engine::TEnumTraits<qalt::EWeatherParamVector> {
  static constexpr const char* kName = "EWeatherParamVector";
};
