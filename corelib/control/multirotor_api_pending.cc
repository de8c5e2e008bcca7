// Path following, manual flight and trim estimation are not built yet. Until they are, these
// operations refuse plainly instead of flying; derived APIs and tests may replace them. This file
// goes when the real operations land.

#include <string>

#include "corelib/control/multirotor_api_base.h"

namespace qalt {
namespace {

[[noreturn]] void refuseUnbuilt(const char* operation) {
  throw VehicleApiBase::VehicleCommandNotImplementedException(std::string(operation) +
                                                              " is not available in this build");
}

}  // namespace

bool MultirotorApiBase::moveOnPath(const std::vector<Vec3f>& /*path*/, float /*velocity*/,
                                   float /*timeout_sec*/, DrivetrainKind /*drivetrain*/,
                                   const YawTarget& /*yaw*/, float /*lookahead*/,
                                   float /*adaptive_lookahead*/) {
  refuseUnbuilt("moveOnPath");
}

bool MultirotorApiBase::moveToPosition(float /*x*/, float /*y*/, float /*z*/, float /*velocity*/,
                                       float /*timeout_sec*/, DrivetrainKind /*drivetrain*/,
                                       const YawTarget& /*yaw*/, float /*lookahead*/,
                                       float /*adaptive_lookahead*/) {
  refuseUnbuilt("moveToPosition");
}

bool MultirotorApiBase::moveToZ(float /*z*/, float /*velocity*/, float /*timeout_sec*/,
                                const YawTarget& /*yaw*/, float /*lookahead*/,
                                float /*adaptive_lookahead*/) {
  refuseUnbuilt("moveToZ");
}

bool MultirotorApiBase::moveToGPS(float /*latitude*/, float /*longitude*/, float /*altitude*/,
                                  float /*velocity*/, float /*timeout_sec*/,
                                  DrivetrainKind /*drivetrain*/, const YawTarget& /*yaw*/,
                                  float /*lookahead*/, float /*adaptive_lookahead*/) {
  refuseUnbuilt("moveToGPS");
}

float MultirotorApiBase::computeLookahead(float /*velocity*/, float /*adaptive_lookahead*/,
                                          float /*multiplier_a*/, float /*multiplier_b*/) const {
  refuseUnbuilt("computeLookahead");
}

bool MultirotorApiBase::moveByManual(float /*vx_max*/, float /*vy_max*/, float /*z_span*/,
                                     float /*duration*/, DrivetrainKind /*drivetrain*/,
                                     const YawTarget& /*yaw*/) {
  refuseUnbuilt("moveByManual");
}

RCData MultirotorApiBase::estimateRCTrims(float /*trimduration*/, float /*min_count_for_trim*/,
                                          float /*max_trim*/) {
  refuseUnbuilt("estimateRCTrims");
}

}  // namespace qalt
