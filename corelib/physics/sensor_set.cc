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

const SensorSet::Group* SensorSet::findGroup(SensorKind kind) const {
  return isKnownKind(kind) ? groups_[static_cast<size_t>(kind)].get() : nullptr;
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
  std::unique_ptr<Group>& group = groups_[static_cast<size_t>(kind)];
  if (!group) {
    group = std::make_unique<Group>();
  }
  group->insert(sensor);
}

void SensorSet::clear() {
  for (std::unique_ptr<Group>& group : groups_) {
    group.reset();
  }
}

uint32_t SensorSet::countOfKind(SensorKind kind) const {
  const Group* group = findGroup(kind);
  return group ? static_cast<uint32_t>(group->getMembers().size()) : 0;
}

SimSensor* SensorSet::getByKind(SensorKind kind, uint32_t index) const {
  const Group* group = findGroup(kind);
  if (group == nullptr) {
    return nullptr;
  }
  if (index >= group->getMembers().size()) {
    throw std::out_of_range("invalid vector subscript");
  }
  return group->getMembers()[index];
}

void SensorSet::update() {
  SteppedObject::update();
  for (const std::unique_ptr<Group>& group : groups_) {
    if (group) {
      group->update();
    }
  }
}

void SensorSet::writeReport(ReportWriter& writer) {
  for (const std::unique_ptr<Group>& group : groups_) {
    if (group) {
      group->writeReport(writer);
    }
  }
}

void SensorSet::doReset() {
  for (const std::unique_ptr<Group>& group : groups_) {
    if (group) {
      group->reset();
    }
  }
}

}  // namespace qalt
