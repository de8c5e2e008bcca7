/*
 * Checks what MagnetometerSensor reads and the geomagnetic field model behind it. readingAt gives
 * one noiseless reading for a heading and a place, which is compared with the constant field or
 * the dipole's. geoMagneticField is then tested on its own against vectorDipoleNed, a second
 * derivation of the same dipole by vectors. The remaining tests cover bias, noise, scale, reset, a
 * bad source and the report. The sensor samples less often than the clock steps, so a reading has
 * to wait for several steps.
 */
#include "corelib/sensors/magnetometer_sensor.h"

#include <cmath>
#include <stdexcept>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "corelib/foundation/rotations.h"
#include "corelib/physics/report_writer.h"
#include "corelib/sensors/geomagnetic_field.h"
#include "corelib/sensors/tests/sensor_test_support.h"

namespace qalt {
namespace {

using testing::GroundTruth;
using testing::sensorRecord;
using ::testing::ThrowsMessage;

void expectNear(const Vec3f& actual, const Vec3f& expected, float tolerance) {
  EXPECT_NEAR(actual.x(), expected.x(), tolerance);
  EXPECT_NEAR(actual.y(), expected.y(), tolerance);
  EXPECT_NEAR(actual.z(), expected.z(), tolerance);
}

MagnetometerSpec noiseless(MagneticReferenceSource source) {
  MagnetometerSpec spec;
  spec.noise_sigma = Vec3f::Zero();
  spec.ref_source = source;
  return spec;
}

// One reading of a noiseless magnetometer on a body at the given yaw and home.
Vec3f readingAt(const MagnetometerSpec& spec, float yaw, const GeoPoint& home) {
  GroundTruth truth(home);
  BodyKinematics state;
  state.orientation = toQuaternion(0, 0, yaw);
  truth.kinematics.setState(state);
  MagnetometerSensor mag("mag", spec);
  truth.attach(mag);
  // Six steps of 3 ms reach only 18 ms, and the output would still hold no sample.
  for (int i = 0; i < 7; ++i) {  // the first due update at 21 ms
    truth.step(mag);
  }
  return mag.getOutput().magnetic_field_body;
}

TEST(MagnetometerSensor, ConstantSourceRotatesIntoTheBodyFrame) {
  const MagnetometerSpec spec = noiseless(MagneticReferenceSource::Constant);
  const GeoPoint anywhere(10, 20, 30);
  // At yaw 0 the body axes are north, east and down, so the constant field comes out as it stands,
  // whatever the home.
  expectNear(readingAt(spec, 0, anywhere), Vec3f(0.34252f, 0.09805f, 0.93438f), 1e-6f);
  // Facing east, north is to the left.
  expectNear(readingAt(spec, static_cast<float>(M_PI / 2), anywhere),
             Vec3f(0.09805f, -0.34252f, 0.93438f), 1e-6f);
  MagnetometerSpec doubled = spec;
  doubled.scale_factor = 2;
  expectNear(readingAt(doubled, 0, anywhere), Vec3f(0.68504f, 0.1961f, 1.86876f), 1e-6f);
}

TEST(MagnetometerSensor, DipoleModelAtTheEquatorAndPrimeMeridian) {
  const Vec3f field = readingAt(noiseless(MagneticReferenceSource::DipoleModel), 0, GeoPoint());
  // In gauss, where geoMagneticField gives tesla. At (0, 0) the strength is 0.312 * sqrt(1 + 3 *
  // 0.0503^2) = 0.3132, with 0.0503 the sine of the magnetic latitude.
  expectNear(field, Vec3f(0.3075f, -0.0501f, 0.0314f), 2e-4f);
  EXPECT_NEAR(field.norm(), 0.3132f, 5e-4f);
}

TEST(GeoMagneticField, FallsWithTheCubeOfTheDistance) {
  double declination = 0, inclination = 0;
  const Vec3f ground = geoMagneticField(GeoPoint(30, 40, 0), declination, inclination);
  // The next call overwrites both output arguments, so the value at the ground is kept here.
  const double ground_inclination = inclination;
  // An altitude of one earth radius doubles the distance from the centre, and 2^3 = 8.
  const Vec3f high = geoMagneticField(GeoPoint(30, 40, 6378137), declination, inclination);
  EXPECT_NEAR(ground.norm() / high.norm(), 8, 1e-4);
  EXPECT_NEAR(inclination, ground_inclination, 1e-12);
  // Declination and inclination give the field's direction.
  EXPECT_NEAR(std::atan2(high.y(), high.x()), declination, 1e-6);
  // On the dipole's axis the declination is undefined and taken as 0.
  const double axis_latitude = 90 - std::asin(0.16831738129244303) * 180 / M_PI;
  // The axis lies at about 80.31, -72.62 degrees, the pole that vectorDipoleNed uses.
  const double axis_longitude = -1.2674581507351816 * 180 / M_PI;
  const Vec3f polar =
      geoMagneticField(GeoPoint(axis_latitude, axis_longitude, 0), declination, inclination);
  // Over the pole the field has no horizontal part, so dividing by its length would give NaN.
  EXPECT_FALSE(polar.hasNaN());
}

// The field of a dipole at the earth's centre as a vector, B = B0 (R/r)^3 (p - 3 (p.u) u) with u
// the unit vector to the place and p the unit vector to the axis' northern pole, taken into the
// place's north, east, down frame.
Eigen::Vector3d vectorDipoleNed(double latitude_deg, double longitude_deg) {
  const double to_rad = M_PI / 180;
  auto unit = [&](double lat, double lon) {
    return Eigen::Vector3d(std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon),
                           std::sin(lat));
  };
  const double lat = latitude_deg * to_rad;
  const double lon = longitude_deg * to_rad;
  const Eigen::Vector3d pole = unit(80.31 * to_rad, -72.62 * to_rad);
  const Eigen::Vector3d up = unit(lat, lon);
  // At the surface R/r is 1. Over the pole p = u gives -2u, twice B0 straight down; on the
  // magnetic equator p.u = 0 leaves B0 along p, level and northward.
  const Eigen::Vector3d field = 3.12e-5 * (pole - 3 * pole.dot(up) * up);
  const Eigen::Vector3d north(-std::sin(lat) * std::cos(lon), -std::sin(lat) * std::sin(lon),
                              std::cos(lat));
  const Eigen::Vector3d east(-std::sin(lon), std::cos(lon), 0);
  // Down is the reverse of up, so a field pointing into the ground has a positive z and a positive
  // inclination.
  return Eigen::Vector3d(field.dot(north), field.dot(east), -field.dot(up));
}

TEST(GeoMagneticField, PointsAsATiltedDipoleDoes) {
  struct Place {
    double latitude, longitude;
    double inclination_deg, declination_deg;  // rounded, as a check on the test's own dipole
  };
  // The places lie on both sides of the equator and of the prime meridian, so that a wrong sign
  // shows; the two in the south have negative inclinations.
  const Place places[] = {
      {-33.9, 151.2, -59.7, 8.8},   {60, 30, 71.8, -17.4},   {0, 0, 5.75, -9.26},
      {47.64, -122.14, 69.6, 12.4}, {-75, 10, -80.3, -31.2}, {20, 170, 28.7, 8.9},
  };
  const double to_deg = 180 / M_PI;
  for (const Place& place : places) {
    SCOPED_TRACE(::testing::Message() << place.latitude << ", " << place.longitude);
    const Eigen::Vector3d expected = vectorDipoleNed(place.latitude, place.longitude);
    const double expected_inclination = std::atan2(expected.z(), expected.head<2>().norm());
    const double expected_declination = std::atan2(expected.y(), expected.x());
    EXPECT_NEAR(expected_inclination * to_deg, place.inclination_deg, 0.1);
    EXPECT_NEAR(expected_declination * to_deg, place.declination_deg, 0.1);

    double declination = 0, inclination = 0;
    const Vec3f field =
        geoMagneticField(GeoPoint(place.latitude, place.longitude, 0), declination, inclination);
    // The axis constants carry more digits than the pole the test places.
    EXPECT_NEAR(inclination * to_deg, expected_inclination * to_deg, 1e-3);
    EXPECT_NEAR(declination * to_deg, expected_declination * to_deg, 1e-3);
    EXPECT_LT((field.cast<double>() - expected).norm(), 1e-3 * expected.norm());
  }
}

TEST(MagnetometerSensor, NoiseBiasIsFixedByTheSeedsWithinItsRange) {
  const auto record = sensorRecord(SensorKind::Magnetometer, "mag", R"({"NoiseBias": 0.01})");
  const MagnetometerSensor first(*record);
  const MagnetometerSensor second(*record);
  EXPECT_EQ(first.getBias(), second.getBias());
  for (int k = 0; k < 3; ++k) {
    EXPECT_LE(std::abs(first.getBias()[k]), 0.01f);
  }
  // Each axis has a draw of its own.
  EXPECT_NE(first.getBias().x(), first.getBias().y());
  EXPECT_EQ(MagnetometerSensor(*sensorRecord(SensorKind::Magnetometer, "m")).getBias(),
            Vec3f::Zero());
}

TEST(MagnetometerSensor, AddsBiasAndNoiseOutsideTheScale) {
  MagnetometerSpec spec = noiseless(MagneticReferenceSource::Constant);
  spec.scale_factor = 2;
  spec.noise_bias = Vec3f::Constant(0.01f);
  spec.noise_sigma = Vec3f::Constant(0.005f);
  GroundTruth truth;
  MagnetometerSensor mag("mag", spec);
  truth.attach(mag);
  double sum_sq = 0;
  int samples = 0;
  TimePointNs last = 0;
  for (int i = 0; i < 60000; ++i) {
    truth.step(mag);
    const MagnetometerData out = mag.getOutput();
    // Steps between samples repeat the last reading, which would count one draw several times.
    if (out.time_stamp != last) {
      last = out.time_stamp;
      // What is left is the noise alone: x is 2 * 0.34252 plus the drawn bias plus noise. Were the
      // noise scaled too, the spread would be 0.01, not 0.005.
      const double d = out.magnetic_field_body.x() - 2 * 0.34252 - mag.getBias().x();
      sum_sq += d * d;
      ++samples;
      EXPECT_TRUE(out.magnetic_field_covariance.empty());
    }
  }
  EXPECT_NEAR(std::sqrt(sum_sq / samples), 0.005, 0.0003);
}

TEST(MagnetometerSensor, ResetReplaysTheNoiseAndKeepsTheBias) {
  GroundTruth truth;
  MagnetometerSensor mag(*sensorRecord(SensorKind::Magnetometer, "mag", R"({"NoiseBias": 0.01})"));
  const Vec3f bias = mag.getBias();
  truth.attach(mag);
  auto run = [&] {
    std::vector<Vec3f> fields;
    for (int i = 0; i < 200; ++i) {
      truth.step(mag);
      // The field is kept after every step, new sample or not, so the two runs must also agree on
      // when samples arrive.
      fields.push_back(mag.getOutput().magnetic_field_body);
    }
    return fields;
  };
  const std::vector<Vec3f> first = run();
  mag.reset();
  const std::vector<Vec3f> second = run();
  // As from the start: no reading until the first sample (21 ms), then the same ones; nothing
  // from before the reset shows after it.
  EXPECT_EQ(second, first);
  EXPECT_EQ(mag.getBias(), bias);
}

TEST(MagnetometerSensor, RejectsAnUnknownReferenceSource) {
  MagnetometerSpec spec;
  // The cast makes a value that names no source, which the constructor has to refuse.
  spec.ref_source = static_cast<MagneticReferenceSource>(2);
  EXPECT_THAT(
      [&] {
        MagnetometerSensor("mag", spec);
      },
      ThrowsMessage<std::invalid_argument>("magnetic reference source type is not recognized"));
}

TEST(MagnetometerSensor, ReportsTheBodyField) {
  GroundTruth truth;
  MagnetometerSensor mag("mag", noiseless(MagneticReferenceSource::Constant));
  truth.attach(mag);
  for (int i = 0; i < 7; ++i) {
    truth.step(mag);
  }
  ReportWriter writer;
  writer.setFormat(3, false);
  mag.writeReport(writer);
  // The number in brackets is the vector's length; the constant field is a unit vector, hence
  // 1.000.
  EXPECT_EQ(writer.getOutput(), "Mag-Vec: (1.000) - [0.343, 0.098, 0.934]\n");
}

}  // namespace
}  // namespace qalt
