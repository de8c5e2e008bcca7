#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "corelib/foundation/settings/sensor_settings.h"
#include "corelib/physics/sim_sensor.h"
#include "corelib/physics/stepped_object.h"

namespace qalt {

// Every sensor kind, in the order the set steps and reports its groups.
inline constexpr SensorKind kSensorKinds[] = {SensorKind::Barometer, SensorKind::Imu,
                                              SensorKind::Gps,       SensorKind::Magnetometer,
                                              SensorKind::Distance,  SensorKind::Lidar};

// A vehicle's sensors (not owned) by kind, each kind's in insertion order. Reset, updated and
// reported kind by kind on the physics thread; built before the first reset and then left alone,
// so other threads may walk it (`countOfKind`, `getByKind`) while it is stepped.
class SensorSet : public SteppedObject {
 public:
  // Throws std::invalid_argument for a null sensor or a kind outside 1 to 6.
  void insert(SimSensor* sensor, SensorKind kind);
  // Forgets every sensor (the sensors themselves are not touched).
  void clear();

  uint32_t countOfKind(SensorKind kind) const;
  // Null when the vehicle has no sensor of the kind; an index at or past the kind's count throws
  // std::out_of_range "invalid vector subscript".
  SimSensor* getByKind(SensorKind kind, uint32_t index) const;

  // The ordering check, then every sensor in kind order.
  void update() override;
  void writeReport(ReportWriter& writer) override;

 protected:
  void doReset() override;

 private:
  // The kind's sensors; null for a kind outside 1 to 6.
  const std::vector<SimSensor*>* findKind(SensorKind kind) const;

  // Indexed by the kind's number; slot 0 stays empty.
  std::array<std::vector<SimSensor*>, 7> by_kind_;
  // Every sensor in the order the set steps them, kind by kind: a step walks one list and the
  // sensors, not a group object and its list for each kind, each line met cold after a sleep.
  std::vector<SimSensor*> in_order_;
};

}  // namespace qalt
