/*
 * Checks that the plotting functions turn points and poses given in NED metres into the right
 * debug drawings of the world. Each test plots through ned_, then reads the world's list of
 * drawings back and compares position, colour, size and lifetime. Bad input must throw before the
 * list has changed at all. Drawings stay in the list from one call to the next, so tests count on
 * the order of the plot calls, and ticking the engine is what makes drawings expire.
 */
#include "Source/World/debug_plotting.h"

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/framework/debug_draw.h"
#include "engine/framework/world.h"
#include "engine/runtime/engine.h"
#include "engine/tests/test_content.h"

namespace qalt {
namespace {

using engine::EDebugDrawKind;
using engine::FColor;
using engine::FDebugDrawItem;
using ::testing::HasSubstr;

// The world's debug drawings, with the NED origin at engine (1000, 2000, 300) and 100 units a
// metre; frames advance 0.1 s.
class DebugPlottingTest : public ::testing::Test {
 protected:
  // The order matters: the content has to be on disk before the engine starts, and the world can
  // be fetched only once the start has succeeded.
  void SetUp() override {
    content_.Write("assets.json", "{}");
    content_.Write("Maps/Empty.json", engine::testing::kEmptyLevel);
    engine_ = std::make_unique<engine::UEngine>(engine::testing::TestEngineConfig(content_.Root()));
    ASSERT_TRUE(engine_->Start());
    world_ = engine_->GetWorld();
  }

  const std::vector<FDebugDrawItem>& items() const { return world_->DebugDraw().Items(); }

  static void expectAt(const engine::FVector& actual, float x, float y, float z) {
    EXPECT_NEAR(actual.X, x, 1e-3);
    EXPECT_NEAR(actual.Y, y, 1e-3);
    EXPECT_NEAR(actual.Z, z, 1e-3);
  }

  // Members are destroyed in reverse order, so the engine goes before the content directory it was
  // started from.
  engine::testing::TempContent content_;
  std::unique_ptr<engine::UEngine> engine_;
  engine::UWorld* world_ = nullptr;
  // With this origin and scale, NED (n, e, d) lands at engine (1000 + 100n, 2000 + 100e, 300 -
  // 100d); the down axis is the one that changes sign.
  const GlobalNedTransform ned_{engine::FTransform(engine::FVector(1000, 2000, 300)), nullptr, 100};
  const FColor red_{255, 0, 0, 255};
};

TEST(PlotColor, ConvertsLinearToEightBitSrgb) {
  // The second argument is the name of the calling function and serves to begin the error message.
  EXPECT_EQ(plotColor({1, 0, 0, 1}, "simPlotPoints"), FColor(255, 0, 0, 255));
  // sRGB of 0.2 is 1.055 * 0.2^(1 / 2.4) - 0.055 = 0.4845, so 124 of 255; alpha stays linear.
  EXPECT_EQ(plotColor({0.2f, 1, 0, 0.4f, 7}, "simPlotPoints"), FColor(124, 255, 0, 102));
  // Fewer than four values are refused, whereas a fifth one, like the 7 above, is simply ignored.
  EXPECT_THAT(
      [] {
        plotColor({1, 0, 0}, "simPlotLineStrip");
      },
      ::testing::ThrowsMessage<std::invalid_argument>(
          "simPlotLineStrip: the colour needs four values (red, green, blue, alpha), "
          "not 3"));
}

TEST_F(DebugPlottingTest, EachKindLandsWithItsColourPersistenceLifetimeAndThickness) {
  plotPoints(*world_, ned_, {Vec3f(0, 0, -10)}, red_, 7, 2.5f, true);
  // One start with two ends gives one arrow: the number of starts decides and surplus ends are
  // left unread. The numbers after the colour are thickness 3, arrow size 20 and lifetime 1.
  plotArrows(*world_, ned_, {Vec3f(1, 0, 0)}, {Vec3f(2, 0, 0), Vec3f(9, 9, 9)}, red_, 3, 20, 1,
             false);
  // The texts follow the same rule: there is one position, so "unused" is not drawn.
  plotStrings(*world_, ned_, {"hello", "unused"}, {Vec3f(0, 1, 0)}, 1.5f, red_, 4);
  Pose3D turned(Vec3f(0, 0, -1),
                Quatf(Eigen::AngleAxisf(float(M_PI / 2), Eigen::Vector3f::UnitZ())));
  // Here the size, 50, comes before the thickness, 2, and the lifetime, 3; in plotArrows the
  // thickness comes first.
  plotTransforms(*world_, ned_, {turned}, 50, 2, 3, true);
  // The checks below index into the list, so a wrong count has to stop the test here. The items
  // lie in the order of the plot calls.
  ASSERT_EQ(items().size(), 4u);

  // NED (0, 0, -10) is 1000 units above the NED origin.
  const FDebugDrawItem& point = items()[0];
  EXPECT_EQ(point.kind, EDebugDrawKind::Point);
  expectAt(point.start, 1000, 2000, 1300);
  EXPECT_EQ(point.color, red_);
  EXPECT_EQ(point.size, 7);
  EXPECT_TRUE(point.persistent);
  EXPECT_EQ(point.lifetime, 2.5f);
  EXPECT_EQ(point.depth_priority, 0);

  const FDebugDrawItem& arrow = items()[1];
  EXPECT_EQ(arrow.kind, EDebugDrawKind::Arrow);
  // North 1 m is x 1000 + 100 = 1100, and the end at 2 m is 1200.
  expectAt(arrow.start, 1100, 2000, 300);
  expectAt(arrow.end, 1200, 2000, 300);
  EXPECT_EQ(arrow.size, 20);
  EXPECT_EQ(arrow.thickness, 3);
  EXPECT_FALSE(arrow.persistent);
  EXPECT_EQ(arrow.lifetime, 1);

  const FDebugDrawItem& text = items()[2];
  EXPECT_EQ(text.kind, EDebugDrawKind::String);
  EXPECT_EQ(text.text, "hello");
  expectAt(text.start, 1000, 2100, 300);
  EXPECT_EQ(text.size, 1.5f);
  EXPECT_FALSE(text.persistent);
  EXPECT_EQ(text.lifetime, 4);

  // A NED yaw of +90 degrees (north to east) is an engine yaw of +90 too, as the engine's y
  // is east.
  const FDebugDrawItem& frame = items()[3];
  EXPECT_EQ(frame.kind, EDebugDrawKind::CoordinateSystem);
  // Down -1 m is one metre up, so z is 300 + 100 = 400.
  expectAt(frame.start, 1000, 2000, 400);
  EXPECT_NEAR(frame.rotation.Yaw, 90, 1e-3);
  EXPECT_NEAR(frame.rotation.Pitch, 0, 1e-3);
  EXPECT_NEAR(frame.rotation.Roll, 0, 1e-3);
  EXPECT_EQ(frame.size, 50);
  EXPECT_EQ(frame.thickness, 2);
  EXPECT_TRUE(frame.persistent);
}

TEST_F(DebugPlottingTest, StripsJoinNeighboursAndListsPairThem) {
  struct Case {
    const char* name;
    bool list;
    int points;
    // Index pairs of the points each expected line joins. A strip of n points gives n - 1 lines; a
    // list gives n / 2 rounded down, so the last point of an odd list is dropped.
    std::vector<std::pair<int, int>> lines;
  };
  const Case cases[] = {
      {"empty strip", false, 0, {}},
      {"one-point strip", false, 1, {}},
      {"three-point strip", false, 3, {{0, 1}, {1, 2}}},
      {"empty list", true, 0, {}},
      {"three-point list", true, 3, {{0, 1}}},
      {"five-point list", true, 5, {{0, 1}, {2, 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one world, so the lines of the previous case must go before the count is
    // checked.
    world_->DebugDraw().Clear();
    std::vector<Vec3f> points;
    // Point i lies i metres north, which puts it at engine x 1000 + 100i; the x of a line's end
    // therefore tells which point it came from.
    for (int i = 0; i < c.points; ++i) points.emplace_back(float(i), 0, 0);
    if (c.list) {
      plotLineList(*world_, ned_, points, red_, 5, 1, false);
    } else {
      plotLineStrip(*world_, ned_, points, red_, 5, 1, false);
    }
    ASSERT_EQ(items().size(), c.lines.size());
    for (size_t n = 0; n < c.lines.size(); ++n) {
      EXPECT_EQ(items()[n].kind, EDebugDrawKind::Line);
      EXPECT_NEAR(items()[n].start.X, 1000 + 100 * c.lines[n].first, 1e-3);
      EXPECT_NEAR(items()[n].end.X, 1000 + 100 * c.lines[n].second, 1e-3);
      EXPECT_EQ(items()[n].thickness, 5);
    }
  }
}

TEST_F(DebugPlottingTest, PersistentDrawingsOutliveTheirLifetimeUntilFlushed) {
  // Two strips that differ in the persistent flag and direction, with the same lifetime of 0.25 s,
  // so that the flag decides which one survives.
  plotLineStrip(*world_, ned_, {Vec3f(0, 0, 0), Vec3f(1, 0, 0)}, red_, 1, 0.25f, true);
  plotLineStrip(*world_, ned_, {Vec3f(0, 0, 0), Vec3f(0, 1, 0)}, red_, 1, 0.25f, false);
  // Named frames are never persistent, whatever came before.
  plotTransformsWithNames(*world_, ned_, {Pose3D(Vec3f(0, 0, 0), Quatf::Identity())}, {"origin"},
                          40, 2, 1.2f, red_, 0.25f);
  // Two lines, then two drawings for the one named pose: its axes first, then its name.
  ASSERT_EQ(items().size(), 4u);
  EXPECT_EQ(items()[2].kind, EDebugDrawKind::CoordinateSystem);
  EXPECT_FALSE(items()[2].persistent);
  EXPECT_EQ(items()[2].size, 40);
  EXPECT_EQ(items()[3].kind, EDebugDrawKind::String);
  EXPECT_EQ(items()[3].text, "origin");
  EXPECT_EQ(items()[3].size, 1.2f);

  // Ten frames of 0.1 s make 1 s, well past the 0.25 s lifetime; the persistent strip alone is
  // left.
  for (int frame = 0; frame < 10; ++frame) engine_->Tick();
  ASSERT_EQ(items().size(), 1u);
  EXPECT_TRUE(items()[0].persistent);
  flushPersistentMarkers(*world_);
  EXPECT_TRUE(items().empty());
}

TEST_F(DebugPlottingTest, BadListsAreRefusedWithoutDrawingAnything) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Pose3D pose(Vec3f(0, 0, 0), Quatf::Identity());
  Pose3D bad_rotation = pose;
  // One bad component is enough to make the whole orientation not finite.
  bad_rotation.orientation.w() = nan;
  struct Case {
    const char* name;
    std::function<void()> plot;
    const char* message;
  };
  const Case cases[] = {
      {"fewer end points",
       [&] {
         plotArrows(*world_, ned_, {Vec3f(0, 0, 0), Vec3f(1, 0, 0)}, {Vec3f(0, 0, 1)}, red_, 1, 1,
                    1, false);
       },
       "simPlotArrows: 2 start points but only 1 end points"},
      {"fewer texts",
       [&] {
         plotStrings(*world_, ned_, {}, {Vec3f(0, 0, 0)}, 1, red_, 1);
       },
       "simPlotStrings: 1 positions but only 0 strings"},
      {"fewer names",
       [&] {
         plotTransformsWithNames(*world_, ned_, {pose, pose}, {"a"}, 1, 1, 1, red_, 1);
       },
       "simPlotTransformsWithNames: 2 poses but only 1 names"},
      {"a NaN point after a good one",
       [&] {
         // The good point comes first on purpose: checking each point just before drawing it would
         // leave point 0 in the list.
         plotPoints(*world_, ned_, {Vec3f(0, 0, 0), Vec3f(0, nan, 0)}, red_, 1, 1, false);
       },
       "simPlotPoints: point 1 is not finite (0, nan, 0)"},
      {"an infinite end point",
       [&] {
         plotArrows(*world_, ned_, {Vec3f(0, 0, 0)}, {Vec3f(INFINITY, 0, 0)}, red_, 1, 1, 1, false);
       },
       "simPlotArrows: end point 0 is not finite"},
      {"a NaN orientation",
       [&] {
         plotTransforms(*world_, ned_, {pose, bad_rotation}, 1, 1, 1, true);
       },
       "simPlotTransforms: pose orientation 1 is not finite"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The matcher itself calls the stored function, and HasSubstr lets the message go on after the
    // expected part.
    EXPECT_THAT(c.plot, ::testing::ThrowsMessage<std::invalid_argument>(HasSubstr(c.message)));
    // The list is not cleared between cases, so a drawing left by one case would fail the later
    // ones as well.
    EXPECT_TRUE(items().empty());
  }
}

}  // namespace
}  // namespace qalt
