/*
 * Starts the weather library on the mode's world; without a world it does nothing.
 */
#include "Source/SimMode/sim_mode_base.h"
#include "Source/Weather/weather_lib.h"

namespace qalt {

void ASimModeBase::initializeWeather() {
  if (engine::UWorld* world = GetWorld())
    UWeatherLib::initWeather(world, spawned_actors_);
}

}  // namespace qalt
