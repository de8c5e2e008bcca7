/*
 * Fixes what verifySettingsVersion reports for old, current and missing version numbers, and what
 * isDefaultSettingsDocument takes for an untouched document. Each test parses a small document,
 * passes it on with a fresh SimulatorSettings, and reads back the messages and the version found
 * there. A version that is too old leads to a warning to delete the document, or to an error
 * listing the keys to update if it still holds obsolete ones. The upgrade address in that error is
 * also followed to the readme, so the advice and the documentation have to change together.
 */
#include "corelib/foundation/settings/settings_version.h"

#include <fstream>
#include <iterator>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "corelib/foundation/tests/settings_test_support.h"

namespace qalt {
namespace {

using ::testing::HasSubstr;
using ::testing::ThrowsMessage;
using testing_support::parseSettings;

constexpr char kDeleteWarning[] =
    "You are using newer version of Vonrel with older version of settings.json. You should delete "
    "your settings.json file and restart Vonrel.";

// The name becomes part of the test's name, so it must be unique and made of letters and digits.
// version_found is 0 where the document gives no version.
struct VersionCase {
  const char* name;
  const char* document;
  int warnings;
  int errors;
  float version_found;
};

class VerifySettingsVersion : public ::testing::TestWithParam<VersionCase> {};

TEST_P(VerifySettingsVersion, ReportsWhatTheVersionCalls) {
  const VersionCase& c = GetParam();
  SimulatorSettings settings;
  verifySettingsVersion(settings, parseSettings(c.document));
  EXPECT_EQ(static_cast<int>(settings.warning_messages.size()), c.warnings);
  EXPECT_EQ(static_cast<int>(settings.error_messages.size()), c.errors);
  EXPECT_FLOAT_EQ(settings.settings_version_actual, c.version_found);
  // Only the text of warnings is compared here; the text of the error has a test of its own.
  for (const std::string& warning : settings.warning_messages) {
    EXPECT_EQ(warning, kDeleteWarning);
  }
}

// Version 1.2 and above pass silently. An obsolete key turns the warning into an error at 1.0 but
// not at 1.1, where PX4 still gives the plain warning. The misspelt "SettingdVersion" is read only
// when the right key is missing, so 1.2 wins over 1.0 when both are there.
INSTANTIATE_TEST_SUITE_P(
    Documents, VerifySettingsVersion,
    ::testing::Values(
        VersionCase{"EmptyObjectIsAnOldDefault", "{}", 1, 0, 0},
        VersionCase{"CurrentDefault", R"({"SeeDocsAt": "x", "SettingsVersion": 1.2})", 0, 0, 1.2f},
        VersionCase{"MisspeltVersionKey", R"({"SeeDocsAt": "x", "SettingdVersion": 1.2})", 0, 0,
                    1.2f},
        VersionCase{"CorrectKeyWinsOverMisspelt",
                    R"({"SettingsVersion": 1.2, "SettingdVersion": 1.0})", 0, 0, 1.2f},
        VersionCase{"IntegerVersionPasses", R"({"SettingsVersion": 2})", 0, 0, 2.0f},
        VersionCase{"ObsoleteKeyAtVersionOne", R"({"SettingsVersion": 1.0, "PX4": {}})", 0, 1,
                    1.0f},
        VersionCase{"VersionOneWithoutObsoleteKeys",
                    R"({"SettingsVersion": 1.0, "SimMode": "Car"})", 1, 0, 1.0f},
        VersionCase{"VersionOnePointOneIgnoresObsoleteKeys",
                    R"({"SettingsVersion": 1.1, "PX4": {}})", 1, 0, 1.1f},
        VersionCase{"NoVersionAtAll", R"({"SimMode": "Car"})", 1, 0, 0}),
    [](const ::testing::TestParamInfo<VersionCase>& info) {
      return info.param.name;
    });

// The list follows neither the order in the text, where PX4 comes first, nor the alphabet, which
// would put PX4 before UsageScenario. Empty values still count as present, and the unrelated key
// Other is left out.
TEST(VerifySettingsVersion, ObsoleteKeysAreListedInFixedOrderEachWithAComma) {
  SimulatorSettings settings;
  verifySettingsVersion(
      settings, parseSettings(R"({"SettingsVersion": 1.0, "PX4": {}, "AdditionalCameras": [],
                                  "UsageScenario": "", "Other": 1})"));
  ASSERT_EQ(settings.error_messages.size(), 1u);
  EXPECT_EQ(settings.error_messages[0],
            std::string("You are using newer version of Vonrel with older version of "
                        "settings.json. You can either delete your settings.json and restart "
                        "Vonrel or use the upgrade instructions at ") +
                settingsDocsAddress() +
                ". \n\nFollowing keys in your settings.json needs updating: "
                "AdditionalCameras,UsageScenario,PX4,");
}

// The address the upgrade error gives is the README's settings section, which says where each
// key the error may list goes now.
TEST(VerifySettingsVersion, TheUpgradeAddressIsTheReadmeSectionOnTheObsoleteKeys) {
  const std::string address = settingsDocsAddress();
  const size_t hash = address.find('#');
  ASSERT_NE(hash, std::string::npos) << address;
  EXPECT_EQ(address.substr(hash), "#settings");
  // The part before the hash is opened as a file, so it has to be a path that can be reached from
  // the directory the test runs in.
  std::ifstream file(address.substr(0, hash));
  ASSERT_TRUE(file) << address;
  // With parentheses in place of the braces this line would declare a function.
  const std::string readme{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  const size_t start = readme.find("\n## Settings\n");
  ASSERT_NE(start, std::string::npos);
  // The search for the next heading starts one character further on, so it does not find this
  // section's own heading. If no heading follows, substr cuts the oversized length and the section
  // runs to the end.
  const std::string section = readme.substr(start, readme.find("\n## ", start + 1) - start);
  for (const char* key : {"AdditionalCameras", "CaptureSettings", "NoiseSettings", "UsageScenario",
                          "SimpleFlight", "PX4"}) {
    EXPECT_THAT(section, HasSubstr(std::string("`\"") + key + "\"`")) << key;
  }
  EXPECT_THAT(section, HasSubstr("set `\"SettingsVersion\": 1.2`"));
}

// A version in quotes is neither converted nor treated as missing; the JSON library's type error
// reaches the caller.
TEST(VerifySettingsVersion, VersionAsTextIsATypeError) {
  SimulatorSettings settings;
  EXPECT_THAT(
      [&] {
        verifySettingsVersion(settings, parseSettings(R"({"SettingsVersion": "1.2"})"));
      },
      ThrowsMessage<SettingsJson::Json::type_error>(
          HasSubstr("type must be number, but is string")));
}

// An empty document and one holding only the docs key count as default, as does a filled docs key
// beside a version, even an old one. An empty docs text, a SimMode in place of the version, or an
// array of two elements does not.
TEST(IsDefaultSettingsDocument, CountsEntriesAndTheDocsKey) {
  SimulatorSettings settings;
  EXPECT_TRUE(isDefaultSettingsDocument(settings, SettingsJson()));
  EXPECT_TRUE(isDefaultSettingsDocument(settings, parseSettings(R"({"see_docs_at": "x"})")));
  EXPECT_TRUE(isDefaultSettingsDocument(
      settings, parseSettings(R"({"SeeDocsAt": "x", "SettingsVersion": 1.0})")));
  EXPECT_FALSE(isDefaultSettingsDocument(
      settings, parseSettings(R"({"SeeDocsAt": "", "SettingsVersion": 1.0})")));
  EXPECT_FALSE(isDefaultSettingsDocument(settings,
                                         parseSettings(R"({"SeeDocsAt": "x", "SimMode": "Car"})")));
  EXPECT_FALSE(isDefaultSettingsDocument(settings, parseSettings("[1, 2]")));
}

}  // namespace
}  // namespace qalt
