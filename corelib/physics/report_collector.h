#pragma once

#include <cstdint>
#include <string>

#include "corelib/foundation/clock_types.h"
#include "corelib/physics/rate_limiter.h"
#include "corelib/physics/report_writer.h"
#include "corelib/physics/stepped_object.h"

namespace qalt {

// Gathers statistics of the step interval and decides, at a fixed rate (3 per second unless
// changed), when a new state report is due; it holds the writer the report is written into.
// Ordering errors are ignored. Runs under the physics world's lock.
class ReportCollector : public SteppedObject {
 public:
  ReportCollector(bool enabled, int precision, bool scientific);

  void update() override;
  // "dt: mean<TAB>variance<TAB>samples"
  void writeReport(ReportWriter& writer) override;

  void setEnabled(bool enabled) { enabled_ = enabled; }
  bool isEnabled() const { return enabled_; }
  // Takes effect at the limiter's next reset (`restartReportTimer` or `reset`).
  void setReportFrequency(float rate_per_s, float startup_delay_s);
  // Restarts the report timer so a changed report frequency applies now.
  void restartReportTimer() { rate_limiter_.reset(); }
  bool isReportReady() const { return report_ready_; }
  void clearReport();
  std::string getReport() const { return writer_.getOutput(); }
  ReportWriter& getWriter() { return writer_; }

  uint64_t getSampleCount() const { return sample_count_; }

 protected:
  void doReset() override;
  void raiseOrderingError(std::string /*message*/) override {}

 private:
  ReportWriter writer_;
  uint64_t sample_count_ = 0;
  double mean_ = 0;
  double m2_ = 0;
  double m3_ = 0;
  double m4_ = 0;
  RateLimiter rate_limiter_;
  bool enabled_;
  bool report_ready_ = false;
  TimePointNs last_time_ = 0;
};

}  // namespace qalt
