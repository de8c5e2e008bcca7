/*
 * Feeds the time between successive updates into running statistics and raises a flag when a
 * report is due. The report text itself comes from whoever holds the writer; here it is only
 * cleared and handed out. While disabled, updates move just the time stamp, so samples and the
 * report timer stand still.
 */
#include "corelib/physics/report_collector.h"

#include "corelib/foundation/global_clock.h"

namespace qalt {

namespace {
constexpr float kReportsPerSecond = 3;
}  // namespace

ReportCollector::ReportCollector(bool enabled, int precision, bool scientific) : enabled_(enabled) {
  writer_.setFormat(precision, scientific);
  setReportFrequency(kReportsPerSecond, 0);
}

void ReportCollector::setReportFrequency(float rate_per_s, float startup_delay_s) {
  rate_limiter_.setFrequency(rate_per_s);
  rate_limiter_.setStartupDelay(startup_delay_s);
}

void ReportCollector::update() {
  SteppedObject::update();
  const TimePointNs now = globalClockNow();
  const double x = static_cast<double>(now - last_time_) * 1e-9;
  // Moved on even while disabled, so the first sample after enabling spans one step, not the whole
  // disabled time.
  last_time_ = now;
  if (!enabled_) {
    return;
  }

  // Running central moments of the step interval; m4 and m3 use the old m2 and m3.
  const double p = static_cast<double>(sample_count_);
  // Intervals 1 then 3: the second has delta 2, d 1 and t 2, giving mean 2 and m2 2, so a variance
  // of 2 / 1.
  const double n = p + 1;
  const double delta = x - mean_;
  const double d = delta / n;
  const double e = d * d;
  const double t = delta * d * p;
  mean_ += d;
  m4_ += t * e * (n * n - 3 * n + 3) + 6 * e * m2_ - 4 * d * m3_;
  m3_ += t * d * (n - 2) - 3 * d * m2_;
  m2_ += t;
  sample_count_ = static_cast<uint64_t>(n);

  rate_limiter_.update();
  // Latched until `clearReport`, since the limiter's own flag drops at its next update.
  report_ready_ = report_ready_ || rate_limiter_.isDue();
}

void ReportCollector::doReset() {
  last_time_ = globalClockNow();
  clearReport();
  sample_count_ = 0;
  mean_ = m2_ = m3_ = m4_ = 0;
  rate_limiter_.reset();
}

void ReportCollector::writeReport(ReportWriter& writer) {
  writer.writeName("dt");
  // The variance divides by a single-precision (count - 1), so one sample gives 0/0.
  const float denominator = static_cast<float>(sample_count_) - 1.0f;
  writer.stream() << mean_ << '\t' << m2_ / denominator << '\t' << sample_count_ << '\n';
}

void ReportCollector::clearReport() {
  writer_.clear();
  report_ready_ = false;
}

}  // namespace qalt
