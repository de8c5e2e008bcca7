#pragma once

#include <cstdint>

namespace qalt {

// Enumerations the simulator shows to the engine's reflection; assets refer to their names and
// values, so both stay as they are. LogDebugLevel is in log_messages.h, ECameraDirectorMode
// with the settings that choose the first view.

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
