/*
 * Pins down the order in which reset() and update() may be called on a stepped object and on a
 * group, and how names, parents and group members are kept. A small subclass writes the calls that
 * get through to a journal owned by the test, so call order can be compared as a list of strings.
 * Calls refused by the base class leave no entry, which lets the journal also show where a failing
 * group call stopped.
 */
#include "corelib/physics/stepped_object.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "corelib/physics/environment_model.h"
#include "corelib/physics/tests/test_support.h"

namespace qalt {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

// Records its resets and updates into a shared journal.
class JournalObject : public SteppedObject {
 public:
  JournalObject(std::string tag, std::vector<std::string>* journal)
      : tag_(std::move(tag)), journal_(journal) {}
  void update() override {
    // The base call comes first because it throws when no reset has been made; the journal line
    // after it is then skipped.
    SteppedObject::update();
    journal_->push_back("update " + tag_);
  }

 protected:
  // Reached through the base class's reset(), after its order check: a refused reset adds no
  // entry.
  void doReset() override { journal_->push_back("reset " + tag_); }

 private:
  std::string tag_;
  // Not owned. Each test declares its journal before the objects, so it outlives them, and a
  // copied object writes to the same one.
  std::vector<std::string>* journal_;
};

TEST(SteppedObject, UpdateBeforeResetThrows) {
  std::vector<std::string> journal;
  JournalObject object("a", &journal);
  EXPECT_THAT(
      [&] {
        object.update();
      },
      ThrowsMessage<std::runtime_error>("reset() must be called first before update()"));
}

TEST(SteppedObject, SecondResetBeforeFirstUpdateThrows) {
  std::vector<std::string> journal;
  JournalObject object("a", &journal);
  object.reset();
  EXPECT_THAT(
      [&] {
        object.reset();
      },
      ThrowsMessage<std::runtime_error>(
          "Multiple reset() calls detected without call to update()"));
}

TEST(SteppedObject, ResetsAfterAnUpdateAreNeverReported) {
  std::vector<std::string> journal;
  JournalObject object("a", &journal);
  object.reset();
  object.update();
  EXPECT_NO_THROW(object.reset());
  EXPECT_NO_THROW(object.reset());
  // Both late resets reached doReset(); they were not merely tolerated and dropped.
  EXPECT_THAT(journal, ElementsAre("reset a", "update a", "reset a", "reset a"));
}

TEST(SteppedObject, EnvironmentModelIgnoresOrderingErrors) {
  EnvironmentModel environment(testing::seaLevelHome());
  EXPECT_NO_THROW(environment.update());
  environment.reset();
  EXPECT_NO_THROW(environment.reset());
}

// The name and parent live apart from the object; a copy must have its own, and an object that
// was never named reads an empty name.
TEST(SteppedObject, CopiesKeepTheirOwnNameAndParent) {
  std::vector<std::string> journal;
  JournalObject parent("parent", &journal);
  JournalObject original("a", &journal);
  EXPECT_EQ(original.getName(), "");
  EXPECT_EQ(original.getParent(), nullptr);
  original.setName("first");
  original.setParent(&parent);

  JournalObject copy(original);
  EXPECT_EQ(copy.getName(), "first");
  EXPECT_EQ(copy.getParent(), &parent);
  copy.setName("second");
  copy.setParent(nullptr);
  EXPECT_EQ(original.getName(), "first");
  EXPECT_EQ(original.getParent(), &parent);

  // This object has had neither name nor parent set, so the assignment must supply both from
  // nothing.
  JournalObject assigned("b", &journal);
  assigned = original;
  original.setName("");
  EXPECT_EQ(assigned.getName(), "first");
  EXPECT_EQ(assigned.getParent(), &parent);
  EXPECT_EQ(original.getName(), "");
  // Here the target already holds "first" and a parent; both must be replaced, the parent by null.
  assigned = copy;
  EXPECT_EQ(assigned.getName(), "second");
  EXPECT_EQ(assigned.getParent(), nullptr);
}

TEST(SteppedGroup, ResetsUpdatesInListOrderAndHoldsDuplicates) {
  std::vector<std::string> journal;
  JournalObject a("a", &journal), b("b", &journal);
  SteppedGroup<SteppedObject> group;
  group.insert(&a);
  group.insert(&b);
  group.insert(&a);
  EXPECT_EQ(a.getParent(), &group);

  // The second reset of `a` comes before any update of it, so its own check fires.
  EXPECT_THAT(
      [&] {
        group.reset();
      },
      ThrowsMessage<std::runtime_error>(HasSubstr("Multiple reset() calls")));
  // The group's reset stopped at the third entry, the repeated `a`, after the first two had run.
  EXPECT_THAT(journal, ElementsAre("reset a", "reset b"));

  journal.clear();
  // The group accepts an update even though its reset threw part way. This update runs `a` twice,
  // which also clears the way for the double reset of `a` that follows.
  group.update();
  group.reset();
  EXPECT_THAT(journal,
              ElementsAre("update a", "update b", "update a", "reset a", "reset b", "reset a"));
}

TEST(SteppedGroup, EraseRemovesEveryOccurrenceAndClearsParent) {
  std::vector<std::string> journal;
  JournalObject a("a", &journal), b("b", &journal), outsider("c", &journal);
  SteppedGroup<SteppedObject> group;
  group.insert(&a);
  group.insert(&b);
  group.insert(&a);
  // Names the group as parent without being in its list, so the erase below finds nothing to
  // remove but must still clear the parent.
  outsider.setParent(&group);

  group.erase(&a);
  group.erase(&outsider);
  EXPECT_THAT(group.getMembers(), ElementsAre(&b));
  EXPECT_EQ(a.getParent(), nullptr);
  EXPECT_EQ(outsider.getParent(), nullptr);

  group.clear();
  EXPECT_TRUE(group.getMembers().empty());
  EXPECT_EQ(b.getParent(), nullptr);
}

TEST(SteppedGroup, EmptyGroupStillChecksOrdering) {
  SteppedGroup<SteppedObject> group;
  // With no members to complain, the error can only come from the group's own order check.
  EXPECT_THROW(group.update(), std::runtime_error);
  group.reset();
  EXPECT_NO_THROW(group.update());
}

}  // namespace
}  // namespace qalt
