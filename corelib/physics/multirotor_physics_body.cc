/*
 * Steps a multirotor as a rigid body and hands its rotor outputs to other threads without making
 * them take a lock. Construction checks the airframe, builds rotors and drag faces from it, then
 * allocates and fills the published block before the sensors start. In a step, `updateKinematics`
 * moves the body, then runs sensors and vehicle API and stores each rotor's control signal;
 * `update` turns those signals into rotor outputs and publishes them. Writers and readers of the
 * block meet only through the sequence number in its word 0.
 */
#include "corelib/physics/multirotor_physics_body.h"

#include <cstring>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "corelib/foundation/seq_locked.h"
#include "corelib/foundation/string_utils.h"
#include "corelib/physics/report_writer.h"

namespace qalt {

namespace {
constexpr float kPi = 3.1415927f;
constexpr int kReportSeparatorLength = 20;

// Published word by word: plain data in whole words.
static_assert(std::is_trivially_copyable<RotorPhysicsOutput>::value &&
                  sizeof(RotorPhysicsOutput) % sizeof(uint64_t) == 0,
              "a rotor's output is copied as whole words");
}  // namespace

// Runs inside the base class's initializer, before any member exists, so a bad argument throws
// before the airframe is dereferenced for its mass or inertia. It is called once for each of those
// two arguments, whose evaluation order is unspecified, so either call must be able to reject.
const MultirotorAirframe& MultiRotorPhysicsBody::checkedAirframe(
    const MultirotorAirframe* airframe, const VehicleActuationApi* vehicle_api) {
  if (airframe == nullptr || vehicle_api == nullptr) {
    throw std::invalid_argument(
        "MultiRotorPhysicsBody needs an airframe and a vehicle API, got a null pointer");
  }
  // Rotors are built from the poses, so a count of 4 with 3 poses would otherwise give a body with
  // three rotors.
  if (airframe->rotor_count != airframe->rotor_poses.size()) {
    throw std::invalid_argument(common_utils::Utils::formatString(
        "MultiRotorPhysicsBody: the airframe has rotor count %u but %zu rotor poses; expected "
        "one pose per rotor",
        airframe->rotor_count, airframe->rotor_poses.size()));
  }
  return *airframe;
}

MultiRotorPhysicsBody::MultiRotorPhysicsBody(MultirotorAirframe* airframe,
                                             VehicleActuationApi* vehicle_api,
                                             Kinematics* kinematics, EnvironmentModel* environment)
    : RigidBody(checkedAirframe(airframe, vehicle_api).mass,
                checkedAirframe(airframe, vehicle_api).inertia, kinematics, environment),
      airframe_(airframe),
      vehicle_api_(vehicle_api) {
  setName("MultiRotorPhysicsBody");
  vehicle_api_->setParent(this);
  // The rotors come first: the drag areas and the size of the published block both depend on how
  // many there are.
  createRotors();
  createDragFaces();
  const unsigned words = 1 + getRotorCount() * kWordsPerOutput;
  // Rounded up to whole lines of eight words: 33 words give (33 + 7) / 8 = 5 lines.
  published_rotors_ = std::make_unique<PublishedLine[]>((words + 7) / 8);
  // Word 0 must start even, since an odd sequence number means a publication is under way.
  for (unsigned i = 0; i < words; ++i) publishedWord(i).store(0, std::memory_order_relaxed);
  publishRotorOutputs();

  // The sensors read the holders' state from now on.
  for (SensorKind kind : kSensorKinds) {
    for (uint32_t i = 0; i < airframe_->sensors.countOfKind(kind); ++i) {
      airframe_->sensors.getByKind(kind, i)->initialize(kinematics, environment);
    }
  }
}

void MultiRotorPhysicsBody::createRotors() {
  rotors_.clear();
  const EnvironmentModel* environment = &getEnvironment();
  for (size_t i = 0; i < airframe_->rotor_poses.size(); ++i) {
    const RotorPose& pose = airframe_->rotor_poses[i];
    // The rotor's index is its pose's index, and the same index later selects its actuation and
    // its place in the published block.
    rotors_.push_back(std::make_unique<Rotor>(pose.position, pose.normal, pose.direction,
                                              airframe_->rotor_params, environment,
                                              static_cast<int32_t>(i)));
  }
}

void MultiRotorPhysicsBody::createDragFaces() {
  drag_faces_.clear();
  const Vec3f& box = airframe_->body_box;
  const float diameter = airframe_->rotor_params.propeller_diameter;
  const float height = airframe_->rotor_params.propeller_height;
  const float rotors = static_cast<float>(rotors_.size());
  const float k = airframe_->linear_drag_coefficient;
  // The box faces plus the propellers' side (pi D h) or top (pi D D) areas.
  const float factor_x = (box.y() * box.z() + kPi * diameter * height * rotors) * k * 0.5f;
  // With a box 0.2 long and 0.1 high, four propellers of diameter 0.2 and height 0.01, and k =
  // 0.4: (0.02 + 0.0251) * 0.4 * 0.5 is about 0.009.
  const float factor_y = (box.x() * box.z() + kPi * diameter * height * rotors) * k * 0.5f;
  const float factor_z = (box.x() * box.y() + kPi * diameter * diameter * rotors) * k * 0.5f;
  const float x = box.x() / 2, y = box.y() / 2, z = box.z() / 2;
  drag_faces_.emplace_back(Vec3f(0, 0, -z), Vec3f(0, 0, -1), factor_z);
  drag_faces_.emplace_back(Vec3f(0, 0, z), Vec3f(0, 0, 1), factor_z);
  drag_faces_.emplace_back(Vec3f(0, -y, 0), Vec3f(0, -1, 0), factor_y);
  drag_faces_.emplace_back(Vec3f(0, y, 0), Vec3f(0, 1, 0), factor_y);
  drag_faces_.emplace_back(Vec3f(-x, 0, 0), Vec3f(-1, 0, 0), factor_x);
  drag_faces_.emplace_back(Vec3f(x, 0, 0), Vec3f(1, 0, 0), factor_x);
  static_assert(kDragFaces == 6, "one shape per face");
  for (unsigned i = 0; i < kDragFaces; ++i) {
    const ForcePoint& face = drag_faces_[i];
    drag_shapes_[i] = DragFaceShape{face.getPosition(), face.getNormal(), face.getDragFactor()};
  }
  // The base is given the member array itself, which lives as long as the body, so the shapes must
  // be filled in before this call.
  setDragFaceShapes(drag_shapes_, kDragFaces);
}

void MultiRotorPhysicsBody::doReset() {
  // Makes the next `update` step the drag faces once more, as their ordering check starts afresh
  // after a reset.
  faces_stepped_ = false;
  RigidBody::doReset();
  publishRotorOutputs();
  airframe_->sensors.reset();
}

void MultiRotorPhysicsBody::update() {
  // The rigid body's update, less the drag faces' reads each step: a face is a plain force point,
  // whose update computes nothing, and once stepped after a reset its ordering check holds.
  SteppedObject::update();
  for (const std::unique_ptr<Rotor>& rotor : rotors_) {
    rotor->update();
  }
  if (!faces_stepped_) {
    for (ForcePoint& face : drag_faces_) {
      face.update();
    }
    faces_stepped_ = true;
  }
  // Published only once every rotor has been updated, so a reader gets outputs of one step, not a
  // mixture of two.
  publishRotorOutputs();
}

void MultiRotorPhysicsBody::publishRotorOutputs() {
  std::atomic<uint64_t>& sequence = publishedWord(0);
  // A reset beside a step waits for the step's publication.
  const uint64_t begun = beginSeqWrite(sequence);
  unsigned word = 1;
  for (const std::unique_ptr<Rotor>& rotor : rotors_) {
    const RotorPhysicsOutput& output = rotor->getOutput();
    for (unsigned i = 0; i < kWordsPerOutput; ++i) {
      uint64_t value;
      // Copying through bytes avoids reading the output's fields as a type they do not have.
      std::memcpy(&value, reinterpret_cast<const unsigned char*>(&output) + i * sizeof(value),
                  sizeof(value));
      // Each word is atomic because a reader may load it during this store; the sequence number
      // tells that reader to discard the copy.
      publishedWord(word++).store(value, std::memory_order_relaxed);
    }
  }
  endSeqWrite(sequence, begun);
}

void MultiRotorPhysicsBody::readRotorOutputs(unsigned first, unsigned count,
                                             RotorPhysicsOutput* out) const {
  unsigned char* bytes = reinterpret_cast<unsigned char*>(out);
  const unsigned from = 1 + first * kWordsPerOutput;
  const unsigned words = count * kWordsPerOutput;
  // The copy may run more than once; each pass overwrites the same bytes from the start, so
  // nothing of a torn pass remains.
  readSeqLocked(publishedWord(0), [&] {
    for (unsigned i = 0; i < words; ++i) {
      const uint64_t value = publishedWord(from + i).load(std::memory_order_relaxed);
      std::memcpy(bytes + i * sizeof(value), &value, sizeof(value));
    }
  });
}

RotorPhysicsOutput MultiRotorPhysicsBody::getRotorOutput(unsigned index) const {
  // Checked before the copy, which does no bounds check of its own and would read past the
  // published block.
  if (index >= getRotorCount())
    throw std::out_of_range(common_utils::Utils::formatString(
        "MultiRotorPhysicsBody: rotor %u asked for, the body has %u", index, getRotorCount()));
  RotorPhysicsOutput output;
  readRotorOutputs(index, 1, &output);
  return output;
}

void MultiRotorPhysicsBody::getRotorOutputs(std::vector<RotorPhysicsOutput>& outputs) const {
  outputs.resize(getRotorCount());
  readRotorOutputs(0, getRotorCount(), outputs.data());
}

void MultiRotorPhysicsBody::updateKinematics() {
  RigidBody::updateKinematics();
  updateSensorsAndRotors();
}

void MultiRotorPhysicsBody::updateKinematics(const BodyKinematics& next) {
  RigidBody::updateKinematics(next);
  updateSensorsAndRotors();
}

// Called after the base has moved the body, so the sensors sample the new state and the API runs
// after them. Actuations are read only once the API has updated.
void MultiRotorPhysicsBody::updateSensorsAndRotors() {
  airframe_->sensors.update();
  vehicle_api_->update();
  for (unsigned i = 0; i < rotors_.size(); ++i) {
    float actuation = vehicle_api_->getActuation(i);
    // NaN fails this test and also `actuation > 0`, so the negated second test sends it to 0; 1.3
    // becomes 1 and -0.2 becomes 0.
    if (actuation > 1) {
      actuation = 1;
    } else if (!(actuation > 0)) {  // negative or NaN
      actuation = 0;
    }
    rotors_[i]->setControlSignal(actuation);
  }
}

void MultiRotorPhysicsBody::writeReport(ReportWriter& writer) {
  RigidBody::writeReport(writer);
  airframe_->sensors.writeReport(writer);
  const std::string separator(kReportSeparatorLength, '_');
  for (unsigned i = 0; i < rotors_.size(); ++i) {
    writer.stream() << '\n';
    writer.writeValue("Rotor", static_cast<int>(i));
    writer.stream() << separator << '\n';
    rotors_[i]->writeReport(writer);
  }
}

}  // namespace qalt
