/*
 * Keeps the process-wide axis and action mappings behind one mutex, which each method that touches
 * the lists holds until it returns. Reads give back copies, so a caller can walk a result while
 * other threads add or remove mappings. SameMapping decides both what is a duplicate on adding and
 * what matches on removal.
 */
#include "engine/input/input_settings.h"

#include <algorithm>

#include "engine/core/strings.h"

namespace engine {
bool SameMapping(const FInputAxisKeyMapping& a, const FInputAxisKeyMapping& b) {
  // Scale is compared exactly, so one key bound to an axis with scales 1 and -1 makes two separate
  // mappings.
  return EqualsIgnoreCase(a.AxisName, b.AxisName) && EqualsIgnoreCase(a.Key, b.Key) &&
         a.Scale == b.Scale;
}

bool SameMapping(const FInputActionKeyMapping& a, const FInputActionKeyMapping& b) {
  return EqualsIgnoreCase(a.ActionName, b.ActionName) && EqualsIgnoreCase(a.Key, b.Key) &&
         a.bShift == b.bShift && a.bCtrl == b.bCtrl && a.bAlt == b.bAlt && a.bCmd == b.bCmd;
}

UInputSettings& UInputSettings::Get() {
  // Created on the first call, which the language makes thread-safe for a local static. The object
  // is not destroyed at exit, so late callers can still use it.
  static UInputSettings* settings = new UInputSettings();
  return *settings;
}

void UInputSettings::AddAxisMapping(const FInputAxisKeyMapping& mapping) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& m : axes_) {
    if (SameMapping(m, mapping))
      return;
  }
  axes_.push_back(mapping);
}

void UInputSettings::AddActionMapping(const FInputActionKeyMapping& mapping) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& m : actions_) {
    if (SameMapping(m, mapping))
      return;
  }
  actions_.push_back(mapping);
}

void UInputSettings::RemoveAxisMapping(const FInputAxisKeyMapping& mapping) {
  std::lock_guard<std::mutex> lock(mutex_);
  // remove_if moves the kept entries forward in their order and erase cuts off the tail; without a
  // match nothing changes.
  axes_.erase(std::remove_if(axes_.begin(), axes_.end(),
                             [&](const FInputAxisKeyMapping& m) {
                               return SameMapping(m, mapping);
                             }),
              axes_.end());
}

void UInputSettings::RemoveActionMapping(const FInputActionKeyMapping& mapping) {
  std::lock_guard<std::mutex> lock(mutex_);
  actions_.erase(std::remove_if(actions_.begin(), actions_.end(),
                                [&](const FInputActionKeyMapping& m) {
                                  return SameMapping(m, mapping);
                                }),
                 actions_.end());
}

std::vector<FInputAxisKeyMapping> UInputSettings::GetAxisMappings() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return axes_;
}

std::vector<FInputActionKeyMapping> UInputSettings::GetActionMappings() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return actions_;
}

std::vector<FInputAxisKeyMapping> UInputSettings::AxisMappingsFor(const std::string& axis) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<FInputAxisKeyMapping> out;
  for (const auto& m : axes_) {
    if (EqualsIgnoreCase(m.AxisName, axis))
      out.push_back(m);
  }
  return out;
}

std::vector<std::string> UInputSettings::ActionKeysFor(const std::string& action) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> out;
  for (const auto& m : actions_) {
    // Only the key is returned, without its modifiers, so a key mapped both with and without Shift
    // appears twice.
    if (EqualsIgnoreCase(m.ActionName, action))
      out.push_back(m.Key);
  }
  return out;
}

void UInputSettings::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  axes_.clear();
  actions_.clear();
}

}  // namespace engine
