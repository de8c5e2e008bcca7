/*
 * Checks whether sight lines between geodetic points, or from an actor to such a point, are
 * reported clear or blocked by the level's geometry. Points are written as NED offsets from a
 * fixed home and turned into latitude, longitude and altitude; the code under test converts them
 * back through the home point and the NED frame before tracing. The tests also follow the optional
 * debug line, whose colour shows the result and whose lifetime differs between the two functions.
 * Points too far away to trace must be refused with an error that names the argument.
 */
#include "Source/World/line_of_sight.h"

#include <functional>
#include <stdexcept>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Source/World/tests/geo_point_at.h"
#include "Source/World/tests/qalt_world_fixture.h"
#include "engine/framework/debug_draw.h"
#include "engine/framework/level_actors.h"
#include "engine/framework/static_mesh_component.h"

namespace qalt {
namespace {

// The same home must be used to build the points and be passed to the functions under test;
// otherwise the offsets would not land at the engine positions the cases rely on.
const GeoPoint kHome(47.641468, -122.140165, 122);

GeoPoint geoAt(double north, double east, double down) {
  return testing::geoPointAt(kHome, north, east, down);
}

class LineOfSightTest : public testing::QaltWorldTest {
 protected:
  // Returns a reference into the world's list, which a Clear or a Tick may empty, so a caller that
  // needs the line later has to copy it. EXPECT is used because ASSERT cannot stand in a function
  // that returns a value.
  const engine::FDebugDrawItem& onlyLine() const {
    const auto& items = world_->DebugDraw().Items();
    EXPECT_EQ(items.size(), 1u);
    return items.back();
  }
};

// The Qalt wall spans x -1000..1000, y 1450..1550 and z 0..500 engine units; the cube spans
// x 900..1100, y -100..100, z 0..200.
TEST_F(LineOfSightTest, BetweenPointsIsBlockedOnlyWhereGeometryIs) {
  struct Case {
    const char* name;
    GeoPoint from, to;
    engine::FTransform ned_origin;
    bool clear;
  };
  // At 100 units a metre, (0, 10, -2) is engine (0, 1000, 200). The segment to y 2000 meets the
  // wall at 1450, below its top of 500; with down -8 it runs at z 800 and passes over. North 15 m
  // is x 1500, past the wall's end at 1000.
  const Case cases[] = {
      {"through the wall", geoAt(0, 10, -2), geoAt(0, 20, -2), {}, false},
      {"over the wall", geoAt(0, 10, -8), geoAt(0, 20, -8), {}, true},
      {"beside the wall", geoAt(15, 10, -2), geoAt(15, 20, -2), {}, true},
      {"from inside the cube out through its side", geoAt(10, 0, -1), geoAt(10, 5, -1), {}, false},
      {"from outside into the cube", geoAt(10, 5, -1), geoAt(10, 0, -1), {}, false},
      // The same points after the NED origin moved 30 m west of the engine origin: the segment
      // now lies at y -2000..-1000, where nothing stands.
      {"through the wall's place in a moved frame", geoAt(0, 10, -2), geoAt(0, 20, -2),
       engine::FTransform(engine::FVector(0, -3000, 0)), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const GlobalNedTransform ned(c.ned_origin, nullptr, 100);
    EXPECT_EQ(testLineOfSightBetweenPoints(*world_, ned, kHome, c.from, c.to,
                                           /*show_debug_lines=*/false),
              c.clear);
  }
  // No case asked for debug lines, so none may have been drawn, whatever the result.
  EXPECT_TRUE(world_->DebugDraw().Items().empty());
}

TEST_F(LineOfSightTest, DebugLinesAreRedWhenBlockedGreenWhenClearAndPersist) {
  ASSERT_FALSE(testLineOfSightBetweenPoints(*world_, ned_, kHome, geoAt(0, 10, -2),
                                            geoAt(0, 20, -2), /*show_debug_lines=*/true));
  const engine::FDebugDrawItem red = onlyLine();
  EXPECT_EQ(red.kind, engine::EDebugDrawKind::Line);
  // The alpha of 102 is 0.4 of 255.
  EXPECT_EQ(red.color, engine::FColor(255, 0, 0, 102));
  // The ends went through geodetic coordinates and back, hence the tolerance of half a unit.
  EXPECT_NEAR(red.start.Y, 1000, 0.5);
  EXPECT_NEAR(red.end.Y, 2000, 0.5);
  EXPECT_NEAR(red.start.Z, 200, 0.5);
  EXPECT_TRUE(red.persistent);
  EXPECT_EQ(red.lifetime, 999999);
  EXPECT_EQ(red.thickness, 4);
  EXPECT_EQ(red.depth_priority, 0);
  // Several frames pass to show that the line stays until it is cleared.
  for (int frame = 0; frame < 5; ++frame) engine_->Tick();
  EXPECT_EQ(world_->DebugDraw().Items().size(), 1u);

  world_->DebugDraw().Clear();
  ASSERT_TRUE(testLineOfSightBetweenPoints(*world_, ned_, kHome, geoAt(0, 10, -8), geoAt(0, 20, -8),
                                           /*show_debug_lines=*/true));
  EXPECT_EQ(onlyLine().color, engine::FColor(0, 255, 0, 102));
}

TEST_F(LineOfSightTest, FromAPawnIgnoresThePawnItself) {
  // A block standing where the wall's near side is clear, as a vehicle would.
  auto* pawn = world_->SpawnActor<engine::AStaticMeshActor>(engine::FVector(0, 1000, 200));
  ASSERT_NE(pawn, nullptr);
  auto* cube = engine::Cast<engine::AStaticMeshActor>(world_->FindActorByName("Cube"));
  ASSERT_NE(cube, nullptr);
  // The spawned actor has no mesh of its own yet; borrowing the cube's and blocking everything
  // gives it a body that can stop a trace.
  pawn->GetStaticMeshComponent()->SetStaticMesh(cube->GetStaticMeshComponent()->GetStaticMesh());
  pawn->GetStaticMeshComponent()->SetCollisionProfileName("BlockAll");
  engine_->Tick();
  // The pawn's block does stop a segment that is not traced from it.
  EXPECT_FALSE(testLineOfSightBetweenPoints(*world_, ned_, kHome, geoAt(0, 5, -2), geoAt(0, 10, -2),
                                            /*show_debug_lines=*/false));

  // Same two places, but traced from the pawn: its own body must not count, so the result turns to
  // clear.
  EXPECT_TRUE(testLineOfSightToPoint(*pawn, ned_, kHome, geoAt(0, 5, -2),
                                     /*show_debug_lines=*/true));
  const engine::FDebugDrawItem green = onlyLine();
  EXPECT_EQ(green.color, engine::FColor(0, 255, 0, 102));
  // Unlike the line between two points, this one is not persistent and is gone after the next
  // tick.
  EXPECT_FALSE(green.persistent);
  EXPECT_EQ(green.thickness, 10);
  EXPECT_NEAR(green.start.Y, 1000, 0.01);
  EXPECT_NEAR(green.end.Y, 500, 0.5);
  engine_->Tick();
  EXPECT_TRUE(world_->DebugDraw().Items().empty());

  // Ignoring the pawn does not mean ignoring the rest: the wall at y 1450 still blocks the way to
  // y 2000.
  EXPECT_FALSE(testLineOfSightToPoint(*pawn, ned_, kHome, geoAt(0, 20, -2),
                                      /*show_debug_lines=*/false));
}

// An altitude of 1e18 m lies far beyond what the tracer takes (it once aborted the process):
// the point is refused by name, in either position and from a pawn, while 1e12 m still traces.
TEST_F(LineOfSightTest, PointBeyondTheTraceableRangeIsRefusedByName) {
  const GeoPoint near = geoAt(0, 10, -2);
  const GeoPoint far_up(kHome.latitude, kHome.longitude, 1e18f);
  const GeoPoint far_down(kHome.latitude, kHome.longitude, -1e16f);
  // A local helper that passes only when the call throws. The latitude 47.641468 appears in the
  // message with six significant digits, as 47.6415.
  const auto refused = [](const std::function<void()>& call, const std::string& argument,
                          const std::string& altitude) {
    try {
      call();
      ADD_FAILURE() << argument << " was not refused";
    } catch (const std::invalid_argument& e) {
      EXPECT_THAT(e.what(), ::testing::StartsWith(argument + " (latitude 47.6415"));
      EXPECT_THAT(e.what(), ::testing::HasSubstr(", altitude " + altitude + ") lies at"));
      EXPECT_THAT(e.what(),
                  ::testing::HasSubstr("beyond the 1e+15 units a line of sight can be traced to"));
    }
  };
  refused(
      [&] {
        testLineOfSightBetweenPoints(*world_, ned_, kHome, far_up, near, false);
      },
      "point1", "1e+18");
  refused(
      [&] {
        testLineOfSightBetweenPoints(*world_, ned_, kHome, near, far_down, false);
      },
      "point2", "-1e+16");
  auto* pawn = world_->SpawnActor<engine::AStaticMeshActor>(engine::FVector(0, 1000, 200));
  ASSERT_NE(pawn, nullptr);
  refused(
      [&] {
        testLineOfSightToPoint(*pawn, ned_, kHome, far_up, false);
      },
      "point", "1e+18");
  EXPECT_TRUE(world_->DebugDraw().Items().empty());

  // 1e12 m are 1e14 units, within the limit of 1e15, whereas 1e18 m and -1e16 m come to 1e20 and
  // 1e18 units in size.
  const GeoPoint high(kHome.latitude, kHome.longitude, 1e12f);
  EXPECT_TRUE(testLineOfSightBetweenPoints(*world_, ned_, kHome, near, high, false));
  EXPECT_TRUE(testLineOfSightToPoint(*pawn, ned_, kHome, high, false));
}

}  // namespace
}  // namespace qalt
