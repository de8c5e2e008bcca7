/*
 * Captures both standard streams around three libraryLog calls and checks that negative levels
 * land on standard error and level 0 on standard output, with nothing added between texts.
 */
#include "mavlink/mavlink_debug_log.h"

#include <gtest/gtest.h>

namespace dadizuradu {
namespace {

TEST(LibraryLog, ErrorsGoToStandardErrorAndInformationToStandardOutput) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  libraryLog("error text", -2);
  libraryLog("other error", -1);
  libraryLog("information", 0);
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(err, "error textother error");
  EXPECT_EQ(out, "information");
}

}  // namespace
}  // namespace dadizuradu
