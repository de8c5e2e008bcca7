/*
 * Checks printf-style formatting, lower-casing and UTF-8 to UTF-16 conversion, with expected
 * values written out byte by byte or unit by unit. Malformed text must raise std::range_error in
 * both directions.
 */
#include "corelib/foundation/string_utils.h"

#include <stdexcept>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace common_utils {
namespace {

using ::testing::ThrowsMessage;

TEST(FormatString, FormatsValues) {
  EXPECT_EQ(Utils::formatString("clock_type %s is not recognized", "Foo"),
            "clock_type Foo is not recognized");
  // The width of five pads 2.50 with one leading space.
  EXPECT_EQ(Utils::formatString("%d|%5.2f|%x", -3, 2.5, 255), "-3| 2.50|ff");
  EXPECT_EQ(Utils::formatString("%s", ""), "");
}

TEST(FormatString, ReturnsTheWholeOfALongResult) {
  const std::string long_text(100000, 'q');
  const std::string result = Utils::formatString("[%s]", long_text.c_str());
  ASSERT_EQ(result.size(), long_text.size() + 2);
  EXPECT_EQ(result, "[" + long_text + "]");
}

TEST(ToLowerCopy, LowersAsciiAndLeavesOtherBytes) {
  EXPECT_EQ(Utils::toLowerCopy("PX4Multirotor"), "px4multirotor");
  // The two bytes C3 84 encode a capital A with umlaut, which must survive as it is; only the Z
  // changes.
  EXPECT_EQ(Utils::toLowerCopy("\xC3\x84-Z"), "\xC3\x84-z");
}

TEST(WideConversion, RoundTripsAllPlanes) {
  const std::string utf8 = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x9A\x81";  // a, e-acute, euro, helicopter
  const std::u16string wide = Utils::toWideString(utf8);
  // The helicopter, U+1F681, needs a surrogate pair: less 0x10000 it is 0xF681, whose upper bits
  // 0x3D give 0xD83D and lower ten bits 0x281 give 0xDE81.
  EXPECT_EQ(wide, (std::u16string{u'a', 0x00E9, 0x20AC, 0xD83D, 0xDE81}));
  EXPECT_EQ(Utils::toUtf8String(wide), utf8);
}

TEST(WideConversion, MalformedInputIsABadConversion) {
  // In order: a byte UTF-8 never uses, a lead byte with nothing after it, an overlong slash, an
  // encoded surrogate and a stray continuation byte.
  const std::string bad_utf8[] = {"\xFF", "\xC3", "\xC0\xAF", "\xED\xA0\x80", "a\x80"};
  for (const std::string& text : bad_utf8) {
    EXPECT_THAT(
        [&] {
          Utils::toWideString(text);
        },
        ThrowsMessage<std::range_error>("bad conversion"));
  }
  EXPECT_THAT(
      [] {
        Utils::toUtf8String(std::u16string{0xD800});
      },
      ThrowsMessage<std::range_error>("bad conversion"));
  EXPECT_THAT(
      [] {
        // A low surrogate with no high one before it.
        Utils::toUtf8String(std::u16string{0xDC00, u'a'});
      },
      ThrowsMessage<std::range_error>("bad conversion"));
}

}  // namespace
}  // namespace common_utils
