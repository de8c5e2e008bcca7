// The sim mode's per-frame debug points of the lidars and distance sensors whose settings ask for
// them ("DrawDebugPoints"), drawn for one frame each in the pawn's world.

#include <exception>
#include <string>
#include <vector>

#include "Source/SimMode/sensor_debug_points.h"
#include "Source/SimMode/sim_mode_base.h"
#include "Source/World/vonr_blueprint_lib.h"
#include "corelib/control/vehicle_api_base.h"
#include "corelib/physics/sensor_set.h"
#include "corelib/sensors/distance_sensor.h"
#include "corelib/sensors/lidar_sensor.h"
#include "engine/core/color.h"
#include "engine/framework/debug_draw.h"

namespace qalt {

namespace {

// Long enough to last until the next frame draws them again.
constexpr float kDebugPointLifetimeSec = 0.03f;
constexpr float kLidarPointSize = 5;
constexpr float kDistancePointSize = 10;

// The pointers are borrowed from the vehicle's sensor set, so the list must not outlive the
// sensors.
template <class Sensor>
std::vector<Sensor*> sensorsOfKind(const VehicleApiBase& api, SensorKind kind) {
  std::vector<Sensor*> sensors;
  const SensorSet& set = api.getSensors();
  for (uint32_t i = 0; i < set.countOfKind(kind); ++i) {
    // The cast gives null both for a null entry and for a sensor of another class, so one test
    // drops both.
    if (auto* sensor = dynamic_cast<Sensor*>(set.getByKind(kind, i)))
      sensors.push_back(sensor);
  }
  return sensors;
}

void drawPoint(engine::UWorld* world, const engine::FVector& location, float size) {
  engine::DrawDebugPoint(world, location, size, engine::FColor::Green(), /*persistent=*/false,
                         kDebugPointLifetimeSec, /*depth_priority=*/0);
}

}  // namespace

// The list is rebuilt only when registry_changes_ differs from the count it was built at;
// otherwise the frame reuses it. The reference is to the member itself, so a later call may change
// what the caller holds.
const std::vector<ASimModeBase::DebugDrawnVehicle>& ASimModeBase::debugDrawnVehicles() {
  if (debug_drawn_as_of_ == registry_changes_)
    return debug_drawn_;
  debug_drawn_.clear();
  for (VehicleSimInterface* vehicle : registeredAdapters()) {
    // Registered vehicles that are not pawn adapters are passed over, since the drawing needs an
    // adapter's NED transform.
    auto* adapter = dynamic_cast<PawnSimAdapter*>(vehicle);
    VehicleApiBase* api =
        adapter != nullptr ? api_provider_->getVehicleApi(adapter->getVehicleName()) : nullptr;
    if (api != nullptr)
      debug_drawn_.push_back({adapter, api});
  }
  // Stamped last: if building the list throws, the old stamp stays and the next call builds it
  // again.
  debug_drawn_as_of_ = registry_changes_;
  return debug_drawn_;
}

void ASimModeBase::drawLidarPoints() {
  // Once a full pass has found no lidar that asks for points, later frames stop here without
  // looking at a single vehicle. The first pass has to run to learn this.
  if (lidar_checks_done_ && !lidar_draw_debug_points_)
    return;
  for (const DebugDrawnVehicle& vehicle : debugDrawnVehicles()) {
    for (LidarSensor* lidar : sensorsOfKind<LidarSensor>(*vehicle.api, SensorKind::Lidar)) {
      if (!lidar->getSpec().draw_debug_points)
        continue;
      lidar_draw_debug_points_ = true;
      // Held as one sample, so the points and the pose they are placed with come from the same
      // reading.
      const LidarData sample = lidar->getOutput();
      // A scan that hit nothing leaves the other lidars to draw theirs.
      if (sample.point_cloud.size() < 3)
        continue;
      try {
        // The cloud is a flat run of x, y, z. Testing i + 2 leaves out an incomplete last point:
        // with 7 values, i takes 0 and 3, and stops at 6 because 8 is past the end.
        for (size_t i = 0; i + 2 < sample.point_cloud.size(); i += 3) {
          const Vec3f point(sample.point_cloud[i], sample.point_cloud[i + 1],
                            sample.point_cloud[i + 2]);
          // Two steps: the point goes from the lidar's data frame into the vehicle's NED frame,
          // then through the adapter's transform into world coordinates.
          const Vec3f ned = lidarPointInVehicleFrame(point, lidar->getDataFrame(), sample.pose);
          drawPoint(GetWorld(), vehicle.adapter->getNedTransform().fromLocalNed(ned),
                    kLidarPointSize);
        }
      } catch (const std::exception& error) {
        // A frame the drawing does not know must not end the frame loop.
        UVonrBlueprintLib::LogMessage("Lidar \"" + lidar->getSensorName() + "\" debug points: ",
                                      error.what(), LogDebugLevel::Failure, 60);
      }
    }
  }
  lidar_checks_done_ = true;
}

const std::vector<ASimModeBase::DebugDrawnDistanceSensor>&
ASimModeBase::debugDrawnDistanceSensors() {
  // Refreshed first, because the sensor list below is built from it and both follow the same
  // registry count.
  const std::vector<DebugDrawnVehicle>& vehicles = debugDrawnVehicles();
  if (distance_drawn_as_of_ == registry_changes_)
    return distance_drawn_;
  distance_drawn_.clear();
  for (const DebugDrawnVehicle& vehicle : vehicles) {
    for (DistanceSensor* sensor :
         sensorsOfKind<DistanceSensor>(*vehicle.api, SensorKind::Distance)) {
      // Read only while the list is built, unlike the lidars' flag, which is read on each drawing
      // pass. A change to it shows after the next registry change.
      if (sensor->getSpec().draw_debug_points)
        distance_drawn_.push_back({vehicle.adapter, sensor});
    }
  }
  distance_drawn_as_of_ = registry_changes_;
  return distance_drawn_;
}

void ASimModeBase::drawDistanceSensorPoints() {
  for (const DebugDrawnDistanceSensor& drawn : debugDrawnDistanceSensors()) {
    const BodyKinematics kinematics = drawn.adapter->getGroundTruthKinematics();
    const DistanceSensorData reading = drawn.sensor->getOutput();
    // The beam starts at the sensor's pose relative to the vehicle, on top of the vehicle's
    // current true pose, and runs for the measured distance.
    const Vec3f end = distanceSensorBeamEnd(Pose3D(kinematics.position, kinematics.orientation),
                                            reading.relative_pose, reading.distance);
    drawPoint(GetWorld(), drawn.adapter->getNedTransform().fromLocalNed(end), kDistancePointSize);
  }
}

}  // namespace qalt
