#pragma once

#include <vector>

namespace engine {

// A curve of keys (time, value) read by linear interpolation; before the first key and after the
// last it holds the end value, and a curve without keys reads 0. Keys stay sorted by time; a key
// at the time of an existing one replaces its value.
class FRichCurve {
 public:
  struct FKey {
    float Time = 0.0f;
    float Value = 0.0f;
  };

  void AddKey(float time, float value);
  void Reset() { keys_.clear(); }
  float Eval(float time) const;
  const std::vector<FKey>& GetKeys() const { return keys_; }

 private:
  std::vector<FKey> keys_;
};

// A curve held by value in settings structures, as the callers edit it.
struct FRuntimeFloatCurve {
  FRichCurve EditorCurveData;
  FRichCurve* GetRichCurve() { return &EditorCurveData; }
  const FRichCurve* GetRichCurveConst() const { return &EditorCurveData; }
};

}  // namespace engine
