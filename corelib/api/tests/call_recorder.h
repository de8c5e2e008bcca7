#pragma once

// The call log and canned answers behind the recording fakes of the simulation interfaces.
// Tests of the layers above (RPC handlers, recording) drive a fake through the interface, then
// read which operations ran with which arguments, written as text.

#include <any>
#include <cstdio>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "corelib/api/camera_ref.h"
#include "corelib/foundation/geo_point.h"
#include "corelib/foundation/settings/image_request.h"
#include "corelib/foundation/value_types.h"
#include "corelib/physics/kinematics.h"

namespace qalt::testing {

// Arguments as text: numbers with %g (doubles %.9g), strings quoted, vectors (x, y, z),
// quaternions (w, x, y, z), lists [a, b].
inline std::string describe(const std::string& s) {
  return "\"" + s + "\"";
}
inline std::string describe(const char* s) {
  return describe(std::string(s));
}
inline std::string describe(bool b) {
  return b ? "true" : "false";
}
inline std::string describe(double d) {
  char buffer[64];
  std::snprintf(buffer, sizeof(buffer), "%.9g", d);
  return buffer;
}
inline std::string describe(float f) {
  char buffer[64];
  std::snprintf(buffer, sizeof(buffer), "%g", static_cast<double>(f));
  return buffer;
}
inline std::string describe(int i) {
  return std::to_string(i);
}
inline std::string describe(unsigned u) {
  return std::to_string(u);
}
inline std::string describe(ImageType t) {
  return "type" + std::to_string(static_cast<int>(t));
}
inline std::string describe(const Vec3f& v) {
  return "(" + describe(v.x()) + ", " + describe(v.y()) + ", " + describe(v.z()) + ")";
}
inline std::string describe(const Quatf& q) {
  return "(" + describe(q.w()) + ", " + describe(q.x()) + ", " + describe(q.y()) + ", " +
         describe(q.z()) + ")";
}
inline std::string describe(const Pose3D& p) {
  return "{" + describe(p.position) + " " + describe(p.orientation) + "}";
}
inline std::string describe(const GeoPoint& g) {
  return "geo(" + describe(g.latitude) + ", " + describe(g.longitude) + ", " +
         describe(g.altitude) + ")";
}
inline std::string describe(const CameraRef& c) {
  return "camera(" + describe(c.camera_name) + ", " + describe(c.vehicle_name) + ", " +
         describe(c.external) + ")";
}
inline std::string describe(const ImageQuery& q) {
  return "query(" + describe(q.camera_name) + ", " + describe(q.image_type) + ", " +
         describe(q.pixels_as_float) + ", " + describe(q.compress) + ")";
}
inline std::string describe(const BodyKinematics& k) {
  return "kinematics(" + describe(k.position) + " " + describe(k.orientation) + " " +
         describe(k.linear_velocity) + " " + describe(k.angular_velocity) + " " +
         describe(k.linear_acceleration) + " " + describe(k.angular_acceleration) + ")";
}
template <typename T>
std::string describe(const std::vector<T>& list) {
  std::string out = "[";
  for (size_t i = 0; i < list.size(); ++i) {
    out += (i ? ", " : "") + describe(list[i]);
  }
  return out + "]";
}

struct RecordedCall {
  std::string name;
  std::string args;  // the described arguments joined by ", "
};

// The calls a fake took, one line each ("moveToZ(-3, 1, ...)"), for a test that reads them all at
// once. Thread-safe: RPC tests call a fake from several worker threads at once.
class CallLog {
 public:
  void add(std::string line) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(std::move(line));
  }
  // Every line so far, oldest first; the log is empty afterwards.
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::move(lines_);
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Thread-safe: RPC tests call a fake from several worker threads at once.
class CallRecorder {
 public:
  // Logs the call, then throws if an error was set for the operation.
  template <typename... A>
  void record(const std::string& name, const A&... args) {
    std::string text;
    ((text += (text.empty() ? "" : ", ") + describe(args)), ...);
    std::string error;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      calls_.push_back({name, text});
      auto it = errors_.find(name);
      if (it == errors_.end()) {
        return;
      }
      error = it->second;
    }
    throw std::runtime_error(error);
  }

  // The answer of the operation from now on; without one it answers a default-made value.
  template <typename T>
  void setResult(const std::string& name, T value) {
    std::lock_guard<std::mutex> lock(mutex_);
    results_[name] = std::move(value);
  }
  template <typename T>
  T result(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = results_.find(name);
    if (it == results_.end()) {
      return T();
    }
    // A result set with the wrong type is a fault in the test itself.
    return std::any_cast<T>(it->second);
  }
  // The operation throws std::runtime_error with the message from now on.
  void setError(const std::string& name, const std::string& message) {
    std::lock_guard<std::mutex> lock(mutex_);
    errors_[name] = message;
  }

  std::vector<RecordedCall> calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  std::vector<std::string> callNames() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> names;
    for (const RecordedCall& call : calls_) {
      names.push_back(call.name);
    }
    return names;
  }
  // The arguments of the latest call of the operation; throws when it was never called.
  std::string lastArgs(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = calls_.rbegin(); it != calls_.rend(); ++it) {
      if (it->name == name) {
        return it->args;
      }
    }
    throw std::logic_error("no call of " + name + " was recorded");
  }
  size_t count(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (const RecordedCall& call : calls_) {
      n += call.name == name ? 1 : 0;
    }
    return n;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<RecordedCall> calls_;
  std::map<std::string, std::any> results_;
  std::map<std::string, std::string> errors_;
};

}  // namespace qalt::testing
