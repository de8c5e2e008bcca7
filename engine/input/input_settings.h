#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace engine {

// Key names are text: "Up", "SpaceBar", "F1", "Gamepad_LeftX", "Gamepad_RightTriggerAxis", …

struct FInputAxisKeyMapping {
  std::string AxisName;
  std::string Key;
  float Scale = 1.0f;
};

struct FInputActionKeyMapping {
  std::string ActionName;
  std::string Key;
  bool bShift = false, bCtrl = false, bAlt = false, bCmd = false;
};

// Same names and keys (without regard to case) and the same scale or modifiers.
bool SameMapping(const FInputAxisKeyMapping& a, const FInputAxisKeyMapping& b);
bool SameMapping(const FInputActionKeyMapping& a, const FInputActionKeyMapping& b);

// The axis and action mappings, added at run time. Names and keys compare without regard to
// case. Safe from any thread.
class UInputSettings {
 public:
  static UInputSettings& Get();
  // An identical mapping is not added twice.
  void AddAxisMapping(const FInputAxisKeyMapping& mapping);
  void AddActionMapping(const FInputActionKeyMapping& mapping);
  void RemoveAxisMapping(const FInputAxisKeyMapping& mapping);
  void RemoveActionMapping(const FInputActionKeyMapping& mapping);
  std::vector<FInputAxisKeyMapping> GetAxisMappings() const;
  std::vector<FInputActionKeyMapping> GetActionMappings() const;
  // Mappings for one axis or action name.
  std::vector<FInputAxisKeyMapping> AxisMappingsFor(const std::string& axis) const;
  std::vector<std::string> ActionKeysFor(const std::string& action) const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::vector<FInputAxisKeyMapping> axes_;
  std::vector<FInputActionKeyMapping> actions_;
};

}  // namespace engine
