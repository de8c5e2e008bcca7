/*
 * Keeps a vehicle's sensors in two views: lists by kind for lookups, and one flat list that
 * resets, updates and reports walk. Insertion changes the lists by kind first and rebuilds the
 * flat one from them, so the two agree. Nothing here locks.
 */
#include "corelib/physics/sensor_set.h"

#include <stdexcept>

#include "corelib/foundation/string_utils.h"

namespace qalt {

namespace {

bool isKnownKind(SensorKind kind) {
  const int value = static_cast<int>(kind);
  return value >= 1 && value <= 6;
}

}  // namespace

// The range check comes before the cast, since a negative kind would turn into a huge index.
const std::vector<SimSensor*>* SensorSet::findKind(SensorKind kind) const {
  return isKnownKind(kind) ? &by_kind_[static_cast<size_t>(kind)] : nullptr;
}

void SensorSet::insert(SimSensor* sensor, SensorKind kind) {
  if (sensor == nullptr) {
    throw std::invalid_argument("SensorSet cannot hold a null sensor");
  }
  if (!isKnownKind(kind)) {
    throw std::invalid_argument(common_utils::Utils::formatString(
        "SensorSet: sensor kind %d of \"%s\" is not a sensor kind (1 to 6)", static_cast<int>(kind),
        sensor->getSensorName().c_str()));
  }
  sensor->setParent(this);
  by_kind_[static_cast<size_t>(kind)].push_back(sensor);
  // Rebuilt whole, because a new sensor may belong in the middle: inserting kind 3 and then kind 1
  // must leave kind 1 first.
  in_order_.clear();
  for (const std::vector<SimSensor*>& sensors : by_kind_) {
    in_order_.insert(in_order_.end(), sensors.begin(), sensors.end());
  }
}

void SensorSet::clear() {
  // This writes to each sensor, so they must still be alive when the set is cleared.
  for (SimSensor* sensor : in_order_) {
    sensor->setParent(nullptr);
  }
  for (std::vector<SimSensor*>& sensors : by_kind_) {
    sensors.clear();
  }
  in_order_.clear();
}

uint32_t SensorSet::countOfKind(SensorKind kind) const {
  const std::vector<SimSensor*>* sensors = findKind(kind);
  return sensors ? static_cast<uint32_t>(sensors->size()) : 0;
}

SimSensor* SensorSet::getByKind(SensorKind kind, uint32_t index) const {
  const std::vector<SimSensor*>* sensors = findKind(kind);
  if (sensors == nullptr || sensors->empty()) {
    return nullptr;
  }
  if (index >= sensors->size()) {
    throw std::out_of_range("invalid vector subscript");
  }
  return (*sensors)[index];
}

void SensorSet::update() {
  SteppedObject::update();
  // An exception from one sensor ends the walk, and those after it miss this step.
  for (SimSensor* sensor : in_order_) {
    sensor->update();
  }
}

void SensorSet::writeReport(ReportWriter& writer) {
  for (SimSensor* sensor : in_order_) {
    sensor->writeReport(writer);
  }
}

void SensorSet::doReset() {
  for (SimSensor* sensor : in_order_) {
    sensor->reset();
  }
}

}  // namespace qalt
