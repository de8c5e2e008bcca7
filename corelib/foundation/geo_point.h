#pragma once

namespace qalt {

// A WGS-84 geodetic point.
struct GeoPoint {
  double latitude = 0;   // degrees
  double longitude = 0;  // degrees
  float altitude = 0;    // metres

  GeoPoint() = default;
  GeoPoint(double latitude_in, double longitude_in, float altitude_in)
      : latitude(latitude_in), longitude(longitude_in), altitude(altitude_in) {}
};

// A home point with the values local-frame conversions need. Kept whole: setting the point
// recomputes the radians and the latitude's cosine and sine.
class GeoOrigin {
 public:
  GeoOrigin() { setHomePoint(GeoPoint()); }
  explicit GeoOrigin(const GeoPoint& home_point) { setHomePoint(home_point); }

  void setHomePoint(const GeoPoint& home_point);

  const GeoPoint& home_point() const { return home_point_; }
  double lat_rad() const { return lat_rad_; }
  double lon_rad() const { return lon_rad_; }
  double cos_lat() const { return cos_lat_; }
  double sin_lat() const { return sin_lat_; }

 private:
  GeoPoint home_point_;
  double lat_rad_ = 0;
  double lon_rad_ = 0;
  double cos_lat_ = 1;
  double sin_lat_ = 0;
};

}  // namespace qalt
