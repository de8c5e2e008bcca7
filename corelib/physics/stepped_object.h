#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "corelib/foundation/clock_base.h"

namespace qalt {

class ReportWriter;
class RigidBody;
class StepGate;

// Base of everything the simulation advances step by step. Life cycle: `reset`, then any number
// of `update` calls, with resets in between at any time. An update before the first reset and a
// second reset before the first update are ordering errors, raised through `raiseOrderingError`
// (which throws std::runtime_error unless a subclass ignores them). No lock: the owner of an
// object tree serialises its resets, updates and reports.
class SteppedObject {
 public:
  SteppedObject() = default;
  SteppedObject(const SteppedObject& other);
  SteppedObject& operator=(const SteppedObject& other);
  virtual ~SteppedObject();

  // Overrides call this first so the ordering check runs before their own work.
  virtual void update();
  virtual void writeReport(ReportWriter& writer);
  // The rigid body this object is or wraps; null when none.
  virtual RigidBody* asRigidBody() { return nullptr; }
  // The gate of the world that steps this object (null once it leaves it), for objects whose
  // threads act between the steps; the base ignores it.
  virtual void setStepGate(std::shared_ptr<StepGate> /*gate*/) {}
  // Whether this object's update touches nothing that another object's update touches (a
  // vehicle's own firmware, sensors and body), so a world may step it on any of its threads at
  // the same time as others like it. The base says no: such objects step alone, in order.
  virtual bool stepsIndependently() const { return false; }
  // The process-wide clock.
  virtual ClockBase* getClock();
  virtual const ClockBase* getClock() const;

  // The only way to reset an object; a reset reached from inside the same object's reset does
  // nothing.
  void reset();

  const std::string& getName() const;
  void setName(const std::string& name);
  SteppedObject* getParent() const { return cold_ ? cold_->parent : nullptr; }
  void setParent(SteppedObject* parent);

 protected:
  virtual void doReset() = 0;
  virtual void raiseOrderingError(std::string message);

 private:
  // What no step reads, apart from the object: a step touches an object's first line anyway, and
  // the members of the classes built on this one start there too instead of behind a name.
  struct Cold {
    SteppedObject* parent = nullptr;
    std::string name;
  };
  std::unique_ptr<Cold> cold_;
  bool reset_called_ = false;
  bool update_called_ = false;
  bool in_reset_ = false;
};

// A stepped object over an ordered list of non-owning members, reset, updated and reported in
// list order. A pointer inserted twice is held (and stepped) twice.
template <typename T>
class SteppedGroup : public SteppedObject {
 public:
  void update() override {
    SteppedObject::update();
    for (T* member : members_) {
      member->update();
    }
  }

  void writeReport(ReportWriter& writer) override {
    for (T* member : members_) {
      member->writeReport(writer);
    }
  }

  virtual void clear() {
    for (T* member : members_) {
      member->setParent(nullptr);
    }
    members_.clear();
  }

  virtual void insert(T* member) {
    member->setParent(this);
    members_.push_back(member);
  }

  // Removes every occurrence, keeping the order of the others.
  virtual void erase(T* member) {
    member->setParent(nullptr);
    members_.erase(std::remove(members_.begin(), members_.end(), member), members_.end());
  }

  const std::vector<T*>& getMembers() const { return members_; }

 protected:
  void doReset() override {
    for (T* member : members_) {
      member->reset();
    }
  }

 private:
  std::vector<T*> members_;
};

}  // namespace qalt
