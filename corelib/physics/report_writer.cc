/*
 * Gathers named values as text lines in one string stream until the text is read or cleared.
 * Precision and notation belong to the stream and last from call to call, so a format change
 * affects just the numbers written after it. A new writer starts with two fixed decimals: 3.14159
 * prints as 3.14.
 */
#include "corelib/physics/report_writer.h"

#include <algorithm>
#include <cmath>

namespace qalt {

ReportWriter::ReportWriter() {
  setFormat(float_precision_, is_scientific_);
}

void ReportWriter::setFormat(int precision, bool scientific) {
  float_precision_ = precision;
  is_scientific_ = scientific;
  // A negative precision is stored but leaves the stream's current precision and notation in
  // force.
  if (precision >= 0) {
    stream_.precision(precision);
    if (scientific) {
      stream_ << std::scientific;
    } else {
      stream_ << std::fixed;
    }
  }
}

void ReportWriter::writeHeading(const std::string& text, int level, int separator_length) {
  stream_ << '\n' << text << '\n';
  for (int i = 0; i < level; ++i) {
    // A negative length counts as zero; cast to size_t it would turn huge and the string's
    // constructor would throw.
    stream_ << std::string(static_cast<size_t>(std::max(separator_length, 0)), '_') << '\n';
  }
}

void ReportWriter::writeName(const std::string& name) {
  stream_ << name << ": ";
}

void ReportWriter::writeValue(const std::string& name, int64_t value) {
  writeName(name);
  stream_ << value << '\n';
}

void ReportWriter::writeValue(const std::string& name, float value) {
  writeName(name);
  stream_ << value << '\n';
}

void ReportWriter::writeValue(const std::string& name, double value) {
  writeName(name);
  stream_ << value << '\n';
}

void ReportWriter::writeValue(const std::string& name, const std::string& value) {
  writeName(name);
  stream_ << value << '\n';
}

void ReportWriter::writeValue(const std::string& name, const Vec3f& v) {
  writeName(name);
  stream_ << '(' << v.norm() << ") - [" << v.x() << ", " << v.y() << ", " << v.z() << "]\n";
}

void ReportWriter::writeValue(const std::string& name, const Quatf& q) {
  const float w = q.w(), x = q.x(), y = q.y(), z = q.z();
  const float roll = std::atan2(2 * (w * x + y * z), 1 - 2 * (x * x + y * y));
  // Rounding can carry this sine slightly past 1 when the pitch is near 90 degrees, and asin would
  // then return NaN.
  const float pitch = std::asin(std::clamp(2 * (w * y - x * z), -1.0f, 1.0f));
  const float yaw = std::atan2(2 * (w * z + x * y), 1 - 2 * (y * y + z * z));
  stream_ << name << ":\n";
  stream_ << "    euler: (" << roll << ", " << pitch << ", " << yaw << ")\n";
  stream_ << "    quat: [" << w << ", " << x << ", " << y << ", " << z << "]\n";
}

void ReportWriter::clear() {
  stream_.str(std::string());
  // Replacing the text does not reset the stream's error flags, so this does; precision and
  // notation survive both calls.
  stream_.clear();
}

}  // namespace qalt
