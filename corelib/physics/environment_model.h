#pragma once

#include <mutex>

#include "corelib/foundation/geo_point.h"
#include "corelib/foundation/seq_locked.h"
#include "corelib/foundation/value_types.h"
#include "corelib/physics/ecef_home_frame.h"
#include "corelib/physics/stepped_object.h"

namespace qalt {

// The environment at a body.
struct LocalEnvironment {
  Vec3f position = Vec3f::Zero();  // m, local NED
  GeoPoint geo_point;
  Vec3f gravity = Vec3f::Zero();  // m/s^2, world NED; only z is ever non-zero
  float air_pressure = 0;         // Pa
  float temperature = 0;          // K
  float air_density = 0;          // kg/m^3
};

// The local environment of one body: its owner sets the position each step and `update`
// recomputes the geodetic point (about the home), standard-atmosphere temperature, pressure,
// density and gravity. Ordering errors are ignored and `update` needs no prior reset. The
// stepping thread writes the current record; every reader takes a whole copy (`getState`)
// without a lock.
class EnvironmentModel : public SteppedObject {
 public:
  // `initial` needs its position and geo point (the home point); the rest is recomputed.
  explicit EnvironmentModel(const LocalEnvironment& initial);

  void setPosition(const Vec3f& position_ned);
  // `setPosition` then `update`, publishing once: what a vehicle's step does.
  void moveTo(const Vec3f& position_ned);
  // A copy of the current record; callable from any thread.
  LocalEnvironment getState() const;
  const LocalEnvironment& getInitialState() const { return initial_; }
  const GeoOrigin& getHome() const { return home_; }
  const EcefHomeFrame& getHomeFrame() const { return home_frame_; }

  void update() override;

 protected:
  void doReset() override;
  void raiseOrderingError(std::string /*message*/) override {}

 private:
  void updateState(LocalEnvironment& state) const;

  // The writers' record, under mutex_, and the copy readers take, first and together: each step
  // writes them.
  LocalEnvironment current_;
  mutable std::mutex mutex_;
  SeqLocked<LocalEnvironment> published_;
  EcefHomeFrame home_frame_;
  LocalEnvironment initial_;
  GeoOrigin home_;
};

}  // namespace qalt
