/*
 * Computes the sun's angles for a moment and place, and converts between epoch seconds and local
 * date text. The functions share no state and meet only in the epoch seconds: the angles need no
 * time zone, while both text conversions use the C library's local one.
 */
#include "Source/SimMode/sun_position.h"

#include <cmath>
#include <ctime>

namespace qalt {

SunPosition sunPositionAt(int64_t seconds_since_epoch, double latitude_deg, double longitude_deg) {
  constexpr double kDegreesToRadians = 0.017453292519943295;
  constexpr double kRadiansToDegrees = 57.29577951308232;
  const double t = static_cast<double>(seconds_since_epoch);
  // Mean anomaly and ecliptic longitude of the sun, in radians.
  const double m = t * 1.9909687493724557e-7 - 182.2505262488966;
  const double l = m + 0.033419564517187424 * std::sin(m) +
                   0.00034906585039886593 * std::sin(2 * m) +
                   5.235987755982988e-6 * std::sin(3 * m) + 4.938185716373701;
  const double declination = std::asin(0.39778369665145874 * std::sin(l));
  const double right_ascension = std::atan2(0.9174792170524597 * std::sin(l), std::cos(l));
  // Never reduced to one turn, since only its sine and cosine are used. East longitude adds: 90
  // degrees puts it a quarter turn ahead.
  const double hour_angle = t * 7.292115373194e-5 - 69031.6083158997 +
                            longitude_deg * kDegreesToRadians - right_ascension;
  const double latitude = latitude_deg * kDegreesToRadians;
  SunPosition position;
  // atan2 measures from south, within 180 degrees either way; adding 180 makes it run from north.
  // With hour angle and declination 0 at latitude 50, atan2 gives 0, so the azimuth is 180.
  position.azimuth =
      std::atan2(std::sin(hour_angle), std::cos(hour_angle) * std::sin(latitude) -
                                           std::tan(declination) * std::cos(latitude)) *
          kRadiansToDegrees +
      180;
  position.altitude = std::asin(std::cos(declination) * std::cos(latitude) * std::cos(hour_angle) +
                                std::sin(declination) * std::sin(latitude)) *
                      kRadiansToDegrees;
  return position;
}

std::string formatLocalTime(int64_t seconds_since_epoch, const std::string& format) {
  const std::time_t moment = static_cast<std::time_t>(seconds_since_epoch);
  std::tm local{};
  if (localtime_r(&moment, &local) == nullptr)
    return std::string();
  char buffer[1024];
  // strftime returns 0 when the text and its terminator exceed the buffer, whose contents are then
  // unspecified; building by length gives an empty string.
  const std::size_t length = std::strftime(buffer, sizeof buffer, format.c_str(), &local);
  return std::string(buffer, length);
}

bool parseLocalDateTime(const std::string& text, bool is_dst, int64_t& seconds_since_epoch) {
  std::tm local{};
  const char* end = strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &local);
  // strptime stops after the format, so trailing text must be refused here.
  if (end == nullptr || *end != '\0')
    return false;
  local.tm_isdst = is_dst ? 1 : 0;
  const std::time_t moment = std::mktime(&local);
  if (moment == static_cast<std::time_t>(-1))
    return false;
  // Written only on success; a failed parse leaves the caller's value alone.
  seconds_since_epoch = static_cast<int64_t>(moment);
  return true;
}

}  // namespace qalt
