/*
 * Keeps a body's position and derives its geodetic point, air properties and gravity from it.
 * Writers change the current record under the mutex and then publish a whole copy, which getState
 * reads without taking that mutex. The home frame is set in the constructor and only read
 * afterwards.
 */
#include "corelib/physics/environment_model.h"

#include "corelib/physics/standard_atmosphere.h"

namespace qalt {

EnvironmentModel::EnvironmentModel(const LocalEnvironment& initial)
    : current_(initial), initial_(initial), home_(initial.geo_point) {
  // Must come before updateState, which places the position relative to this frame.
  geoOriginFromGeoPoint(home_frame_, initial.geo_point.latitude, initial.geo_point.longitude,
                        initial.geo_point.altitude);
  // Completes the initial record so that a reset can restore it without recomputing. Its geo point
  // moves with the starting position: 10 m up gives an altitude 10 m above the home, while home_
  // keeps the point passed in.
  updateState(initial_);
  current_ = initial_;
  published_.set(current_);
}

void EnvironmentModel::setPosition(const Vec3f& position_ned) {
  std::lock_guard<std::mutex> guard(mutex_);
  current_.position = position_ned;
  // Until the next update(), readers see the new position with the previous geo point, air values
  // and gravity.
  published_.set(current_);
}

void EnvironmentModel::moveTo(const Vec3f& position_ned) {
  std::lock_guard<std::mutex> guard(mutex_);
  current_.position = position_ned;
  updateState(current_);
  published_.set(current_);
}

LocalEnvironment EnvironmentModel::getState() const {
  return published_.get();
}

void EnvironmentModel::update() {
  // Deliberately no ordering check: the owner may update before the first reset.
  std::lock_guard<std::mutex> guard(mutex_);
  updateState(current_);
  published_.set(current_);
}

void EnvironmentModel::doReset() {
  std::lock_guard<std::mutex> guard(mutex_);
  current_ = initial_;
  published_.set(current_);
}

void EnvironmentModel::updateState(LocalEnvironment& state) const {
  const Eigen::Vector3d local_neu(state.position.x(), state.position.y(), -state.position.z());
  const Eigen::Vector3d ecef = home_frame_.local_to_ecef * local_neu + home_frame_.ecef;
  ecefToGeodetic(ecef.x(), ecef.y(), ecef.z(), state.geo_point.latitude, state.geo_point.longitude,
                 state.geo_point.altitude);

  const float altitude_m = state.geo_point.altitude;
  const float h_km = geopotentialAltitudeKm(altitude_m);
  // The order matters: pressure needs the temperature, and density needs both. These use
  // geopotential height in km, whereas gravity takes the geometric altitude in metres.
  state.temperature = standardAtmosphereTemperature(h_km);
  state.air_pressure = standardAtmospherePressure(h_km, state.temperature);
  state.air_density = airDensity(state.air_pressure, state.temperature);
  state.gravity = Vec3f(0, 0, gravityAtAltitude(altitude_m));
}

}  // namespace qalt
