// Recording passes per second: two vehicles, each with a 256x144 Scene image as B, G, R bytes
// (written as PPM) and a DepthPlanar image as floats (written as PFM), into real files. The
// captures answer at once, so this is the recording's own cost: the log, the conversions and
// the file writes.

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "Source/Recording/recording_session.h"
#include "corelib/api/capture_cancel.h"
#include "corelib/api/tests/recording_vehicle_sim_api.h"
#include "corelib/foundation/steppable_clock.h"

namespace qalt {
namespace {

constexpr int kWidth = 256;
constexpr int kHeight = 144;

class FixedImageCapture : public ImageCaptureBase {
 public:
  FixedImageCapture() : bgr_(3 * kWidth * kHeight, 128), depth_(kWidth * kHeight, 12.5f) {}

  void captureImageSet(const std::vector<ImageQuery>& requests,
                       std::vector<ImageResult>& responses) const override {
    for (const ImageQuery& request : requests) {
      ImageResult result;
      result.camera_name = request.camera_name;
      result.image_type = request.image_type;
      result.pixels_as_float = request.pixels_as_float;
      result.compress = request.compress;
      result.width = kWidth;
      result.height = kHeight;
      if (request.pixels_as_float) {
        result.image_data_float = depth_;
      } else {
        result.image_data_uint8 = bgr_;
      }
      responses.push_back(std::move(result));
    }
  }

 private:
  std::vector<uint8_t> bgr_;
  std::vector<float> depth_;
};

class BenchVehicle : public testing::RecordingVehicleSimApi {
 public:
  BenchVehicle(const std::string& name, ImageCaptureBase* capture)
      : RecordingVehicleSimApi(name), capture_(capture) {}
  ImageCaptureBase* getImageCapture() override { return capture_; }
  BodyKinematics getGroundTruthKinematics() const override { return BodyKinematics(); }
  std::string getRecordFileLine(bool is_header_line) const override {
    return is_header_line ? "VehicleName\tTimeStamp\t" : getVehicleName() + "\t0\t";
  }

 private:
  ImageCaptureBase* capture_;
};

void BM_RecordingPasses(benchmark::State& state) {
  const std::filesystem::path base = std::filesystem::temp_directory_path() /
                                     ("qalt_recording_bench_" + std::to_string(::getpid()));
  std::filesystem::create_directories(base);
  FixedImageCapture capture;
  BenchVehicle first("first", &capture);
  BenchVehicle second("second", &capture);
  RecordingSettings settings;
  settings.folder = base.string();
  for (const char* name : {"first", "second"}) {
    settings.requests[name] = {ImageQuery("0", ImageType::Scene, false, false),
                               ImageQuery("0", ImageType::DepthPlanar, true, false)};
  }
  SteppableClock clock;
  {
    RecordingSession session(settings, {&first, &second}, clock);
    session.start();
    CaptureCancel cancel;
    for (auto _ : state) {
      clock.stepBy(settings.record_interval * 1.5);
      if (!session.recordIfDue(cancel)) {
        state.SkipWithError("a pass was not due");
      }
    }
    session.finish();
  }
  std::filesystem::remove_all(base);
  state.SetItemsProcessed(state.iterations());
  state.counters["passes_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
// A fixed count keeps the files on disk to about 50 MB before they are removed.
BENCHMARK(BM_RecordingPasses)->Iterations(100)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace qalt
