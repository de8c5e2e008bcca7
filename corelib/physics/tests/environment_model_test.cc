/*
 * Checks the record that an EnvironmentModel derives from a home point and an offset from it:
 * geographic position, gravity, temperature, pressure and density. An offset given to
 * setPosition() is followed by update() before the record is read, while moveTo() does the work of
 * both. Expected values are reference figures, closed formulas, or the result of a second route
 * through the same model. The last test calls the atmosphere functions directly, with heights in
 * kilometres.
 */
#include "corelib/physics/environment_model.h"

#include <cmath>

#include <gtest/gtest.h>

#include "corelib/physics/standard_atmosphere.h"

namespace qalt {
namespace {

LocalEnvironment homeAt(float altitude_m) {
  LocalEnvironment initial;
  initial.geo_point = GeoPoint(47.641468, -122.140165, altitude_m);
  return initial;
}

LocalEnvironment environmentAtHeight(float height_m) {
  EnvironmentModel model(homeAt(0));
  // Positions are north-east-down, so a height of 1000 m is z = -1000. With the home at altitude
  // 0, the height is also the altitude.
  model.setPosition(Vec3f(0, 0, -height_m));
  model.update();
  return model.getState();
}

// Reference values of the 1976 U.S. Standard Atmosphere at geometric altitudes.
TEST(EnvironmentModel, MatchesStandardAtmosphere) {
  struct Case {
    float altitude_m;
    float temperature_k;
    float pressure_pa;
    float density;
    float gravity;
  };
  const Case cases[] = {
      {0, 288.15f, 101325, 1.2250f, 9.80665f},
      {1000, 281.65f, 89876, 1.1117f, 9.80665f},
      {5000, 255.68f, 54048, 0.73643f, 9.80665f},
      {11000, 216.77f, 22700, 0.36480f, 9.80665f - 11000 * 3.0750828e-6f},
      {20000, 216.65f, 5529.3f, 0.088910f, 9.80665f - 20000 * 3.0750828e-6f},
      {40000, 250.35f, 287.14f, 0.0039957f, 9.80665f - 40000 * 3.0750828e-6f},
  };
  for (const Case& c : cases) {
    const LocalEnvironment env = environmentAtHeight(c.altitude_m);
    EXPECT_NEAR(env.geo_point.altitude, c.altitude_m, 0.01f) << c.altitude_m;
    // The lookup must go through geopotential height: at 11000 m the table wants 216.77 K, while a
    // geometric 11 km used directly would give 216.65 K and miss the 0.05 K tolerance.
    EXPECT_NEAR(env.temperature, c.temperature_k, 0.05f) << c.altitude_m;
    // Pressure runs from 101325 down to 287.14 Pa in the table, so the tolerance is a share of the
    // expected value, 0.2 %.
    EXPECT_NEAR(env.air_pressure, c.pressure_pa, c.pressure_pa * 2e-3f) << c.altitude_m;
    EXPECT_NEAR(env.air_density, c.density, c.density * 2e-3f) << c.altitude_m;
    EXPECT_FLOAT_EQ(env.gravity.z(), c.gravity) << c.altitude_m;
    EXPECT_EQ(env.gravity.x(), 0);
    EXPECT_EQ(env.gravity.y(), 0);
  }
}

TEST(EnvironmentModel, DensityRatioAtOneKilometre) {
  const float sea_level = environmentAtHeight(0).air_density;
  EXPECT_NEAR(sea_level, 1.225f, 1e-4f);
  EXPECT_NEAR(environmentAtHeight(1000).air_density / sea_level, 0.9075f, 5e-4f);
}

TEST(EnvironmentModel, GravityBands) {
  struct Case {
    float altitude_m;
    float gravity;
  };
  // The rows pin both edges of each band. Gravity is constant up to 10 km, linear from exactly 10
  // km (9.80665 - 0.030751 = 9.775899) and inverse-square from exactly 100 km. The sign of the
  // altitude counts, so at -10 km the linear term adds.
  const Case cases[] = {
      {9999, 9.80665f},
      {10000, 9.775899f},
      {-10000, 9.837401f},  // below -10 km gravity grows
      {99999, 9.80665f - 99999 * 3.0750828e-6f},
      {100000, 9.80665f / ((1 + 100000 * 1.5678559e-7f) * (1 + 100000 * 1.5678559e-7f))},
      {-100000, 9.80665f / ((1 - 100000 * 1.5678559e-7f) * (1 - 100000 * 1.5678559e-7f))},
  };
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(gravityAtAltitude(c.altitude_m), c.gravity) << c.altitude_m;
  }
  // The same edge through the model: if the trip from offset to altitude came out slightly under
  // 10000 m, the constant band would answer with 9.80665.
  EXPECT_FLOAT_EQ(environmentAtHeight(10000).gravity.z(), 9.775899f);
  EXPECT_FLOAT_EQ(environmentAtHeight(9999).gravity.z(), 9.80665f);
}

TEST(EnvironmentModel, OriginIsTheHomePoint) {
  for (float home_altitude : {-500.0f, 0.0f, 122.0f, 3000.0f}) {
    EnvironmentModel model(homeAt(home_altitude));
    // No position is set, so the record describes the home point itself. The four altitudes lie
    // within 10 km of sea level, where gravity is constant.
    model.update();
    const LocalEnvironment env = model.getState();
    EXPECT_NEAR(env.geo_point.latitude, 47.641468, 1e-9);
    EXPECT_NEAR(env.geo_point.longitude, -122.140165, 1e-9);
    EXPECT_NEAR(env.geo_point.altitude, home_altitude, 1e-3f);
    EXPECT_FLOAT_EQ(env.gravity.z(), 9.80665f);
    const float h_km = geopotentialAltitudeKm(home_altitude);
    EXPECT_FLOAT_EQ(env.temperature, standardAtmosphereTemperature(h_km));
  }
}

TEST(EnvironmentModel, NorthOffsetMovesLatitude) {
  EnvironmentModel model(homeAt(0));
  model.setPosition(Vec3f(1000, 0, 0));
  model.update();
  // 1 km north at this latitude is about 0.0089942 degrees.
  EXPECT_NEAR(model.getState().geo_point.latitude - 47.641468, 0.0089942, 1e-6);
  EXPECT_NEAR(model.getState().geo_point.longitude, -122.140165, 1e-7);
}

// A vehicle's step moves its environment in one call; it must give the record the two calls
// give, to the bit, wherever the vehicle is (and at once, with no update after it).
TEST(EnvironmentModel, MoveToGivesWhatSetPositionAndUpdateGive) {
  const Vec3f positions[] = {Vec3f(0, 0, 0),           Vec3f(0, 0, -0.0f),
                             Vec3f(12.5f, -3, -1.21f), Vec3f(1000, -2000, -50),
                             Vec3f(-0.001f, 0, 30),    Vec3f(0, 0, -11000)};
  // Both models live through the whole list, so a field left over from the previous position would
  // also show as a difference.
  EnvironmentModel two_calls(homeAt(120));
  EnvironmentModel one_call(homeAt(120));
  for (const Vec3f& position : positions) {
    two_calls.setPosition(position);
    two_calls.update();
    one_call.moveTo(position);
    const LocalEnvironment expected = two_calls.getState();
    const LocalEnvironment got = one_call.getState();
    EXPECT_EQ(got.position, expected.position);
    EXPECT_EQ(got.geo_point.latitude, expected.geo_point.latitude) << position.transpose();
    EXPECT_EQ(got.geo_point.longitude, expected.geo_point.longitude) << position.transpose();
    EXPECT_EQ(got.geo_point.altitude, expected.geo_point.altitude) << position.transpose();
    EXPECT_EQ(got.gravity, expected.gravity) << position.transpose();
    EXPECT_EQ(got.air_pressure, expected.air_pressure) << position.transpose();
    EXPECT_EQ(got.temperature, expected.temperature) << position.transpose();
    EXPECT_EQ(got.air_density, expected.air_density) << position.transpose();
  }
}

TEST(EnvironmentModel, ResetRestoresInitialRecord) {
  EnvironmentModel model(homeAt(0));
  model.setPosition(Vec3f(0, 0, -5000));
  model.update();
  model.reset();
  // Read with no update() after reset(), so reset() itself has to bring back the position and the
  // air values.
  const LocalEnvironment env = model.getState();
  EXPECT_EQ(env.position, Vec3f::Zero());
  EXPECT_FLOAT_EQ(env.air_density, model.getInitialState().air_density);
}

TEST(StandardAtmosphere, LayerBoundsAreInclusiveAtTheTop) {
  // Exactly 84.85 km still uses the 71-84.85 km layer; above it the floor values apply.
  EXPECT_FLOAT_EQ(standardAtmosphereTemperature(84.85f), 214.65f - 2 * (84.85f - 71));
  // Only 10 m above the layer's top the temperature drops from 186.95 K (214.65 - 2 * 13.85) to
  // the floor of 3 K.
  EXPECT_FLOAT_EQ(standardAtmosphereTemperature(84.86f), 3);
  EXPECT_FLOAT_EQ(standardAtmospherePressure(84.86f, 3), 0.001f);
  EXPECT_NEAR(airDensity(0.001f, 3), 1.16e-6f, 1e-8f);
  EXPECT_FLOAT_EQ(standardAtmosphereTemperature(11), 216.65f);
  // The boundary at 11 km belongs to the layer below it, so the expected pressure is that layer's
  // power law, about 22632 Pa.
  EXPECT_FLOAT_EQ(standardAtmospherePressure(11, 216.65f),
                  101325 * std::pow(288.15f / 216.65f, -5.255877f));
}

}  // namespace
}  // namespace qalt
