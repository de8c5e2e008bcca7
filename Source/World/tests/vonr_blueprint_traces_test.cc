/*
 * Checks the blueprint line traces against the wall and cube of the shared test world. Each case
 * sends the same segment through the single, test and last-hit variants and expects them to agree.
 * Hit records start out with stale values, so a trace that fails to reset them is noticed.
 */
#include <gtest/gtest.h>

#include "Source/World/tests/qalt_world_fixture.h"
#include "Source/World/vonr_blueprint_lib.h"

namespace qalt {
namespace {

using engine::ECC_Visibility;
using engine::FHitResult;
using engine::FVector;

class BlueprintTracesTest : public testing::QaltWorldTest {
 protected:
  void SetUp() override {
    // The base fixture provides the world that the lookups below need.
    QaltWorldTest::SetUp();
    wall_ = world_->FindActorByName("Wall");
    cube_ = world_->FindActorByName("Cube");
    caller_ = world_->FindActorByName("PlayerStart");
    ASSERT_NE(wall_, nullptr);
    ASSERT_NE(cube_, nullptr);
    ASSERT_NE(caller_, nullptr);
  }

  // A hit record left over from an earlier trace.
  static FHitResult staleHit(engine::AActor* actor) {
    FHitResult hit(0.25f);
    hit.bBlockingHit = true;
    hit.Actor = actor;
    return hit;
  }

  engine::AActor* wall_ = nullptr;
  engine::AActor* cube_ = nullptr;
  engine::AActor* caller_ = nullptr;
};

// Along y at x 950, z 100 the segment meets the cube (y -100..100), then the wall (from 1450).
const FVector kStart(950, -500, 100);
const FVector kEnd(950, 2000, 100);

TEST_F(BlueprintTracesTest, TracesFindTheFirstBlockNotIgnored) {
  struct Case {
    const char* name;
    engine::AActor* caller;
    engine::AActor* ignored;
    engine::AActor* expected;  // nullptr: nothing hit
  };
  // The caller is left out of its own trace: with the cube as caller, the segment goes on to the
  // wall even though no other actor is ignored.
  const Case cases[] = {
      {"nothing ignored", caller_, nullptr, cube_},
      {"the second actor ignored", caller_, cube_, wall_},
      {"the caller ignored", cube_, nullptr, wall_},
      {"both ignored", cube_, wall_, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The stale record names the caller, which no case expects as a result.
    FHitResult single = staleHit(caller_);
    FHitResult last = staleHit(caller_);
    const bool hit = c.expected != nullptr;
    EXPECT_EQ(UVonrBlueprintLib::lineTraceSingle(c.caller, kStart, kEnd, single, c.ignored,
                                                 ECC_Visibility),
              hit);
    EXPECT_EQ(UVonrBlueprintLib::lineTraceTest(c.caller, kStart, kEnd, c.ignored, ECC_Visibility),
              hit);
    EXPECT_EQ(UVonrBlueprintLib::lineTraceLastHit(c.caller, kStart, kEnd, last, c.ignored,
                                                  ECC_Visibility),
              hit);
    for (const FHitResult* record : {&single, &last}) {
      EXPECT_EQ(record->GetActor(), c.expected);
      EXPECT_EQ(record->bBlockingHit, hit);
      if (hit) {
        // The impact lies on the near face, y -100 for the cube and 1450 for the wall.
        EXPECT_NEAR(record->ImpactPoint.Y, c.expected == cube_ ? -100 : 1450, 0.5);
      } else {
        // Time is the fraction of the segment covered, so a miss reads 1 instead of the stale
        // 0.25.
        EXPECT_EQ(record->Time, 1.0f);
      }
    }
  }
}

TEST_F(BlueprintTracesTest, ACallerOutsideAnyWorldFindsNothing) {
  // Even without a world to trace in, the record must be cleared, not left pointing at the wall.
  FHitResult hit = staleHit(wall_);
  EXPECT_FALSE(
      UVonrBlueprintLib::lineTraceSingle(nullptr, kStart, kEnd, hit, nullptr, ECC_Visibility));
  EXPECT_EQ(hit.GetActor(), nullptr);
  EXPECT_EQ(hit.Time, 1.0f);
}

}  // namespace
}  // namespace qalt
