#include "corelib/physics/physics_world.h"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <stdexcept>
#include <utility>

#include "corelib/foundation/global_clock.h"
#include "corelib/foundation/string_utils.h"
#include "corelib/physics/report_writer.h"

namespace qalt {

namespace {
constexpr int kReportPrecision = 3;
constexpr float kReportsPerSecond = 3;
// Fewer members than this to each thread would cost more in waking threads than they save.
constexpr size_t kMembersPerThread = 16;
}  // namespace

// ---------------------------------------------------------------- members

PhysicsWorldMembers::PhysicsWorldMembers(std::unique_ptr<PhysicsEngine> engine)
    : engine_(std::move(engine)) {
  setName("World");
  if (engine_) {
    engine_->setParent(this);
  }
}

PhysicsWorldMembers::~PhysicsWorldMembers() {
  runner_.stop();
}

void PhysicsWorldMembers::update() {
  SteppedFailureList failures;
  updateMembers(failures);
  failures.rethrow();
}

void PhysicsWorldMembers::updateMembers(SteppedFailureList& failures) {
  getClock()->step();
  // The clock is read once per step: every member, on whichever thread, steps at this reading.
  const TimePointNs now = getClock()->nowNanos();
  const StepClockScope step_clock(now);
  SteppedObject::update();
  const std::vector<SteppedObject*>& members = getMembers();
  if (parallel_members_.noted() != members.size())
    parallel_members_.note(members);
  const size_t first = vehicleRunStart();
  if (first < members.size()) {
    updateWithBodies(first, now, failures);
    return;
  }
  auto step = [now](SteppedObject& member) {
    const StepClockScope member_clock(now);
    member.update();
  };
  parallel_members_.stepAll(members, parallelFor(parallel_members_.independentCount()),
                            kMembersPerThread, failures, step);
  if (engine_) {
    engine_->setParallelSteps(parallel_.get());
    failures.run(engine_.get(), [this] {
      engine_->update();
    });
  }
}

size_t PhysicsWorldMembers::vehicleRunStart() const {
  const std::vector<SteppedObject*>& members = getMembers();
  const size_t none = members.size();
  if (!engine_ || !engine_->stepsBodiesAlone())
    return none;
  const std::vector<RigidBody*>& bodies = engine_->getMembers();
  if (bodies.empty() || bodies.size() > members.size())
    return none;
  const size_t first = members.size() - bodies.size();
  for (size_t i = 0; i < members.size(); ++i) {
    if (parallel_members_.independent(i) != (i >= first))
      return none;
  }
  // Asked at every step, since an object may change its body between steps.
  for (size_t j = 0; j < bodies.size(); ++j) {
    if (members[first + j]->asRigidBody() != bodies[j] || !bodies[j]->stepsIndependently())
      return none;
  }
  return first;
}

void PhysicsWorldMembers::updateWithBodies(size_t first, TimePointNs now,
                                           SteppedFailureList& failures) {
  const std::vector<SteppedObject*>& members = getMembers();
  for (size_t i = 0; i < first; ++i) {
    SteppedObject* member = members[i];
    failures.run(member, [member] {
      member->update();
    });
  }
  // The engine's own check comes first: when it fails no body steps, as none would in its
  // update. Told after the members' failures, as the update's would be.
  SteppedFailureList engine_check;
  engine_check.run(engine_.get(), [this] {
    engine_->beginStep();
  });
  const bool bodies_step = engine_check.empty();
  const size_t count = members.size() - first;
  if (member_failures_.size() < count) {
    member_failures_.resize(count);
    body_failures_.resize(count);
  }
  auto one = [this, &members, first, now, bodies_step](size_t k) {
    const StepClockScope member_clock(now);
    SteppedObject* member = members[first + k];
    member_failures_[k].run(member, [member] {
      member->update();
    });
    if (bodies_step) {
      RigidBody* body = member->asRigidBody();
      body_failures_[k].run(body, [this, body] {
        engine_->stepBody(*body);
      });
    }
  };
  if (ParallelSteps* parallel = parallelFor(count)) {
    // A step on its runner's schedule takes the threads that end it well inside its period.
    parallel->run(count, kMembersPerThread, one, runner_.passBudgetNanos());
  } else {
    for (size_t k = 0; k < count; ++k) one(k);
  }
  for (size_t k = 0; k < count; ++k) {
    if (!member_failures_[k].empty())
      failures.append(member_failures_[k]);
  }
  if (!bodies_step) {
    failures.append(engine_check);
    return;
  }
  // As the engine's update tells them: one body's failure as the engine's, several each as its
  // body's.
  SteppedFailureList body_list;
  for (size_t k = 0; k < count; ++k) {
    if (!body_failures_[k].empty())
      body_list.append(body_failures_[k]);
  }
  if (!body_list.empty()) {
    failures.run(engine_.get(), [&body_list] {
      body_list.rethrow();
    });
  }
}

ParallelSteps* PhysicsWorldMembers::parallelFor(size_t independent) {
  if (!parallel_ && independent >= 2 * kMembersPerThread) {
    parallel_ = std::make_unique<ParallelSteps>(
        step_threads_ != 0 ? step_threads_ : ParallelSteps::configuredThreads(),
        step_pinned_.value_or(ParallelSteps::configuredAffinity()));
  }
  return parallel_.get();
}

void PhysicsWorldMembers::setStepThreads(unsigned threads, std::optional<bool> pinned) {
  step_threads_ = threads;
  step_pinned_ = pinned;
  parallel_.reset();
  if (engine_) {
    engine_->setParallelSteps(nullptr);
  }
}

void PhysicsWorldMembers::doReset() {
  SteppedGroup<SteppedObject>::doReset();
  if (engine_) {
    engine_->reset();
  }
}

void PhysicsWorldMembers::writeReport(ReportWriter& writer) {
  const double average_remaining = runner_.getAverageRemaining();
  writer.writeValue("Sleep", average_remaining != 0 ? 1 / average_remaining
                                                    : std::numeric_limits<double>::infinity());
  if (engine_) {
    engine_->writeReport(writer);
  }
  SteppedGroup<SteppedObject>::writeReport(writer);
}

void PhysicsWorldMembers::clear() {
  if (engine_) {
    engine_->clear();
  }
  SteppedGroup<SteppedObject>::clear();
  parallel_members_.note(getMembers());
}

void PhysicsWorldMembers::insert(SteppedObject* object) {
  if (engine_) {
    if (RigidBody* body = object->asRigidBody()) {
      engine_->insert(body);
    }
  }
  SteppedGroup<SteppedObject>::insert(object);
  parallel_members_.note(getMembers());
  object->setStepGate(runner_.getStepGate());
}

void PhysicsWorldMembers::erase(SteppedObject* object) {
  if (engine_) {
    if (RigidBody* body = object->asRigidBody()) {
      engine_->erase(body);
    }
  }
  SteppedGroup<SteppedObject>::erase(object);
  parallel_members_.note(getMembers());
  object->setStepGate(nullptr);
}

// ---------------------------------------------------------------- world

PhysicsWorld::PhysicsWorld(std::unique_ptr<PhysicsEngine> engine,
                           const std::vector<SteppedObject*>& objects, uint64_t update_period_ns,
                           bool state_report, bool start_thread)
    : report_collector_(false, kReportPrecision, false),
      members_(std::move(engine)),
      update_period_ns_(update_period_ns) {
  setName("PhysicsWorld");
  enableStateReport(state_report);
  members_.insert(&report_collector_);
  for (SteppedObject* object : objects) {
    members_.insert(object);
  }
  members_.reset();
  if (start_thread) {
    startAsyncUpdator();
  }
}

PhysicsWorld::~PhysicsWorld() {
  stopAsyncUpdator();
}

void PhysicsWorld::reset() {
  std::lock_guard<std::mutex> guard(getMutex());
  // A world not stepped since its last reset is in its reset state already; resetting its members
  // again would be out of their order (a reset right after start, or while an autopilot holds
  // the steps).
  if (stepped_since_reset_.exchange(false)) {
    members_.reset();
  }
  // After the members' reset: an object added since was reset by its owner and not yet stepped,
  // and a second reset would be out of order.
  takeArrivals();
}

void PhysicsWorld::addObject(SteppedObject* object) {
  std::lock_guard<std::mutex> guard(arrivals_mutex_);
  arrivals_.push_back(object);
  has_arrivals_.store(true, std::memory_order_release);
}

void PhysicsWorld::takeArrivals() {
  if (!has_arrivals_.load(std::memory_order_acquire)) {
    return;
  }
  std::vector<SteppedObject*> arrived;
  {
    std::lock_guard<std::mutex> guard(arrivals_mutex_);
    arrived.swap(arrivals_);
    has_arrivals_.store(false, std::memory_order_relaxed);
  }
  for (SteppedObject* object : arrived) {
    members_.insert(object);
  }
}

void PhysicsWorld::startAsyncUpdator() {
  // A clock that runs by itself stops while the world is paused, so the first step after a
  // resume covers one period, not the pause. The clock is the global one, as in every step; the
  // hook holds nothing of the world, since the loop may end after the world has gone.
  members_.getRunner().start(
      update_period_ns_,
      [this, named = false](uint64_t elapsed_ns) mutable {
        if (!named) {
          // The world's own thread, as profiles and the benchmarks find it.
          pthread_setname_np(pthread_self(), "QaltPhysics");
          named = true;
        }
        return worldUpdateCallback(elapsed_ns);
      },
      [](bool paused) {
        getGlobalClock()->setPaused(paused);
      });
}

void PhysicsWorld::stopAsyncUpdator() {
  members_.getRunner().stop();
}

void PhysicsWorld::enableStateReport(bool enabled) {
  std::lock_guard<std::mutex> guard(getMutex());
  if (enabled == report_collector_.isEnabled()) {
    return;
  }
  report_collector_.setEnabled(enabled);
  report_collector_.setReportFrequency(enabled ? kReportsPerSecond : 0, 0);
  if (enabled) {
    report_collector_.restartReportTimer();
  }
}

void PhysicsWorld::updateStateReport() {
  if (report_collector_.isEnabled() && report_collector_.isReportReady()) {
    report_collector_.clearReport();
    members_.writeReport(report_collector_.getWriter());
  }
}

std::string PhysicsWorld::getDebugReport() {
  std::lock_guard<std::mutex> guard(getMutex());
  return report_collector_.getReport();
}

void PhysicsWorld::pause(bool is_paused) {
  steps_left_ = 0;
  PeriodicRunner& runner = members_.getRunner();
  runner.pause_start = 0;
  runner.paused = is_paused;
  if (is_paused) {
    {
      std::lock_guard<std::mutex> lock(pause_mutex_);
      ++pause_count_;
    }
    paused_.notify_all();
  }
}

bool PhysicsWorld::isPaused() const {
  return members_.getRunner().paused;
}

uint64_t PhysicsWorld::pauseCount() const {
  std::lock_guard<std::mutex> lock(pause_mutex_);
  return pause_count_;
}

bool PhysicsWorld::waitForPauseAfter(uint64_t count, const std::function<bool()>& stop) {
  std::unique_lock<std::mutex> lock(pause_mutex_);
  paused_.wait(lock, [&] {
    return pause_count_ > count || stop();
  });
  return pause_count_ > count;
}

void PhysicsWorld::wakePauseWaits() {
  { std::lock_guard<std::mutex> lock(pause_mutex_); }
  paused_.notify_all();
}

void PhysicsWorld::continueForTime(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0) {
    throw std::invalid_argument(common_utils::Utils::formatString(
        "continueForTime: seconds must be finite and not negative, got %g", seconds));
  }
  PeriodicRunner& runner = members_.getRunner();
  // Cancel a running timed run, unpause, and publish the new run's start last, so the runner
  // never pairs the new start with an old period or sees it before the unpause.
  steps_left_ = 0;
  runner.pause_start = 0;
  runner.paused = false;
  runner.pause_period = static_cast<uint64_t>(seconds * 1e9);
  runner.pause_start = PeriodicRunner::steadyNowNanos();
}

void PhysicsWorld::continueForFrames(uint32_t frames, uint64_t steps_per_frame) {
  const uint64_t per_frame = std::max<uint64_t>(steps_per_frame, 1);
  const uint64_t steps = frames > std::numeric_limits<uint64_t>::max() / per_frame
                             ? std::numeric_limits<uint64_t>::max()
                             : frames * per_frame;
  if (steps == 0) {
    pause(true);
    return;
  }
  PeriodicRunner& runner = members_.getRunner();
  runner.pause_start = 0;
  // Counted before the unpause, so the first step of the run already counts.
  steps_left_ = steps;
  runner.paused = false;
}

bool PhysicsWorld::worldUpdateCallback(uint64_t /*elapsed_ns*/) {
  takeArrivals();
  SteppedFailureList failures;
  failures.run(&members_, [this, &failures] {
    members_.updateMembers(failures);
  });
  // Under the world's lock, as the reset's look: stored once, not every step.
  if (!stepped_since_reset_.load(std::memory_order_relaxed))
    stepped_since_reset_.store(true, std::memory_order_relaxed);
  for (const SteppedFailure& failure : failures.failures()) {
    logUpdateFailure(failure);
  }
  // A counted run ends in the step that takes its last.
  uint64_t left = steps_left_.load();
  while (left != 0 && !steps_left_.compare_exchange_weak(left, left - 1)) {
  }
  if (left == 1) {
    pause(true);
  }
  return true;
}

void PhysicsWorld::logUpdateFailure(const SteppedFailure& failure) {
  // One limit per failing member, so one that fails every step cannot hide another.
  common_utils::RateLimitedLog& log = update_error_logs_[failure.source];
  try {
    std::rethrow_exception(failure.error);
  } catch (const std::exception& e) {
    log.logMessage(
        common_utils::Utils::formatString("Exception occurred while updating world: %s", e.what()),
        -2);
  } catch (...) {
    log.logMessage("Exception occurred while updating world", -2);
  }
}

}  // namespace qalt
