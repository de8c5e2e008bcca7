/*
 * Pins down the contract of SettingsJson, the wrapper through which settings are read from JSON
 * and written back. An absent key gives the caller's default, while a present value of the wrong
 * type raises the JSON library's own exception. Children and elements are fetched into a
 * SettingsJson supplied by the caller, and a boolean result says whether it was filled. The load
 * flag and the file path describe the last load or save and do not pass to children. Error numbers
 * are checked as well, so an update of the library that renumbers them shows up here.
 */
#include "corelib/foundation/settings/settings_json.h"

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "corelib/foundation/tests/settings_test_support.h"

namespace qalt {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::ThrowsMessage;
using testing_support::parseSettings;
using testing_support::readFile;
using testing_support::ScopedTempDir;
using Json = SettingsJson::Json;

TEST(SettingsJson, AbsentKeysGiveTheCallersDefault) {
  SettingsJson doc = parseSettings(R"({"Other": 1})");
  EXPECT_EQ(doc.getString("Name", "fallback"), "fallback");
  EXPECT_EQ(doc.getFloat("Speed", 2.5f), 2.5f);
  EXPECT_EQ(doc.getDouble("Latitude", 47.5), 47.5);
  EXPECT_EQ(doc.getInt("Port", 41451), 41451);
  EXPECT_TRUE(doc.getBool("Flag", true));
  EXPECT_FALSE(doc.hasKey("Name"));
  EXPECT_TRUE(doc.hasKey("Other"));
}

// The element inside the list does have a "Name", but the lookup does not descend into it. Asking
// a list for a key is no error either: it behaves like an absent key.
TEST(SettingsJson, DocumentThatIsNotAnObjectHoldsNoKey) {
  SettingsJson doc = parseSettings(R"([{"Name": "x"}])");
  EXPECT_EQ(doc.getString("Name", "fallback"), "fallback");
  EXPECT_FALSE(doc.hasKey("Name"));
  SettingsJson child;
  EXPECT_FALSE(doc.getChild("Name", child));
}

TEST(SettingsJson, NumbersConvertAcrossJsonNumberTypesAndBooleans) {
  SettingsJson doc = parseSettings(
      R"({"Neg": -2.7, "Pos": 2.7, "Unsigned": 7, "True": true, "False": false, "Big": 3000000000})");
  EXPECT_EQ(doc.getInt("Neg", 0), -2);  // truncated toward zero
  EXPECT_EQ(doc.getInt("Pos", 0), 2);
  EXPECT_EQ(doc.getInt("True", 0), 1);
  // The default is 5, so the 0 proves that the stored false was read.
  EXPECT_EQ(doc.getInt("False", 5), 0);
  EXPECT_FLOAT_EQ(doc.getFloat("Neg", 0), -2.7f);
  EXPECT_EQ(doc.getFloat("Unsigned", 0), 7.0f);
  EXPECT_EQ(doc.getFloat("True", 0), 1.0f);
  // The value is too large for a 32-bit integer but exact in a double, so getDouble accepts what
  // getInt refuses in the next test.
  EXPECT_EQ(doc.getDouble("Big", 0), 3000000000.0);
}

// The largest 32-bit integer is 2147483647. Wrapping 3000000000 would give -1294967296, a
// plausible but wrong setting, so the reader throws and names the key. 1e20 is a floating-point
// number in JSON and has to be checked before the conversion, because converting an out-of-range
// floating-point value to int is undefined in C++.
TEST(SettingsJson, IntegersBeyondThirtyTwoBitsAreRefusedNotWrapped) {
  SettingsJson doc = parseSettings(R"({"Big": 3000000000, "Low": -3000000000, "Huge": 1e20})");
  for (const char* key : {"Big", "Low", "Huge"}) {
    EXPECT_THAT(
        [&] {
          doc.getInt(key, 0);
        },
        ThrowsMessage<std::invalid_argument>(
            HasSubstr(std::string("Setting \"") + key + "\" holds")))
        << key;
  }
}

// One row pairs a document whose key is "K" with the accessor that must refuse it. The accessor is
// given by name because the getters differ in return type and cannot share one table column.
struct WrongTypeCase {
  const char* document;
  const char* accessor;
  const char* message;
};

class SettingsJsonWrongType : public ::testing::TestWithParam<WrongTypeCase> {};

TEST_P(SettingsJsonWrongType, RaisesTheLibrarysTypeError302) {
  const WrongTypeCase& c = GetParam();
  SettingsJson doc = parseSettings(c.document);
  auto read = [&] {
    std::string accessor = c.accessor;
    if (accessor == "string") {
      doc.getString("K", "");
    } else if (accessor == "float") {
      doc.getFloat("K", 0);
    } else if (accessor == "double") {
      doc.getDouble("K", 0);
    } else if (accessor == "int") {
      doc.getInt("K", 0);
    } else {
      // A name that matches none of the branches above ends up here, so a misspelled accessor in
      // the table would test getBool.
      doc.getBool("K", false);
    }
  };
  EXPECT_THAT(read, ThrowsMessage<Json::type_error>(
                        HasSubstr(std::string("[json.exception.type_error.302] ") + c.message)));
}

// Conversion goes one way: true reads as the number 1, but the number 1 does not read as a
// boolean. A string is not parsed for the number or boolean it spells, and null is a wrong type,
// not an absent key. No name generator is given, so the rows show up as 0 to 7.
INSTANTIATE_TEST_SUITE_P(
    Accessors, SettingsJsonWrongType,
    ::testing::Values(
        WrongTypeCase{R"({"K": 5})", "string", "type must be string, but is number"},
        WrongTypeCase{R"({"K": {}})", "string", "type must be string, but is object"},
        WrongTypeCase{R"({"K": "1.2"})", "float", "type must be number, but is string"},
        WrongTypeCase{R"({"K": null})", "float", "type must be number, but is null"},
        WrongTypeCase{R"({"K": [1]})", "double", "type must be number, but is array"},
        WrongTypeCase{R"({"K": "80"})", "int", "type must be number, but is string"},
        WrongTypeCase{R"({"K": 1})", "bool", "type must be boolean, but is number"},
        WrongTypeCase{R"({"K": "true"})", "bool", "type must be boolean, but is string"}));

// A failed call must leave the target as it was, so a caller can fill it with a fallback first and
// ignore the result. A successful call replaces the content as a whole and does not merge, which
// is why "Keep" is gone afterwards.
TEST(SettingsJson, GetChildCopiesObjectsAndArraysOnly) {
  SettingsJson doc = parseSettings(R"({"Obj": {"A": 1}, "Arr": [1, 2], "Num": 3})");
  SettingsJson child = parseSettings(R"({"Keep": true})");
  EXPECT_FALSE(doc.getChild("Num", child));
  EXPECT_FALSE(doc.getChild("Missing", child));
  EXPECT_TRUE(child.getBool("Keep", false));  // unchanged

  ASSERT_TRUE(doc.getChild("Obj", child));
  EXPECT_EQ(child.getInt("A", 0), 1);
  EXPECT_FALSE(child.hasKey("Keep"));

  // A child is a copy of content, not a loaded document: its path is empty and its load flag stays
  // false even though it holds data.
  SettingsJson fresh;
  ASSERT_TRUE(doc.getChild("Obj", fresh));
  EXPECT_TRUE(fresh.filePath().empty());
  EXPECT_FALSE(fresh.isLoadSuccess());

  ASSERT_TRUE(doc.getChild("Arr", child));
  EXPECT_EQ(child.elementCount(), 2u);
}

// The order is that of the character codes: B is 66, the underscore 95 and a 97. Capitals
// therefore come before the underscore, and the order in the document is lost.
TEST(SettingsJson, ChildNamesComeInByteOrder) {
  SettingsJson doc = parseSettings(R"({"b": 1, "B": 2, "a": 3, "_": 4})");
  std::vector<std::string> names;
  doc.getChildNames(names);
  EXPECT_THAT(names, ElementsAre("B", "_", "a", "b"));
}

// A default-constructed SettingsJson holds null, which has no names and is no error, and neither
// is an empty list. A non-empty list, a number or a string has something to iterate over but no
// keys, so the library throws.
TEST(SettingsJson, ChildNamesOfNullOrEmptyArrayAreNoneOfOtherValuesAnError207) {
  std::vector<std::string> names;
  SettingsJson().getChildNames(names);
  parseSettings("[]").getChildNames(names);
  EXPECT_TRUE(names.empty());

  for (const char* text : {"[1]", "7", R"("text")"}) {
    EXPECT_THAT(
        [&] {
          parseSettings(text).getChildNames(names);
        },
        ThrowsMessage<Json::invalid_iterator>(
            HasSubstr("[json.exception.invalid_iterator.207] cannot use key() for non-object "
                      "iterators")))
        << text;
  }
}

TEST(SettingsJson, WalkingANonEmptyObjectAsAListIsTypeError305) {
  SettingsJson doc = parseSettings(R"({"A": 1})");
  SettingsJson element;
  EXPECT_THAT(
      [&] {
        doc.getElement(0, element);
      },
      ThrowsMessage<Json::type_error>(
          HasSubstr("[json.exception.type_error.305] cannot use operator[] with a numeric argument "
                    "with object")));

  SettingsJson list = parseSettings(R"([{"A": 1}, 5, []])");
  EXPECT_TRUE(list.getElement(0, element));
  EXPECT_EQ(element.getInt("A", 0), 1);
  // A plain number is passed over with false, while an empty list still counts as an element.
  // Callers walking a list must check the result, or they would go on with the element before.
  EXPECT_FALSE(list.getElement(1, element));
  EXPECT_TRUE(list.getElement(2, element));
}

// False means that the same string was already there. The number 3 and the string "3" differ, so
// writing "3" over the number counts as a change.
TEST(SettingsJson, SetStringReportsWhetherItWrote) {
  SettingsJson doc = parseSettings(R"({"Number": 3})");
  EXPECT_TRUE(doc.setString("Name", "a"));
  EXPECT_FALSE(doc.setString("Name", "a"));
  EXPECT_TRUE(doc.setString("Name", "b"));
  EXPECT_TRUE(doc.setString("Number", "3"));  // a non-string is replaced
  EXPECT_EQ(doc.getString("Number", ""), "3");
  EXPECT_EQ(doc.getString("Name", ""), "b");
}

// An empty text does not throw, unlike malformed text. The cleared flag is the sign of it, so a
// caller has to check isLoadSuccess even when no exception came.
TEST(SettingsJson, LoadingAnEmptyTextLeavesLoadSuccessFalse) {
  SettingsJson doc;
  doc.loadJsonString(R"({"A": 1})");
  EXPECT_TRUE(doc.isLoadSuccess());
  doc.loadJsonString("");
  EXPECT_FALSE(doc.isLoadSuccess());
}

TEST(SettingsJson, SyntaxErrorRaisesTheLibrarysParseError) {
  SettingsJson doc;
  EXPECT_THROW(doc.loadJsonString(R"({"SimMode": )"), Json::parse_error);
  EXPECT_FALSE(doc.isLoadSuccess());
}

// Keys are written in byte order, so A comes before SettingsVersion although the document has them
// the other way round. Saving also makes the written path the document's filePath.
TEST(SettingsJson, SaveWritesTwoSpaceIndentAndAFinalLineBreak) {
  ScopedTempDir dir;
  SettingsJson doc = parseSettings(R"({"SettingsVersion": 1.2, "A": [1, {"B": true}]})");
  doc.saveJsonFile(dir.file("out.json"));
  EXPECT_EQ(doc.filePath(), dir.file("out.json"));
  EXPECT_EQ(readFile(dir.file("out.json")),
            "{\n  \"A\": [\n    1,\n    {\n      \"B\": true\n    }\n  ],\n"
            "  \"SettingsVersion\": 1.2\n}\n");

  // Parsing a text anew forgets the file.
  doc.loadJsonString("{}");
  EXPECT_TRUE(doc.filePath().empty());
}

// Saving does not create the parent folder. The message has to carry both the path and the
// system's reason, so the user can tell which file failed and why.
TEST(SettingsJson, SaveToAMissingFolderThrowsWithTheSystemsReason) {
  ScopedTempDir dir;
  SettingsJson doc = parseSettings("{}");
  std::string path = dir.file("missing/out.json");
  EXPECT_THAT(
      [&] {
        doc.saveJsonFile(path);
      },
      ThrowsMessage<std::runtime_error>(
          ::testing::AllOf(HasSubstr(path), HasSubstr("No such file or directory"))));
}

}  // namespace
}  // namespace qalt
