#pragma once

#include <Eigen/Core>

namespace qalt {

// A home point with its WGS-84 earth-centred, earth-fixed (ECEF) position and the rotation
// between local north-east-up and ECEF, for geodetic conversions about the home.
struct EcefHomeFrame {
  // What a body's step reads (local to ECEF) first and together.
  Eigen::Vector3d ecef = Eigen::Vector3d::Zero();  // m
  // Columns: the ECEF unit vectors of local north, east and up; maps (north, east, up) to an
  // ECEF offset.
  Eigen::Matrix3d local_to_ecef = Eigen::Matrix3d::Identity();
  // Rows: the same vectors.
  Eigen::Matrix3d ecef_to_local = Eigen::Matrix3d::Identity();
  double latitude_deg = 0;
  double longitude_deg = 0;
  double latitude_rad = 0;
  double longitude_rad = 0;
  float altitude_m = 0;
};

// Fills `frame` for the point at the given latitude and longitude (degrees) and altitude (m).
void geoOriginFromGeoPoint(EcefHomeFrame& frame, double latitude_deg, double longitude_deg,
                           float altitude_m);

// The WGS-84 ECEF position (m) of a geodetic point (degrees, metres).
Eigen::Vector3d geodeticToEcef(double latitude_deg, double longitude_deg, double altitude_m);

// North, east and down (m) of a geodetic point from the frame's home: exact on the ellipsoid,
// the NED frame being the tangent plane at the home.
Eigen::Vector3d geoPointToNed(const EcefHomeFrame& frame, double latitude_deg, double longitude_deg,
                              float altitude_m);

// WGS-84 ECEF (m) to geodetic latitude and longitude (degrees) and altitude (m), by Heikkinen's
// closed form.
void ecefToGeodetic(double x, double y, double z, double& latitude_deg, double& longitude_deg,
                    float& altitude_m);

}  // namespace qalt
