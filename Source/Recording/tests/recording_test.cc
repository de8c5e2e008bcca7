/*
 * Runs recordings against a real temporary folder and checks what they leave there, byte for byte
 * or line by line. A hand-stepped clock, a scripted camera capture and a vehicle with a settable
 * pose feed them, while a wrapper round the local disk notes the order of file operations and
 * makes chosen ones fail. Session tests call start, recordIfDue and finish on the test's own
 * thread, so their passes come in a fixed order. Control tests record on another thread: they meet
 * it through the capture's counters and the engine log instead of sleeping, and call kill() before
 * they read the files.
 */
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Source/Recording/record_log_file.h"
#include "Source/Recording/recording_control.h"
#include "Source/Recording/recording_image_files.h"
#include "Source/Recording/recording_session.h"
#include "Source/tests/screen_texts.h"
#include "corelib/api/capture_cancel.h"
#include "corelib/api/tests/recording_vehicle_sim_api.h"
#include "corelib/foundation/clock_base.h"
#include "engine/core/engine_log.h"
#include "engine/runtime/engine.h"
#include "engine/runtime/game_thread.h"
#include "engine/runtime/platform_file.h"
#include "engine/tests/test_content.h"
#include "engine/ui/on_screen_messages.h"

namespace qalt {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using testing::screenTexts;

// Each column name ends with a tab, so a vehicle can append columns and "ImageFile" can follow
// directly. In a row, the image column is therefore whatever comes after the last tab.
constexpr char kPoseHeader[] = "VehicleName\tTimeStamp\tPOS_X\tPOS_Y\tPOS_Z\tQ_W\tQ_X\tQ_Y\tQ_Z\t";
constexpr char kCarHeader[] = "Throttle\tSteering\tBrake\tGear\tHandbrake\tRPM\tSpeed\t";

// A simulation clock that moves only when the test steps it.
class ManualClock : public ClockBase {
 public:
  explicit ManualClock(TimePointNs start) : now_(start) {}
  TimePointNs nowNanos() const override { return now_.load(); }
  TimePointNs getStart() const override { return 0; }
  // Adding 0.5 before the cast rounds a non-negative step to the nearest nanosecond; the cast
  // alone would cut 59999999.99 down to 59999999. Returns the time after the step.
  TimePointNs stepBy(TimeDeltaSec amount) override {
    return now_ += static_cast<TimePointNs>(amount * 1e9 + 0.5);
  }

 private:
  // Atomic, so that a recording thread may read the time while the test steps it.
  std::atomic<TimePointNs> now_;
};

// Answers each request with a 4x2 image (compressed bytes, 24 B, G, R bytes or 8 floats). It may
// instead wait: until cancelled, as a capture waiting for an engine that never renders does, or
// until released, ignoring any cancel.
class TestCapture : public ImageCaptureBase {
 public:
  // None answers at once without looking at the cancel. UntilCancelled always ends by throwing,
  // UntilReleased returns its images whatever the cancel says, and ForGameThread looks at the
  // cancel once, after the game thread has run its task.
  enum class Wait { None, UntilCancelled, UntilReleased, ForGameThread };

  static std::vector<uint8_t> pngBytes() { return {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 7}; }
  // The values run 0, 10, ... 230, so they fit a byte and no two are alike: a swapped channel or
  // pixel shows in the file. The first pixel is B 0, G 10, R 20.
  static std::vector<uint8_t> bgrBytes() {
    std::vector<uint8_t> bytes(24);
    for (size_t i = 0; i < bytes.size(); ++i) {
      bytes[i] = static_cast<uint8_t>(10 * i);
    }
    return bytes;
  }
  // One value for each of the 4x2 pixels, all different and exact in a 32-bit float, so the file
  // can be compared bit by bit and a swapped row shows.
  static std::vector<float> depths() { return {1.5f, 2, 2.5f, 3, -4, 5.25f, 65504, 0.125f}; }

  void captureImageSet(const std::vector<ImageQuery>& requests,
                       std::vector<ImageResult>& responses) const override {
    for (const ImageQuery& request : requests) {
      ImageResult result;
      result.camera_name = request.camera_name;
      result.image_type = request.image_type;
      result.pixels_as_float = request.pixels_as_float;
      result.compress = request.compress;
      result.width = 4;
      result.height = 2;
      // The float form wins over `compress`: a request with both set gets floats.
      if (request.pixels_as_float) {
        result.image_data_float = depths();
      } else {
        result.image_data_uint8 = request.compress ? pngBytes() : bgrBytes();
      }
      responses.push_back(result);
    }
  }

  // Counts the call before it waits or answers, so waitForCaptures() returns when a capture has
  // begun, not when its images are done. The counters are mutable because the interface makes this
  // method const.
  void captureCancellableImageSet(const std::vector<ImageQuery>& requests,
                                  std::vector<ImageResult>& responses,
                                  CaptureCancel& cancel) const override {
    std::unique_lock<std::mutex> lock(mutex_);
    ++captures_;
    changed_.notify_all();
    if (wait_ == Wait::UntilCancelled) {
      // When setWake() returns false there is no wait and the throw below follows at once. The
      // callback takes the mutex before it notifies, so a cancel cannot slip in between the
      // waiter's check of isCancelled() and its sleep, which would lose the wake-up.
      if (cancel.setWake([this] {
            std::lock_guard<std::mutex> inner(mutex_);
            changed_.notify_all();
          })) {
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [&] {
          return cancel.isCancelled();
        });
        // The callback refers to this object, so it is taken off again before the capture ends.
        cancel.setWake(nullptr);
      }
      throw std::runtime_error("capture cancelled");
    }
    if (wait_ == Wait::ForGameThread) {
      // As a capture that asks the game thread to enable its cameras first.
      ++waiting_;
      changed_.notify_all();
      // The test's thread needs this mutex to see `waiting_`, and the same thread has to run the
      // task dispatched next. Holding the lock across the dispatch would leave each waiting for
      // the other.
      lock.unlock();
      engine::DispatchToGameThread([] {});
      if (cancel.isCancelled()) {
        throw std::runtime_error("capture cancelled");
      }
      captureImageSet(requests, responses);
      return;
    }
    if (wait_ == Wait::UntilReleased) {
      ++waiting_;
      changed_.notify_all();
      // `released_` is never set back, so captures that begin after release() pass straight
      // through.
      changed_.wait(lock, [&] {
        return released_;
      });
    }
    // Building the images touches no member, so the lock is not needed for it.
    lock.unlock();
    captureImageSet(requests, responses);
  }

  // Applies to captures that begin afterwards; one that waits already stays in the mode it began
  // with.
  void setWait(Wait wait) {
    std::lock_guard<std::mutex> lock(mutex_);
    wait_ = wait;
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  // `count` is the total since this object was made, not the number from now on: with one capture
  // still held, waiting for the next one to begin takes a count of 2.
  void waitForCaptures(int count) const {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] {
      return captures_ >= count;
    });
  }
  // `waiting_` only grows, so this says that some capture has reached its wait, not that one is
  // waiting at this moment. Each test therefore uses it for its first capture.
  void waitUntilWaiting() const {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] {
      return waiting_ > 0;
    });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  mutable int captures_ = 0;
  mutable int waiting_ = 0;
  Wait wait_ = Wait::None;
  bool released_ = false;
};

// A vehicle as the recording sees it: a pose the test sets and a record line in the adapters'
// form (name, clock milliseconds, position, orientation w first, the car's columns for a car,
// each column followed by a tab).
class TestAdapter : public testing::RecordingVehicleSimApi {
 public:
  // Keeps a reference to the clock and the bare capture pointer, so both must outlive the adapter.
  // `capture` may be null for a vehicle without camera requests, as the car test does.
  TestAdapter(const std::string& name, const ClockBase& clock, ImageCaptureBase* capture,
              bool car = false)
      : RecordingVehicleSimApi(name), clock_(clock), capture_(capture), car_(car) {}

  void place(const Vec3f& position, const Quatf& orientation = Quatf::Identity()) {
    std::lock_guard<std::mutex> lock(mutex_);
    kinematics_.position = position;
    kinematics_.orientation = orientation;
  }

  // Returns a copy made under the lock, so a recording thread never sees a pose that place() has
  // half changed.
  BodyKinematics getGroundTruthKinematics() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return kinematics_;
  }
  ImageCaptureBase* getImageCapture() override { return capture_; }
  std::string getRecordFileLine(bool is_header_line) const override {
    if (is_header_line) {
      return std::string(kPoseHeader) + (car_ ? kCarHeader : "");
    }
    // One copy serves the whole line, so its position and orientation belong to the same moment.
    // `car_` is const and needs no lock.
    const BodyKinematics k = getGroundTruthKinematics();
    std::ostringstream line;
    // Whole-number division drops the rest of the millisecond: 1700000000123456789 ns is written
    // as 1700000000123.
    line << getVehicleName() << '\t' << clock_.nowNanos() / 1000000 << '\t' << k.position.x()
         << '\t' << k.position.y() << '\t' << k.position.z() << '\t' << k.orientation.w() << '\t'
         << k.orientation.x() << '\t' << k.orientation.y() << '\t' << k.orientation.z() << '\t';
    if (car_) {
      line << 0.5f << '\t' << -0.25f << '\t' << 0 << '\t' << 1 << '\t' << 0 << '\t' << 2500 << '\t'
           << 3.75f << '\t';
    }
    return line.str();
  }

 private:
  const ClockBase& clock_;
  ImageCaptureBase* capture_;
  const bool car_;
  mutable std::mutex mutex_;
  BodyKinematics kinematics_;
};

// The disk, with the order of opens, writes, flushes and closes kept per path; paths ending in
// `refused` do not open, writes to paths ending in `failing` throw and those to paths ending in
// `full` are not taken.
class WatchedPlatformFile : public engine::IPlatformFile {
 public:
  // Each starts as a byte that no path in these tests ends with, which switches the failure off.
  // They are read without the lock, so change them only while no other thread records.
  std::string refused = "\x01";
  std::string failing = "\x01";
  std::string full = "\x01";

  std::unique_ptr<engine::IFileHandle> OpenWrite(const std::string& path, bool append,
                                                 bool allow_read) override {
    if (endsWith(path, refused)) {
      return nullptr;
    }
    // The local disk does the work, since this object is the one installed as the platform file.
    // An open is noted only once it has succeeded, so a refused path leaves no event.
    auto file =
        engine::FPlatformFileManager::GetLocalPlatformFile().OpenWrite(path, append, allow_read);
    if (!file) {
      return nullptr;
    }
    note("open " + path);
    return std::make_unique<Handle>(*this, path, std::move(file));
  }

  std::vector<std::string> events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }

 private:
  class Handle : public engine::IFileHandle {
   public:
    Handle(WatchedPlatformFile& owner, std::string path, std::unique_ptr<engine::IFileHandle> file)
        : owner_(owner), path_(std::move(path)), file_(std::move(file)) {}
    // Closes the file first and notes it afterwards, so a "close" event proves that the file was
    // closed by then. The tests that compare the order of two logs rest on this.
    ~Handle() override {
      file_.reset();
      owner_.note("close " + path_);
    }
    // Gives two kinds of failure: `failing` throws before anything is noted, while `full` notes
    // the write, stores nothing and returns false. The text "disk full" reappears in the message
    // that the failure test expects.
    bool Write(const uint8_t* source, int64_t size) override {
      if (endsWith(path_, owner_.failing)) {
        throw std::runtime_error("disk full");
      }
      owner_.note("write " + path_);
      return !endsWith(path_, owner_.full) && file_->Write(source, size);
    }
    bool Flush() override {
      owner_.note("flush " + path_);
      return file_->Flush();
    }

   private:
    WatchedPlatformFile& owner_;
    std::string path_;
    std::unique_ptr<engine::IFileHandle> file_;
  };

  // The size check comes first because the unsigned subtraction would wrap for a text shorter than
  // `end`. An empty `end` would match every path, hence the placeholder byte in the fields above.
  static bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
  }
  void note(const std::string& event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(event);
  }

  mutable std::mutex mutex_;
  std::vector<std::string> events_;
};

// A file that cannot be opened reads as empty text, the same as an empty file. Binary mode keeps
// the image bytes as they are.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Sorted, because a directory iterator promises no order. Recording folders are named by time, so
// older ones come first, and a name comes before the same name with "_2". Throws when the folder
// does not exist.
std::vector<fs::path> entries(const fs::path& folder) {
  std::vector<fs::path> out;
  for (const auto& entry : fs::directory_iterator(folder)) {
    out.push_back(entry.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

class RecordingTest : public ::testing::Test {
 protected:
  // The content must be on disk before the engine is built from it, and `base_` must exist before
  // a test lists it. The watcher is installed last, so files opened during the set-up are not
  // noted.
  void SetUp() override {
    content_.Write("assets.json", "{}");
    content_.Write("Maps/Empty.json", engine::testing::kEmptyLevel);
    engine_ = std::make_unique<engine::UEngine>(engine::testing::TestEngineConfig(content_.Root()));
    base_ = fs::path(content_.Root()) / "recordings";
    fs::create_directories(base_);
    engine::FPlatformFileManager::Get().SetPlatformFile(&files_);
  }
  // The manager holds a pointer to `files_`, a member of this fixture, so it has to be cleared
  // before the fixture goes.
  void TearDown() override { engine::FPlatformFileManager::Get().SetPlatformFile(nullptr); }

  // Gives the vehicle "drone" one PNG, one PPM and one PFM for each pass, in that order. Without
  // cameras the request map stays empty, and so does the image column. The interval keeps its
  // default, which the interval test relies on.
  RecordingSettings settings(bool with_cameras = true) const {
    RecordingSettings s;
    s.folder = base_.string();
    if (with_cameras) {
      s.requests["drone"] = {ImageQuery("0", ImageType::Scene, false, true),
                             ImageQuery("0", ImageType::Scene, false, false),
                             ImageQuery("0", ImageType::DepthPlanar, true, false)};
    }
    return s;
  }

  // The one recording folder under the base.
  fs::path onlyFolder() const {
    const std::vector<fs::path> folders = entries(base_);
    // EXPECT and not ASSERT, because a fatal gtest assertion can only stand in a function
    // returning void. That is why an empty path is returned when there is no folder.
    EXPECT_EQ(folders.size(), 1u);
    return folders.empty() ? fs::path() : folders.front();
  }

  // A log that is missing gives no lines. std::getline() drops the line feeds, so a last line
  // without one looks whole here; a test that cares must look at the raw text.
  std::vector<std::string> logLines(const fs::path& folder) const {
    std::vector<std::string> lines;
    std::istringstream in(readFile(folder / "vonrel_rec.txt"));
    for (std::string line; std::getline(in, line);) {
      lines.push_back(line);
    }
    return lines;
  }

  // Members are destroyed from the last to the first: the vehicle goes before the clock and the
  // capture it refers to, and the engine before the content it was built from.
  engine::testing::TempContent content_;
  std::unique_ptr<engine::UEngine> engine_;
  fs::path base_;
  WatchedPlatformFile files_;
  ManualClock clock_{TimePointNs{1'700'000'000'123'456'789}};
  TestCapture capture_;
  TestAdapter drone_{"drone", clock_, &capture_};
};

// Numbered wall times, so image names are known in advance.
RecordLogFile::WallClock countingWallClock() {
  // The counter is shared, so copies of the returned function go on counting together instead of
  // each starting at 1000. It has no lock and is meant for sessions driven on the test's thread.
  auto next = std::make_shared<uint64_t>(1000);
  return [next] {
    return (*next)++;
  };
}

// The images take the wall times 1000, 1001 and 1002 in the order of the requests, so the whole
// log line is known in advance. A file name holds the vehicle, the camera, the number of the image
// type and the wall time.
TEST_F(RecordingTest, OnePassWritesTheGoldenLogAndImageFiles) {
  drone_.place(Vec3f(1.5f, -2, 0.25f), Quatf(0.5f, 0.5f, -0.5f, 0.5f));
  RecordingSession session(settings(), {&drone_}, clock_, countingWallClock());
  session.start();
  CaptureCancel cancel;
  ASSERT_TRUE(session.recordIfDue(cancel));
  session.finish();

  const fs::path folder = onlyFolder();
  EXPECT_TRUE(
      std::regex_match(folder.filename().string(), std::regex(R"(\d{4}-\d\d-\d\d-\d\d-\d\d-\d\d)")))
      << folder;
  const std::string png = "img_drone_0_0_1000.png";
  const std::string ppm = "img_drone_0_0_1001.ppm";
  const std::string pfm = "img_drone_0_1_1002.pfm";
  EXPECT_EQ(readFile(folder / "vonrel_rec.txt"),
            std::string(kPoseHeader) + "ImageFile\n" +
                "drone\t1700000000123\t1.5\t-2\t0.25\t0.5\t0.5\t-0.5\t0.5\t" + png + ";" + ppm +
                ";" + pfm + "\n");

  const std::vector<uint8_t> png_bytes = TestCapture::pngBytes();
  EXPECT_EQ(readFile(folder / "images" / png), std::string(png_bytes.begin(), png_bytes.end()));
  // B, G, R in, R, G, B out, top-left pixel first.
  std::string ppm_golden = "P6\n4 2\n255\n";
  // The first pixel goes in as 0, 10, 20 and must come out as 20, 10, 0.
  const std::vector<uint8_t> bgr = TestCapture::bgrBytes();
  for (size_t pixel = 0; pixel < 8; ++pixel) {
    ppm_golden += static_cast<char>(bgr[3 * pixel + 2]);
    ppm_golden += static_cast<char>(bgr[3 * pixel + 1]);
    ppm_golden += static_cast<char>(bgr[3 * pixel]);
  }
  EXPECT_EQ(readFile(folder / "images" / ppm), ppm_golden);
  // The top row first, as the float array holds it, little-endian.
  std::string pfm_golden = "Pf\n4 2\n-1\n";
  for (float value : TestCapture::depths()) {
    // Shifting the bits gives the low byte first on any host: 1.5 is 0x3FC00000 and becomes 00 00
    // C0 3F.
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    for (int byte = 0; byte < 4; ++byte) {
      pfm_golden += static_cast<char>((bits >> (8 * byte)) & 0xFF);
    }
  }
  EXPECT_EQ(readFile(folder / "images" / pfm), pfm_golden);
  EXPECT_EQ(entries(folder / "images").size(), 3u);
}

// The sessions stay open side by side while the next ones start. The suffix is optional in the
// pattern because the second may change between two starts.
TEST_F(RecordingTest, StartsInTheSameSecondGetFoldersOfTheirOwn) {
  std::vector<std::unique_ptr<RecordingSession>> sessions;
  for (int i = 0; i < 3; ++i) {
    sessions.push_back(std::make_unique<RecordingSession>(
        settings(false), std::vector<VehicleSimInterface*>{&drone_}, clock_));
    sessions.back()->start();
    CaptureCancel cancel;
    sessions.back()->recordIfDue(cancel);
  }
  // The sessions are destroyed without finish(), and each log must still hold its header and one
  // row.
  sessions.clear();
  const std::vector<fs::path> folders = entries(base_);
  ASSERT_EQ(folders.size(), 3u);
  for (const fs::path& folder : folders) {
    // A folder of a second that has one already takes "_2", "_3", ...
    EXPECT_TRUE(std::regex_match(folder.filename().string(),
                                 std::regex(R"(\d{4}-\d\d-\d\d-\d\d-\d\d-\d\d(_[23])?)")))
        << folder;
    EXPECT_EQ(logLines(folder).size(), 2u) << folder;
  }
}

// Checks the order twice: by reading the files while the recording is still open, and from the
// events that the disk wrapper noted.
TEST_F(RecordingTest, EachLineIsInTheFileOnceWrittenAfterTheImagesItNames) {
  RecordingSession session(settings(), {&drone_}, clock_);
  session.start();
  const fs::path folder = onlyFolder();
  EXPECT_EQ(logLines(folder), std::vector<std::string>{std::string(kPoseHeader) + "ImageFile"});
  CaptureCancel cancel;
  for (int pass = 1; pass <= 2; ++pass) {
    ASSERT_TRUE(session.recordIfDue(cancel));
    // The clock stands still by itself, so without this step the next recordIfDue() would find no
    // pass due and return false.
    clock_.stepBy(1);
    // Read while the log is open, as after a crash.
    const std::vector<std::string> lines = logLines(folder);
    ASSERT_EQ(lines.size(), 1u + pass);
    std::istringstream names(lines.back().substr(lines.back().rfind('\t') + 1));
    int named = 0;
    for (std::string name; std::getline(names, name, ';'); ++named) {
      EXPECT_TRUE(fs::is_regular_file(folder / "images" / name)) << name;
    }
    EXPECT_EQ(named, 3);
  }
  // Every image file of a line is closed before the line is written, and the line flushed.
  const std::string log = (folder / "vonrel_rec.txt").string();
  std::vector<std::string> log_events;
  // Each log event is stored with the number of image files closed before it, so "write 3" is the
  // first row, written after its three images. Opens and writes of the images themselves are
  // passed over.
  size_t images_closed = 0;
  for (const std::string& event : files_.events()) {
    if (event.find(log) != std::string::npos) {
      log_events.push_back(event.substr(0, event.find(' ')) + " " + std::to_string(images_closed));
    } else if (event.rfind("close ", 0) == 0) {
      ++images_closed;
    }
  }
  EXPECT_EQ(log_events, (std::vector<std::string>{"open 0", "write 0", "flush 0", "write 3",
                                                  "flush 3", "write 6", "flush 6"}));
  // Comes after the comparison, so the expected list has no "close" of the log.
  session.finish();
}

// Covers the four pairs of flags: floats give .pfm whatever `compress` says. The wall time is the
// largest 64-bit unsigned value, which a signed conversion would print as -1.
TEST_F(RecordingTest, ImageFileNamesFollowThePixelForm) {
  struct Row {
    bool as_float;
    bool compress;
    const char* extension;
  };
  for (const Row& row : {Row{true, true, ".pfm"}, Row{true, false, ".pfm"},
                         Row{false, true, ".png"}, Row{false, false, ".ppm"}}) {
    ImageResult image;
    image.camera_name = "front_center";
    image.image_type = ImageType::Segmentation;
    image.pixels_as_float = row.as_float;
    image.compress = row.compress;
    EXPECT_EQ(recordingImageFileName("car 1", image, 18446744073709551615u),
              std::string("img_car 1_front_center_5_18446744073709551615") + row.extension);
  }
  // Too few pixels for the size is refused, never read past the end.
  EXPECT_THROW(ppmFileBytes(std::vector<uint8_t>(23), 4, 2), std::invalid_argument);
  EXPECT_THROW(pfmFileBytes(std::vector<float>(7), 4, 2, 1), std::invalid_argument);
  // Characters that fit in eight bits become one byte, so the two bytes C3 BC turn into FC. The
  // euro sign has a code above 255 and the lone FF is not valid UTF-8; each becomes one question
  // mark.
  EXPECT_EQ(toEightBitText("Gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xFF!"), "Gr\xFC\xDF ? ?!");
}

// `recorded` tells whether a pass was due, `lines` how many rows it left. The two differ when
// recording on move: a vehicle that stands still has its pass but gets no row.
TEST_F(RecordingTest, PassesComeAtTheIntervalAndOnlyOnMoveWhenAsked) {
  struct Row {
    const char* what;
    bool record_on_move;
    Vec3f first_position;
    double step;
    Vec3f second_position;
    std::vector<bool> recorded;  // the first pass, then the pass after the step
    size_t lines;
  };
  const Vec3f here(1, 2, -3);
  // The interval has to be exceeded, not just reached: a step of 0.05 records nothing, one of 0.06
  // does. On move, a vehicle at the origin gets no row even on the first pass, while one first
  // seen elsewhere does, so the first comparison is with the origin.
  const std::vector<Row> rows = {
      {"a step shorter than the interval", false, here, 0.04, here, {true, false}, 1},
      {"a step of exactly the interval", false, here, 0.05, here, {true, false}, 1},
      {"a step longer than the interval", false, here, 0.06, here, {true, true}, 2},
      {"on move, standing still", true, here, 0.06, here, {true, true}, 1},
      {"on move, moved", true, here, 0.06, Vec3f(1, 2, -3.5f), {true, true}, 2},
      {"on move, resting at the origin", true, Vec3f::Zero(), 0.06, Vec3f::Zero(), {true, true}, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Each row starts with an empty base, since onlyFolder() accepts just one folder.
    fs::remove_all(base_);
    fs::create_directories(base_);
    RecordingSettings s = settings(false);
    s.record_on_move = row.record_on_move;
    drone_.place(row.first_position);
    RecordingSession session(s, {&drone_}, clock_);
    session.start();
    CaptureCancel cancel;
    std::vector<bool> recorded{session.recordIfDue(cancel)};
    clock_.stepBy(row.step);
    drone_.place(row.second_position);
    recorded.push_back(session.recordIfDue(cancel));
    session.finish();
    EXPECT_EQ(recorded, row.recorded);
    const std::vector<std::string> lines = logLines(onlyFolder());
    ASSERT_EQ(lines.size(), row.lines + 1);
    for (size_t i = 1; i < lines.size(); ++i) {
      // Without a "Cameras" entry the image column is empty: the line ends with the tab.
      EXPECT_EQ(lines[i].back(), '\t') << lines[i];
    }
  }
}

// The car has neither a capture nor camera requests, so its row ends with the tab of the last car
// column and the image column stays empty.
TEST_F(RecordingTest, ACarsColumnsReachHeaderAndRows) {
  TestAdapter car("car", clock_, nullptr, true);
  RecordingSession session(settings(false), {&car}, clock_);
  session.start();
  CaptureCancel cancel;
  session.recordIfDue(cancel);
  session.finish();
  const std::vector<std::string> lines = logLines(onlyFolder());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], std::string(kPoseHeader) + kCarHeader + "ImageFile");
  EXPECT_EQ(lines[1], "car\t1700000000123\t0\t0\t0\t1\t0\t0\t0\t0.5\t-0.25\t0\t1\t0\t2500\t3.75\t");
}

TEST_F(RecordingTest, FailuresAreShownAndTheRecordingGoesOn) {
  struct Row {
    const char* what;
    std::string folder;  // empty: the base
    std::string refused;
    std::string failing;
    std::string full;
    std::vector<std::string> shown;
    std::vector<std::string> not_shown;
    // Zero skips the checks on the folder and the log at the end of the loop. In the row where the
    // disk takes no log line, the file exists but stays empty.
    size_t log_lines;            // 0: no log
    std::string images_written;  // the extensions the last line names
  };
  const std::string not_a_folder = (fs::path(content_.Root()) / "plain_file").string();
  // The temporary stream closes at the end of the statement, so a plain file stands where the
  // first row wants its folder.
  std::ofstream(not_a_folder) << "x";
  // The expected texts are a message and its detail joined without a space, as in "Image file save
  // failed" followed by "disk full". An image that cannot be opened is left out of the row without
  // that message, while a failed write shows it.
  const std::vector<Row> rows = {
      {"a folder that cannot be made",
       not_a_folder,
       "",
       "",
       "",
       {"Error in startRecording"},
       {},
       0,
       ""},
      {"a log that cannot be opened",
       "",
       "vonrel_rec.txt",
       "",
       "",
       {"Error creating log file",
        "Attempt to write to recording log file when file was not "
        "opened"},
       {},
       0,
       ""},
      {"a log line the disk does not take",
       "",
       "",
       "",
       "vonrel_rec.txt",
       {"file write to recording file failed the disk did not take the line"},
       {},
       0,
       ""},
      {"an image that cannot be opened",
       "",
       ".ppm",
       "",
       "",
       {},
       {"Image file save failed"},
       2,
       ".png;.pfm"},
      {"an image whose write fails",
       "",
       "",
       ".pfm",
       "",
       {"Image file save faileddisk full"},
       {},
       2,
       ".png;.ppm"},
      {"an image the disk does not take",
       "",
       "",
       "",
       ".png",
       {"Image file save failedthe disk did not take every byte of "},
       {},
       2,
       ".ppm;.pfm"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Messages of the row before would otherwise satisfy or break the checks of this one.
    engine_->OnScreenMessages().Clear();
    fs::remove_all(base_);
    fs::create_directories(base_);
    files_.refused = row.refused.empty() ? "\x01" : row.refused;
    files_.failing = row.failing.empty() ? "\x01" : row.failing;
    files_.full = row.full.empty() ? "\x01" : row.full;
    RecordingSettings s = settings();
    if (!row.folder.empty()) {
      s.folder = row.folder;
    }
    RecordingSession session(s, {&drone_}, clock_);
    session.start();
    CaptureCancel cancel;
    session.recordIfDue(cancel);
    for (const std::string& text : row.shown) {
      EXPECT_THAT(screenTexts(*engine_), Contains(HasSubstr(text)));
    }
    for (const std::string& text : row.not_shown) {
      EXPECT_THAT(screenTexts(*engine_), Not(Contains(HasSubstr(text))));
    }
    if (row.refused == "vonrel_rec.txt") {
      // The path comes with the message, and every later line says the log is not open.
      EXPECT_THAT(screenTexts(*engine_), Contains(HasSubstr("vonrel_rec.txt")));
      // Clearing the screen proves that the text below comes from the second pass, which the step
      // of one second makes due.
      engine_->OnScreenMessages().Clear();
      clock_.stepBy(1);
      session.recordIfDue(cancel);
      EXPECT_THAT(screenTexts(*engine_),
                  Contains(std::string("Attempt to write to recording log file when "
                                       "file was not opened")));
    }
    session.finish();
    if (row.log_lines > 0) {
      const fs::path folder = onlyFolder();
      const std::vector<std::string> lines = logLines(folder);
      EXPECT_EQ(lines.size(), row.log_lines);
      // The line names the images written, each there whole, and no other.
      std::istringstream names(lines.back().substr(lines.back().rfind('\t') + 1));
      std::string extensions;
      for (std::string name; std::getline(names, name, ';');) {
        extensions += (extensions.empty() ? "" : ";") + fs::path(name).extension().string();
        // The shortest image is the PNG with 8 bytes; the PPM has 11 + 24 = 35 and the PFM 10 + 32
        // = 42. An image cut off before its pixels were complete could still pass the bound, but
        // an empty one cannot.
        EXPECT_GE(fs::file_size(folder / "images" / name), TestCapture::pngBytes().size()) << name;
      }
      EXPECT_EQ(extensions, row.images_written);
    }
  }
  files_.refused = files_.failing = files_.full = "\x01";
}

// Passing true keeps quiet about a log that is not open; passing false shows the complaint and
// then the usual closing messages.
TEST_F(RecordingTest, StoppingALogThatIsNotOpenComplainsOnlyWhenAsked) {
  engine_->OnScreenMessages().Clear();
  RecordLogFile log;
  log.stopRecordLog(true);
  EXPECT_THAT(screenTexts(*engine_), IsEmpty());
  log.stopRecordLog(false);
  EXPECT_THAT(screenTexts(*engine_), Contains(std::string("Recording ErrorFile was not open")));
  EXPECT_THAT(screenTexts(*engine_), Contains(std::string("Recording: Stopped")));
  EXPECT_THAT(screenTexts(*engine_), Contains(HasSubstr("Data saved to: ")));

  // An open log closes without the complaint, asked or not.
  engine_->OnScreenMessages().Clear();
  RecordLogFile open_log;
  open_log.startRecordLog(drone_, base_.string());
  open_log.stopRecordLog(false);
  EXPECT_THAT(screenTexts(*engine_), Contains(std::string("Recording: Stopped")));
  EXPECT_THAT(screenTexts(*engine_), Not(Contains(HasSubstr("File was not open"))));
}

// toggle() returns the state after the call: false when it refused to start or has stopped, true
// when a recording was started. A list with only a null vehicle counts as no vehicle and leaves no
// folder.
TEST_F(RecordingTest, TheToggleAnswersWhetherARecordingRuns) {
  RecordingControl control;
  EXPECT_FALSE(control.toggle(settings(), {nullptr}, clock_));
  EXPECT_THAT(screenTexts(*engine_),
              Contains(std::string("Cannot start recording because no vehicle is registered")));
  EXPECT_TRUE(entries(base_).empty());
  EXPECT_TRUE(control.toggle(settings(), {&drone_}, clock_));
  EXPECT_TRUE(control.isRecording());
  EXPECT_FALSE(control.toggle(settings(), {&drone_}, clock_));
  EXPECT_FALSE(control.isRecording());
  // The folder is counted only after kill(), because the recording thread may still be at work
  // after the second toggle. A recording stopped before it began makes its folder all the same.
  control.kill();
  EXPECT_EQ(entries(base_).size(), 1u);
}

TEST_F(RecordingTest, ANewRecordingWritesOnlyOnceTheOldLogIsClosed) {
  RecordingControl control;
  // The default vehicle comes twice in the registry, under its name and the empty one.
  control.start(settings(), {&drone_, &drone_}, clock_);
  // The first recording must have begun before the second start; one still waiting to begin would
  // be replaced and leave no folder, and two are expected below.
  capture_.waitForCaptures(1);
  control.start(settings(), {&drone_}, clock_);
  EXPECT_TRUE(control.isRecording());
  control.kill();
  EXPECT_FALSE(control.isRecording());

  const std::vector<fs::path> folders = entries(base_);
  ASSERT_EQ(folders.size(), 2u);
  const std::regex image_name(R"(img_drone_0_[01]_\d+\.(png|ppm|pfm))");
  std::vector<std::string> logs;
  for (const fs::path& folder : folders) {
    const std::vector<std::string> lines = logLines(folder);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], std::string(kPoseHeader) + "ImageFile");
    // Whole lines only: the file ends with the line feed of its last line.
    EXPECT_EQ(readFile(folder / "vonrel_rec.txt").back(), '\n');
    for (size_t i = 1; i < lines.size(); ++i) {
      const std::string column = lines[i].substr(lines[i].rfind('\t') + 1);
      std::istringstream names(column);
      for (std::string name; std::getline(names, name, ';');) {
        EXPECT_TRUE(std::regex_match(name, image_name)) << name;
      }
    }
    logs.push_back((folder / "vonrel_rec.txt").string());
  }
  // The first recording recorded at once; the second started after it in time or in the same
  // second with "_2".
  EXPECT_GE(logLines(folders[0]).size(), 2u);
  const std::vector<std::string> events = files_.events();
  // Gives the place of the first matching event, or the number of events when there is none.
  auto at = [&](const std::string& event) {
    return std::find(events.begin(), events.end(), event) - events.begin();
  };
  EXPECT_LT(at("close " + logs[0]), at("write " + logs[1]));
  // Without this check a log that was never written would pass the comparison above, since its
  // place would be the end of the list.
  EXPECT_LT(at("write " + logs[1]), static_cast<long>(events.size()));
}

// Threads of this process now.
size_t threadCount() {
  // Linux keeps one directory for each thread of the process under /proc/self/task.
  size_t count = 0;
  for ([[maybe_unused]] const auto& task : fs::directory_iterator("/proc/self/task")) {
    ++count;
  }
  return count;
}

// While the first recording is held, each new start takes the place of the one waiting before it,
// so 201 starts leave a single recording to begin after the release.
TEST_F(RecordingTest, StartsWhileTheLastRecordingFinishesWaitOnItsThreadAndAddNone) {
  // The first recording's capture ignores the cancel, so it finishes only once released.
  capture_.setWait(TestCapture::Wait::UntilReleased);
  RecordingControl control;
  control.start(settings(), {&drone_}, clock_);
  capture_.waitUntilWaiting();
  // Counted once the first recording is running, so its thread is already included and any further
  // one would exceed the number.
  const size_t threads = threadCount();
  for (int i = 0; i < 200; ++i) {
    control.start(settings(), {&drone_}, clock_);
    EXPECT_TRUE(control.isRecording());
    control.stop();
    EXPECT_FALSE(control.isRecording());
    EXPECT_LE(threadCount(), threads);
  }
  control.start(settings(), {&drone_}, clock_);
  EXPECT_TRUE(control.isRecording());
  EXPECT_LE(threadCount(), threads);
  // Nothing but the first has begun.
  EXPECT_EQ(entries(base_).size(), 1u);

  capture_.release();
  // The last start begins once the first has finished; those stopped before they began left
  // nothing behind.
  capture_.waitForCaptures(2);
  // The second capture has begun by now, so the last recording is under way and its folder exists
  // before kill() ends it.
  control.kill();
  const std::vector<fs::path> folders = entries(base_);
  ASSERT_EQ(folders.size(), 2u);
  const std::string first_log = (folders[0] / "vonrel_rec.txt").string();
  const std::string last_log = (folders[1] / "vonrel_rec.txt").string();
  const std::vector<std::string> events = files_.events();
  auto at = [&](const std::string& event) {
    return std::find(events.begin(), events.end(), event) - events.begin();
  };
  EXPECT_LT(at("close " + first_log), at("open " + last_log));
  EXPECT_LT(at("open " + last_log), static_cast<long>(events.size()));
}

// Which toggles start and which stop depends on how the threads interleave, so only the end is
// checked: nothing records, and each folder made has a log with its header. at(0) throws for an
// empty log, which fails the test.
TEST_F(RecordingTest, StopsAndTogglesFromTwoThreadsAtOnce) {
  RecordingControl control;
  std::thread rpc([&] {
    for (int i = 0; i < 50; ++i) {
      control.stop();
      control.isRecording();
    }
  });
  for (int i = 0; i < 50; ++i) {
    control.toggle(settings(false), {&drone_}, clock_);
  }
  // Both threads must be done with the control before it is ended.
  rpc.join();
  control.kill();
  EXPECT_FALSE(control.isRecording());
  for (const fs::path& folder : entries(base_)) {
    EXPECT_EQ(logLines(folder).at(0), std::string(kPoseHeader) + "ImageFile");
  }
}

// Lines of the engine log that the test waits for.
class EngineLogWatch {
 public:
  EngineLogWatch() {
    // The sink may be called on whichever thread logs, hence the lock. Lines are kept as category,
    // colon, space and text, and the tests must pass them in that form.
    id_ = engine::AddLogSink([this](const engine::FLogLine& line) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(line.category + ": " + line.text);
      changed_.notify_all();
    });
  }
  // The sink refers to this object, so it is removed before the members go.
  ~EngineLogWatch() { engine::RemoveLogSink(id_); }
  // Searches the lines kept since construction, so a line logged before this call counts as well.
  // It has no time limit.
  void waitFor(const std::string& line) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] {
      return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
    });
  }
  // Looks only at what has been logged so far, so the tests ask after kill() has returned.
  bool saw(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
  }

 private:
  int id_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

TEST_F(RecordingTest, AStopEndsACaptureThatWaitsForAnEngineThatNeverRenders) {
  EngineLogWatch log;
  capture_.setWait(TestCapture::Wait::UntilCancelled);
  // With a minute to finish in, the "killing thread" line would show that the stop did not end the
  // capture by itself.
  RecordingControl control(std::chrono::minutes(1));
  control.start(settings(), {&drone_}, clock_);
  capture_.waitUntilWaiting();
  control.stop();
  control.kill();
  EXPECT_FALSE(log.saw("LogTemp: killing thread"));
  // The cancelled pass leaves no line; the log is closed whole.
  EXPECT_EQ(logLines(onlyFolder()),
            std::vector<std::string>{std::string(kPoseHeader) + "ImageFile"});
}

TEST_F(RecordingTest, TheEndOnTheGameThreadRunsTheTaskACaptureWaitsFor) {
  EngineLogWatch log;
  capture_.setWait(TestCapture::Wait::ForGameThread);
  RecordingControl control(std::chrono::minutes(1));
  control.start(settings(), {&drone_}, clock_);
  capture_.waitUntilWaiting();
  // This thread is the game thread, and it runs no frame while it ends the recording.
  control.kill();
  EXPECT_FALSE(log.saw("LogTemp: killing thread"));
  EXPECT_EQ(logLines(onlyFolder()).size(), 1u);
}

TEST_F(RecordingTest, TheEndLogsKillingThreadAndJoinsACaptureThatIgnoresCancel) {
  EngineLogWatch log;
  capture_.setWait(TestCapture::Wait::UntilReleased);
  // One millisecond runs out while the capture is still held, so kill() must log its line and go
  // on waiting for the thread.
  RecordingControl control(std::chrono::milliseconds(1));
  control.start(settings(), {&drone_}, clock_);
  capture_.waitUntilWaiting();
  // kill() cannot return before the capture is released, so it runs on a thread of its own and
  // leaves this one free to see the log line and release the capture.
  std::thread end([&] {
    control.kill();
  });
  log.waitFor("LogTemp: killing thread");
  capture_.release();
  end.join();
  EXPECT_FALSE(control.isRecording());
  const std::vector<std::string> lines = logLines(onlyFolder());
  // The capture returned its images in spite of the cancel, so the pass is written in full: the
  // header and one row that names its image files.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[1], HasSubstr(".pfm"));
}

}  // namespace
}  // namespace qalt
