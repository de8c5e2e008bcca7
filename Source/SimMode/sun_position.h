#pragma once

#include <cstdint>
#include <string>

namespace qalt {

// Where the sun stands, seen from a point on the earth at a moment, in degrees: azimuth from
// north through east, altitude above the horizon.
struct SunPosition {
  double azimuth = 0;
  double altitude = 0;
};

// A low-precision solar position (good to a fraction of a degree, ample for lighting a level).
SunPosition sunPositionAt(int64_t seconds_since_epoch, double latitude_deg, double longitude_deg);

// The local-time text of the moment by an strftime format; empty when it cannot be formatted.
std::string formatLocalTime(int64_t seconds_since_epoch, const std::string& format);

// Seconds since the epoch of a local "%Y-%m-%d %H:%M:%S" text whose daylight-saving flag is
// `is_dst`; false when the text does not match.
bool parseLocalDateTime(const std::string& text, bool is_dst, int64_t& seconds_since_epoch);

}  // namespace qalt
