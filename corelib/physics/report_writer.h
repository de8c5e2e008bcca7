#pragma once

#include <cstdint>
#include <sstream>
#include <string>

#include "corelib/foundation/value_types.h"

namespace qalt {

// Builds the plain-text state report with the line forms every contributor uses. Numbers follow
// the stream's format (fixed or scientific, `setFormat`). No lock of its own.
class ReportWriter {
 public:
  ReportWriter();

  // Stores both; a non-negative precision also sets the stream's precision and notation.
  void setFormat(int precision, bool scientific);

  // An empty line, the text, then `level` lines of `separator_length` underscores.
  void writeHeading(const std::string& text, int level = 0, int separator_length = 20);
  // "name: "
  void writeName(const std::string& name);
  void writeValue(const std::string& name, int value) { writeValue(name, int64_t{value}); }
  void writeValue(const std::string& name, int64_t value);
  void writeValue(const std::string& name, float value);
  void writeValue(const std::string& name, double value);
  void writeValue(const std::string& name, const std::string& value);
  // "name: (|v|) - [x, y, z]"
  void writeValue(const std::string& name, const Vec3f& v);
  // "name:", then "    euler: (roll, pitch, yaw)" in radians, then "    quat: [w, x, y, z]".
  void writeValue(const std::string& name, const Quatf& q);

  // For lines of several values in the writer's number format.
  std::ostream& stream() { return stream_; }
  std::string getOutput() const { return stream_.str(); }
  void clear();

 private:
  std::ostringstream stream_;
  int float_precision_ = 2;
  bool is_scientific_ = false;
};

}  // namespace qalt
