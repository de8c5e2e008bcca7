// The sim mode's time of day: the level's sky sphere and sun, switching it on and off, and
// turning the sun as the simulated date-time advances with the global clock.

#include <chrono>
#include <string>
#include <vector>

#include "Source/SimMode/sim_mode_base.h"
#include "Source/SimMode/sun_position.h"
#include "Source/World/vonr_blueprint_lib.h"
#include "Source/game_thread_dispatch.h"
#include "Source/log_messages.h"
#include "corelib/foundation/global_clock.h"
#include "corelib/foundation/settings/simulator_settings.h"
#include "engine/framework/level_actors.h"
#include "engine/framework/scene_component.h"
#include "engine/framework/world.h"

namespace qalt {

namespace {

constexpr char kDateTimeFormat[] = "%Y-%m-%d-%H-%M-%S";

// Integer division drops the part of a second: 1999999999 ns gives 1.
int64_t clockSeconds(TimePointNs nanos) {
  return static_cast<int64_t>(nanos / 1000000000ull);
}

}  // namespace

void ASimModeBase::findSkyAndSun() {
  // Both are cleared first, so each early return below leaves null pointers, which the other
  // time-of-day methods test before they touch the sky or the sun.
  sky_sphere_ = nullptr;
  sun_ = nullptr;
  if (GetWorld() == nullptr || sky_sphere_class_ == nullptr)
    return;
  std::vector<engine::AActor*> skies = GetWorld()->GetActorsOfClass(sky_sphere_class_);
  if (skies.size() >= 2) {
    UVonrBlueprintLib::LogMessage("More than BP_Sky_Sphere were found. ",
                                  "TimeOfDay settings would be applied to first one.",
                                  LogDebugLevel::Failure, 60);
  }
  if (skies.empty())
    return;
  sky_sphere_ = engine::Cast<engine::ASkySphere>(skies.front());
  if (sky_sphere_ == nullptr)
    return;
  // The sun is the light the sky sphere refers to. If that is no directional light, the sky is
  // kept but the sun stays null.
  sun_ = engine::Cast<engine::ADirectionalLight>(sky_sphere_->DirectionalLightActor);
  if (sun_ != nullptr) {
    const engine::USceneComponent* root = sun_->GetRootComponent();
    // Kept so that setTimeOfDay can put the sun back when it is switched off. It must be read
    // before the sun is first turned, or a turned angle would be taken for the default.
    default_sun_rotation_ = root ? root->GetComponentRotation() : engine::FRotator();
  }
}

// Switching on only records where the simulated time starts; advanceTimeOfDay does the turning.
// Switching on again starts over from the given date-time.
void ASimModeBase::setTimeOfDay(bool is_enabled, const std::string& start_datetime,
                                bool is_start_datetime_dst, float celestial_clock_speed,
                                float update_interval_secs, bool move_sun) {
  if (is_enabled) {
    if (sun_ != nullptr) {
      // A light has to be movable before it can be turned during play, so this comes ahead of any
      // rotation.
      if (engine::USceneComponent* root = sun_->GetRootComponent())
        root->SetMobility(engine::EComponentMobility::Movable);
      tod_sim_clock_start_ = getGlobalClock()->nowNanos();
      // With 0 as the last update, the next advance sees the clock's whole reading as waiting
      // time, so the first turn comes at once unless that reading is still within the interval.
      tod_last_update_ = 0;
      int64_t start_seconds = 0;
      // A start that is empty or does not parse is now.
      if (start_datetime.empty() ||
          !parseLocalDateTime(start_datetime, is_start_datetime_dst, start_seconds)) {
        start_seconds = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
      }
      tod_start_time_ = static_cast<uint64_t>(start_seconds) * 1000000000ull;
    } else {
      UVonrBlueprintLib::LogMessage("BP_Sky_Sphere was not found. ",
                                    "TimeOfDay settings would be ignored.", LogDebugLevel::Failure,
                                    60);
    }
  } else if (tod_enabled_ && sun_ != nullptr) {
    // Reached only if the time of day was on, which tod_enabled_ still tells because it is
    // overwritten further down. Switching off twice therefore leaves the sun alone the second
    // time.
    rotateSun(default_sun_rotation_);
    UVonrBlueprintLib::LogMessage(
        "DateTime: ", formatLocalTime(clockSeconds(getGlobalClock()->nowNanos()), kDateTimeFormat),
        LogDebugLevel::Informational, 60);
  }
  tod_enabled_ = is_enabled;
  tod_celestial_clock_speed_ = celestial_clock_speed;
  tod_update_interval_ = update_interval_secs;
  tod_move_sun_ = move_sun;
}

void ASimModeBase::advanceTimeOfDay() {
  if (!tod_enabled_ || sky_sphere_ == nullptr || sun_ == nullptr || !tod_move_sun_)
    return;
  const TimePointNs now = getGlobalClock()->nowNanos();
  // The interval counts seconds of the global clock, not of wall time or simulated date-time, and
  // has to be exceeded, not just reached.
  if (static_cast<double>(now - tod_last_update_) / 1e9 <= tod_update_interval_)
    return;
  tod_last_update_ = now;
  const double elapsed = static_cast<double>(now - tod_sim_clock_start_) / 1e9;
  // The celestial speed multiplies the clock's elapsed time: 10 s at speed 60 moves the date-time
  // on by 600 s, ten minutes.
  const uint64_t simulated =
      tod_start_time_ + static_cast<uint64_t>(elapsed * tod_celestial_clock_speed_ * 1e9);
  const int64_t seconds = clockSeconds(simulated);
  UVonrBlueprintLib::LogMessage("DateTime: ", formatLocalTime(seconds, kDateTimeFormat),
                                LogDebugLevel::Informational, 60);
  const GeoPoint& origin = getSettings().origin_geopoint.home_point();
  // Computed for the home point, wherever the vehicles are. An altitude of 30 and an azimuth of 90
  // turn the light to pitch -30 and yaw 270.
  const SunPosition sun = sunPositionAt(seconds, origin.latitude, origin.longitude);
  // The light travels away from the sun: it points down by the sun's altitude and towards the
  // azimuth opposite the sun's, so the sky shows the sun where it stands.
  rotateSun(engine::FRotator(static_cast<float>(-sun.altitude),
                             static_cast<float>(sun.azimuth + 180.0), 0));
}

void ASimModeBase::rotateSun(const engine::FRotator& rotation) {
  if (sun_ == nullptr || sky_sphere_ == nullptr)
    return;
  dispatchToGameThread(
      [this, rotation] {
        // The sun turns before the sky is updated, so the sky refreshes against the new direction.
        sun_->SetActorRotation(rotation);
        sky_sphere_->UpdateSunDirection();
      },
      true);
}

}  // namespace qalt
