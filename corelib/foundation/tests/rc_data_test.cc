/*
 * Tests the RCData record: its defaults, its stick arithmetic and its threshold check. Pitch,
 * roll, throttle and yaw take part in the operators, in toString and in isAnyMoreThan, while the
 * other fields must come through arithmetic unchanged.
 */
#include "corelib/foundation/rc_data.h"

#include <gtest/gtest.h>

namespace qalt {
namespace {

RCData reading(float pitch, float roll, float throttle, float yaw) {
  RCData rc;
  rc.pitch = pitch;
  rc.roll = roll;
  rc.throttle = throttle;
  rc.yaw = yaw;
  return rc;
}

TEST(RCData, DefaultIsZeroAndPrintsZeros) {
  const RCData rc;
  EXPECT_EQ(rc.timestamp, 0u);
  EXPECT_EQ(rc.switches, 0u);
  EXPECT_TRUE(rc.vendor_id.empty());
  EXPECT_FALSE(rc.is_initialized);
  EXPECT_FALSE(rc.is_valid);
  EXPECT_EQ(rc.toString(),
            "RCData[pitch=0.000000, roll=0.000000, throttle=0.000000, yaw=0.000000]");
}

TEST(RCData, ArithmeticTouchesOnlyTheFourSticks) {
  RCData rc = reading(1, 2, 3, 4);
  rc.timestamp = 77;
  rc.left_z = 0.5f;
  rc.right_z = -0.5f;
  rc.switches = 9;
  rc.vendor_id = "VID_0483";
  rc.is_valid = true;
  RCData other = reading(0.5f, 0.5f, 1, -2);
  other.left_z = 10;
  other.timestamp = 1000;

  rc += other;
  EXPECT_EQ(rc.toString(),
            "RCData[pitch=1.500000, roll=2.500000, throttle=4.000000, yaw=2.000000]");
  // Traced per stick: pitch (1.5 - 1.5) / 2 = 0, roll (2.5 - 0.5) / 2 = 1, throttle (4 - 2) / 2 =
  // 1, yaw (2 - 4) / 2 = -1.
  rc -= reading(1.5f, 0.5f, 2, 4);
  rc /= 2;
  EXPECT_EQ(rc.toString(),
            "RCData[pitch=0.000000, roll=1.000000, throttle=1.000000, yaw=-1.000000]");
  EXPECT_EQ(rc.timestamp, 77u);
  // The added record carried left_z 10, which must not leak in.
  EXPECT_EQ(rc.left_z, 0.5f);
  EXPECT_EQ(rc.right_z, -0.5f);
  EXPECT_EQ(rc.switches, 9u);
  EXPECT_EQ(rc.vendor_id, "VID_0483");
  EXPECT_TRUE(rc.is_valid);
}

TEST(RCData, IsAnyMoreThanLooksAtEachStickMagnitude) {
  // The comparison is strict: a stick exactly at the limit does not count.
  EXPECT_FALSE(reading(0.1f, -0.1f, 0.1f, 0.1f).isAnyMoreThan(0.1f));
  EXPECT_TRUE(reading(0, 0, 0, -0.2f).isAnyMoreThan(0.1f));
  EXPECT_TRUE(reading(0, 0.2f, 0, 0).isAnyMoreThan(0.1f));
  RCData z_only;
  z_only.left_z = 5;
  EXPECT_FALSE(z_only.isAnyMoreThan(0.1f));
}

}  // namespace
}  // namespace qalt
