/*
 * Looks up the world settings behind an object and writes the clock speed into them.
 */
#include "Source/SimMode/time_dilation.h"

#include "Source/log_messages.h"
#include "engine/framework/game_framework.h"
#include "engine/framework/world.h"

namespace qalt {

void setTimeDilationFromClockSpeed(const engine::UObject* context, float clock_speed) {
  // Null is passed along at each step, so a missing context, world or settings ends in one
  // message.
  engine::UWorld* world = context == nullptr ? nullptr : context->GetWorld();
  engine::AWorldSettings* settings = world == nullptr ? nullptr : world->GetWorldSettings();
  if (settings == nullptr) {
    logMessageText("Failed:", "WorldSettings was nullptr", LogDebugLevel::Failure, 60);
    return;
  }
  settings->TimeDilation = clock_speed;
}

}  // namespace qalt
