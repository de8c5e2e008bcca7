/*
 * Defines small reflected classes and drives them through the reflection layer instead of direct
 * member access. Each class's registration lambda fills its UClass with functions and properties,
 * and the tests then look these up by name, call them, and read or write them as FValue objects.
 * They also check how native types are spelled as text, how enums and structures are registered,
 * and which properties JSON content may set. Much of the checking is on failures: some lookups
 * report a missing name through their result, while values of the wrong type throw with an exact
 * message.
 */
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/assets/actor_description.h"
#include "engine/assets/material.h"
#include "engine/core/delegate.h"
#include "engine/framework/level_actors.h"
#include "engine/object/class.h"
#include "engine/object/enum_registry.h"
#include "engine/object/object.h"
#include "engine/object/struct_registry.h"

namespace engine {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

class UGadget : public UObject {
  QALT_DECLARE_CLASS(UGadget, UObject)

 public:
  int Add(int a, int b) { return a + b; }
  std::string Greet(const std::string& who, bool loud) {
    return (loud ? "HELLO " : "hello ") + who;
  }
  void SetLevel(float level) { Level = level; }
  float Level = 0;
  bool Enabled = false;
  UObject* Target = nullptr;
};
// The name is given without its U prefix, and "EngineTest" becomes the module part of the path
// /Script/EngineTest.Gadget. Members left out of the lambda cannot be reached by name.
QALT_IMPLEMENT_CLASS(UGadget, "Gadget", "EngineTest", [](UClass& c) {
  c.AddFunction(MakeFunction("Add", &UGadget::Add));
  c.AddFunction(MakeFunction("Greet", &UGadget::Greet));
  c.AddFunction(MakeFunction("SetLevel", &UGadget::SetLevel));
  c.AddProperty(MakeProperty("Level", &UGadget::Level));
  c.AddProperty(MakeProperty("Enabled", &UGadget::Enabled));
  c.AddProperty(MakeProperty("Target", &UGadget::Target));
})

class USuperGadget : public UGadget {
  QALT_DECLARE_CLASS(USuperGadget, UGadget)
};
// The empty lambda is deliberate in effect: whatever a SuperGadget answers to by name must be
// found through its parent class.
QALT_IMPLEMENT_CLASS(USuperGadget, "SuperGadget", "EngineTest", [](UClass&) {})

enum class EGadgetMode : uint8_t { Idle, Busy };

}  // namespace

// A specialisation must stand in a namespace that encloses the primary template, so the unnamed
// namespace is closed before it and reopened after. It must also come before the first use of the
// traits for this enum, such as the registration of Mode below.
template <>
struct TEnumTraits<EGadgetMode> {
  static constexpr const char* kName = "EGadgetMode";
};

namespace {

// Has no TEnumTraits, so its reflected type falls back to "int" where EGadgetMode keeps its own
// name.
enum class EUnnamedMode { Off, On };

// Holds one member of every kind that is not a plain value.
class UInventory : public UObject {
  QALT_DECLARE_CLASS(UInventory, UObject)

 public:
  static int Count(const std::vector<AActor*>& items) { return static_cast<int>(items.size()); }
  EGadgetMode Mode() const { return mode_; }
  void SetMode(EGadgetMode mode) { mode_ = mode; }

  std::vector<AActor*> Items;
  std::vector<float> Weights;
  const UClass* Kind = nullptr;
  FVector Offset;
  std::vector<FTransform> Poses;
  TMulticastDelegate<> OnChanged;

 private:
  // Registered as private and without specifiers, so that it is listed with the class's properties
  // but refused when content tries to set it.
  int secret_ = 0;
  EGadgetMode mode_ = EGadgetMode::Idle;
};
// The order of these calls is the order in which the class lists its members, and a test below
// compares it name by name.
QALT_IMPLEMENT_CLASS(UInventory, "Inventory", "EngineTest", [](UClass& c) {
  c.AddProperty(MakeProperty("Items", &UInventory::Items));
  c.AddProperty(MakeProperty("Weights", &UInventory::Weights));
  // The member's C++ type says only that it holds some class. The template argument supplies the
  // required base, which turns the type from class<Object> into class<Actor> and is what content
  // is checked against.
  c.AddProperty(MakeProperty<AActor>("Kind", &UInventory::Kind));
  c.AddProperty(MakeProperty("Offset", &UInventory::Offset));
  c.AddProperty(MakeProperty("Poses", &UInventory::Poses));
  c.AddProperty(MakeProperty("secret_", &UInventory::secret_, EPropertyAccess::Private,
                             PropertySpecifier::None));
  // "Changed" names the delegate's type, shown as "delegate Changed", while "OnChanged" is the
  // property itself. BlueprintAssignable alone does not make it editable.
  c.AddProperty(MakeDelegateProperty("OnChanged", "Changed", &UInventory::OnChanged,
                                     EPropertyAccess::Public,
                                     PropertySpecifier::BlueprintAssignable));
  // Only Pure is passed, since MakeStaticFunction adds the Static flag itself.
  c.AddFunction(MakeStaticFunction("Count", &UInventory::Count, {"items"}, FunctionFlag::Pure));
  c.AddFunction(MakeFunction("Mode", &UInventory::Mode));
  c.AddFunction(MakeFunction("SetMode", &UInventory::SetMode, {"mode"}));
})

TEST(ClassRegistry, FindsClassesByNamePrefixedNameAndPath) {
  // A class is found by its bare name, by its C++ name with the U or A prefix, or by its script
  // path. An unknown name gives null.
  EXPECT_EQ(FindClass("SuperGadget"), USuperGadget::StaticClass());
  EXPECT_EQ(FindClass("USuperGadget"), USuperGadget::StaticClass());
  EXPECT_EQ(FindClass("/Script/EngineTest.SuperGadget"), USuperGadget::StaticClass());
  EXPECT_EQ(FindClass("ADirectionalLight"), ADirectionalLight::StaticClass());
  EXPECT_EQ(FindClass("Nothing"), nullptr);
}

TEST(ClassRegistry, IsAFollowsTheParentChain) {
  auto object = USuperGadget::StaticClass()->Construct();
  ASSERT_NE(object, nullptr);
  EXPECT_TRUE(object->IsA<UGadget>());
  EXPECT_TRUE(object->IsA<UObject>());
  EXPECT_FALSE(object->IsA<ALight>());
  // GetClass reports the constructed class and not a base, although the object is held through a
  // general pointer.
  EXPECT_EQ(object->GetClass(), USuperGadget::StaticClass());
  EXPECT_TRUE(ADirectionalLight::StaticClass()->IsChildOf(AActor::StaticClass()));
  EXPECT_FALSE(AActor::StaticClass()->IsChildOf(ADirectionalLight::StaticClass()));
}

TEST(CallByName, TypedCallsAndCommandTextsReachInheritedFunctions) {
  USuperGadget gadget;
  // "add" finds Add, so function names ignore case. Integers travel as int64_t in an FValue and
  // are narrowed to the int parameters, and the int result is widened again on the way back.
  EXPECT_EQ(std::get<int64_t>(*gadget.CallFunction("add", {int64_t{2}, int64_t{40}})), 42);
  EXPECT_EQ(std::get<std::string>(*gadget.CallFunction("Greet", {std::string("Qalt"), true})),
            "HELLO Qalt");
  EXPECT_FALSE(gadget.CallFunction("Missing", {}).has_value());
  // In the text form the first word is the function name and the rest its arguments, parsed to the
  // parameter types.
  EXPECT_TRUE(gadget.CallFunctionByNameWithArguments("SetLevel 3.250000"));
  EXPECT_FLOAT_EQ(gadget.Level, 3.25f);
  // Missing arguments take default values; unparsable ones refuse the call.
  EXPECT_TRUE(gadget.CallFunctionByNameWithArguments("SetLevel"));
  EXPECT_FLOAT_EQ(gadget.Level, 0.0f);
  EXPECT_FALSE(gadget.CallFunctionByNameWithArguments("SetLevel bright"));
  EXPECT_FALSE(gadget.CallFunctionByNameWithArguments("Nope 1"));
  // A typed call with a wrong value throws, whereas the text form above answers false for an
  // argument it cannot parse.
  EXPECT_THAT(
      [&] {
        gadget.CallFunction("Add", {std::string("x")});
      },
      ::testing::ThrowsMessage<std::invalid_argument>(
          HasSubstr("reflected value of type string where int was expected")));
}

TEST(CallByName, LightActorsAnswerSetIntensity) {
  ALight light;
  EXPECT_TRUE(light.CallFunctionByNameWithArguments("SetIntensity 7.500000"));
  // The actor holds no intensity of its own here: the call has to pass through to its light
  // component.
  EXPECT_FLOAT_EQ(light.GetLightComponent()->Intensity, 7.5f);
}

TEST(PropertyByName, ReadsAndWritesTypedValues) {
  UGadget gadget, other;
  EXPECT_TRUE(gadget.SetPropertyValue("Enabled", true));
  // Property names ignore case as well. The double is stored in a float member and read back as a
  // double, and 1.5 survives both conversions exactly.
  EXPECT_TRUE(gadget.SetPropertyValue("level", 1.5));
  EXPECT_TRUE(gadget.SetPropertyValue("Target", &other));
  EXPECT_TRUE(gadget.Enabled);
  EXPECT_FLOAT_EQ(std::get<double>(*gadget.GetPropertyValue("Level")), 1.5);
  EXPECT_EQ(gadget.Target, &other);
  // An unknown property is reported by false or an empty optional, not by an exception.
  EXPECT_FALSE(gadget.SetPropertyValue("Colour", 1.0));
  EXPECT_FALSE(gadget.GetPropertyValue("Colour").has_value());
}

TEST(EnumRegistry, NamesAndValuesBothWays) {
  RegisterEnum("LogDebugLevelTest",
               {{"Informational", 0}, {"Success", 1}, {"Failure", 2}, {"Unimportant", 3}});
  const UEnum* e = FindEnum("LogDebugLevelTest");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->NumEnums(), 4u);
  EXPECT_EQ(e->GetNameStringByValue(2), "Failure");
  // A value without an enumerator gives an empty string, and a name without one gives an empty
  // optional. Unlike function and property names, enumerator names are case-sensitive, so
  // "failure" does not match "Failure".
  EXPECT_EQ(e->GetNameStringByValue(9), "");
  EXPECT_EQ(e->GetValueByNameString("Unimportant"), 3);
  EXPECT_FALSE(e->GetValueByNameString("failure").has_value());
  EXPECT_EQ(FindEnum("NoSuchEnum"), nullptr);
}

TEST(ReflectedTypes, NativeTypesDescribeThemselves) {
  struct Case {
    FValueType type;
    const char* text;
  };
  // Const and references are dropped, object pointers lose the class prefix, and arrays nest their
  // element type. The last two rows come from registered properties, because the base class and
  // the delegate name are given at registration and cannot be derived from the C++ type.
  const Case cases[] = {
      {internal::TypeOf<bool>(), "bool"},
      {internal::TypeOf<int32_t>(), "int"},
      {internal::TypeOf<EGadgetMode>(), "EGadgetMode"},
      {internal::TypeOf<EUnnamedMode>(), "int"},
      {internal::TypeOf<float>(), "float"},
      {internal::TypeOf<const std::string&>(), "string"},
      {internal::TypeOf<UGadget*>(), "Gadget*"},
      {internal::TypeOf<const AActor*>(), "Actor*"},
      {internal::TypeOf<UClass*>(), "class<Object>"},
      {internal::TypeOf<FVector>(), "Vector"},
      {internal::TypeOf<std::vector<float>>(), "array<float>"},
      {internal::TypeOf<std::vector<ALight*>>(), "array<Light*>"},
      {internal::TypeOf<std::vector<FTransform>>(), "array<Transform>"},
      {UInventory::StaticClass()->FindProperty("Kind")->type, "class<Actor>"},
      {UInventory::StaticClass()->FindProperty("OnChanged")->type, "delegate Changed"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.type.ToString(), c.text);
}

TEST(PropertyByName, ArraysOfObjectsAndOfValuesKeepTheirOrder) {
  UInventory inventory;
  ALight first, second;
  // The objects are passed in the reverse of their declaration order, so a result that merely
  // followed the declarations would fail.
  ASSERT_TRUE(inventory.SetPropertyValue(
      "Items", FValueArray{static_cast<UObject*>(&second), static_cast<UObject*>(&first)}));
  EXPECT_THAT(inventory.Items, ElementsAre(&second, &first));
  // An integer and a double may share one array: both become floats, and reading returns doubles,
  // hence 2.0 and not an int64_t 2 in the comparison below.
  ASSERT_TRUE(inventory.SetPropertyValue("Weights", FValueArray{int64_t{2}, 0.5}));
  EXPECT_THAT(inventory.Weights, ElementsAre(2.0f, 0.5f));
  EXPECT_EQ(*inventory.GetPropertyValue("Weights"), FValue(FValueArray{2.0, 0.5}));
  const FValueArray items = std::get<FValueArray>(*inventory.GetPropertyValue("Items"));
  EXPECT_THAT(items, ElementsAre(FValue(static_cast<UObject*>(&second)),
                                 FValue(static_cast<UObject*>(&first))));
  // A bad element refuses the whole array.
  EXPECT_THAT(
      [&] {
        // The first element is valid and the second is not, so the unchanged weights checked
        // afterwards show that nothing is stored until the whole array has been converted.
        inventory.SetPropertyValue("Weights", FValueArray{1.0, std::string("heavy")});
      },
      ThrowsMessage<std::invalid_argument>(
          HasSubstr("reflected value of type string where float was expected")));
  EXPECT_THAT(inventory.Weights, ElementsAre(2.0f, 0.5f));
}

TEST(PropertyByName, StructuresByFieldAndClassesByClass) {
  UInventory inventory;
  // Starts from 9 on each axis, so the expected Y of 0 can only come from the field's default and
  // not from the old value.
  inventory.Offset = FVector(9, 9, 9);
  // Fields a value leaves out take their defaults.
  ASSERT_TRUE(
      inventory.SetPropertyValue("Offset", FStructValue{"Vector", {{"X", 1.5}, {"Z", -2.0}}}));
  EXPECT_TRUE(inventory.Offset.Equals(FVector(1.5f, 0, -2)));
  const auto offset = std::get<FStructValue>(*inventory.GetPropertyValue("Offset"));
  EXPECT_EQ(offset.type, "Vector");
  ASSERT_NE(offset.Find("Z"), nullptr);
  EXPECT_EQ(*offset.Find("Z"), FValue(-2.0));

  // Structures nest: a transform holds a rotation and two vectors.
  inventory.Poses = {FTransform(FVector(1, 2, 3))};
  const auto poses = std::get<FValueArray>(*inventory.GetPropertyValue("Poses"));
  ASSERT_EQ(poses.size(), 1u);
  const FStructValue& pose = std::get<FStructValue>(poses[0]);
  EXPECT_EQ(pose.type, "Transform");
  EXPECT_EQ(std::get<FStructValue>(*pose.Find("Rotation")).type, "Quat");
  EXPECT_EQ(*std::get<FStructValue>(*pose.Find("Translation")).Find("Y"), FValue(2.0));
  // Writes back the very value that was read, so the nested rotation and vectors must survive a
  // full round trip, twice in one array.
  ASSERT_TRUE(inventory.SetPropertyValue("Poses", FValueArray{pose, pose}));
  ASSERT_EQ(inventory.Poses.size(), 2u);
  EXPECT_TRUE(inventory.Poses[1].GetLocation().Equals(FVector(1, 2, 3)));

  struct Bad {
    FValue value;
    const char* error;
  };
  // A structure value is matched by type name and then by field name. Three numbers in an array
  // are not taken for a vector, though the count would fit.
  const Bad bad[] = {
      {FStructValue{"Vector", {{"Q", 1.0}}}, "structure Vector has no field \"Q\""},
      {FStructValue{"Box", {}}, "reflected structure Box where Vector was expected"},
      {FValueArray{1.0, 2.0, 3.0}, "reflected value of type array where structure was expected"},
  };
  for (const Bad& b : bad) {
    EXPECT_THAT(
        [&] {
          inventory.SetPropertyValue("Offset", b.value);
        },
        ThrowsMessage<std::invalid_argument>(HasSubstr(b.error)));
  }

  ASSERT_TRUE(inventory.SetPropertyValue("Kind", ADirectionalLight::StaticClass()));
  EXPECT_EQ(inventory.Kind, ADirectionalLight::StaticClass());
  EXPECT_EQ(*inventory.GetPropertyValue("Kind"),
            FValue(static_cast<const UClass*>(ADirectionalLight::StaticClass())));
}

TEST(PropertyByName, ADelegateIsNamedButHasNoValue) {
  UInventory inventory;
  const FPropertyInfo* delegate = UInventory::StaticClass()->FindProperty("OnChanged");
  ASSERT_NE(delegate, nullptr);
  EXPECT_EQ(delegate->specifiers, PropertySpecifier::BlueprintAssignable);
  // Reading and writing share this message, because the refusal depends on the property's type and
  // not on the value offered.
  const char* error =
      "property OnChanged of class Inventory is a delegate Changed, which has no value";
  EXPECT_THAT(
      [&] {
        inventory.GetPropertyValue("OnChanged");
      },
      ThrowsMessage<std::invalid_argument>(HasSubstr(error)));
  EXPECT_THAT(
      [&] {
        inventory.SetPropertyValue("OnChanged", FValue());
      },
      ThrowsMessage<std::invalid_argument>(HasSubstr(error)));
}

TEST(CallByName, StaticAndConstFunctionsCarryTheirParameterNamesAndFlags) {
  UInventory inventory;
  ALight light;
  const FFunctionInfo* count = UInventory::StaticClass()->FindFunction("Count");
  ASSERT_NE(count, nullptr);
  EXPECT_EQ(count->flags, FunctionFlag::Static | FunctionFlag::Pure);
  EXPECT_THAT(count->param_names, ElementsAre("items"));
  EXPECT_EQ(count->params.at(0).ToString(), "array<Actor*>");
  EXPECT_EQ(count->result.ToString(), "int");
  // A static function is called through an instance like any other. The same light is passed twice
  // and counted twice, so arrays keep duplicates.
  EXPECT_EQ(*inventory.CallFunction("Count", {FValue(FValueArray{static_cast<UObject*>(&light),
                                                                 static_cast<UObject*>(&light)})}),
            FValue(int64_t{2}));

  const FFunctionInfo* set_mode = UInventory::StaticClass()->FindFunction("SetMode");
  EXPECT_EQ(set_mode->params.at(0).ToString(), "EGadgetMode");
  EXPECT_EQ(set_mode->flags, FunctionFlag::None);
  // In text an enum argument is given by its number, here 1 for Busy, and Mode returns it as an
  // int64_t even though the parameter type is spelled EGadgetMode.
  ASSERT_TRUE(inventory.CallFunctionByNameWithArguments("SetMode 1"));
  EXPECT_EQ(*inventory.CallFunction("Mode", {}), FValue(int64_t{1}));

  EXPECT_THAT(
      [] {
        // The number of names is checked against the signature when the function is described,
        // before it is added to any class.
        MakeFunction("SetMode", &UInventory::SetMode, {"mode", "extra"});
      },
      ThrowsMessage<std::logic_error>(
          HasSubstr("reflected function SetMode has 1 parameters but 2 parameter names")));
}

TEST(ClassRegistry, AClassListsWhatItAddsInDeclarationOrder) {
  std::vector<std::string> properties, functions;
  // Private members and delegates are listed too, so secret_ and OnChanged appear among the
  // properties.
  for (const FPropertyInfo* p : UInventory::StaticClass()->GetOwnProperties())
    properties.push_back(p->name);
  for (const FFunctionInfo* f : UInventory::StaticClass()->GetOwnFunctions())
    functions.push_back(f->name);
  EXPECT_THAT(properties,
              ElementsAre("Items", "Weights", "Kind", "Offset", "Poses", "secret_", "OnChanged"));
  EXPECT_THAT(functions, ElementsAre("Count", "Mode", "SetMode"));
  // Inherited members are found, not listed.
  EXPECT_TRUE(USuperGadget::StaticClass()->GetOwnProperties().empty());
  EXPECT_NE(USuperGadget::StaticClass()->FindProperty("Level"), nullptr);
}

TEST(StructRegistry, NativeStructuresRegisterTheirFieldsInOrder) {
  const UScriptStruct* transform = RegisterStruct<FTransform>();
  // The structure is registered without its F prefix, and the registry hands out the same object
  // that registration returned.
  EXPECT_EQ(FindStruct("Transform"), transform);
  EXPECT_THAT(transform->GetFieldNames(), ElementsAre("Rotation", "Translation", "Scale3D"));
}

// What levels and asset defaults may write: editable properties, arrays as lists, objects and
// classes of the declared class.
TEST(ContentProperties, ListsObjectsAndClassesAreCheckedAgainstTheDeclaredTypes) {
  ALight lamp, torch;
  UGadget gadget;
  // Null means that no such object exists, which ApplyProperties turns into an error. "Gadget"
  // does resolve, but to something that is not an actor, so it reaches the separate class check.
  const FObjectResolver resolve = [&](const std::string& name) -> UObject* {
    if (name == "Lamp")
      return &lamp;
    if (name == "Torch")
      return &torch;
    return name == "Gadget" ? &gadget : nullptr;
  };
  UInventory inventory;
  // The name matters because error messages start with it, as in "Shelf: ...".
  inventory.SetNameAndOuter("Shelf", nullptr);
  // A JSON null in a list of objects is a valid element and becomes a null pointer, keeping its
  // position.
  ApplyProperties(inventory, nlohmann::ordered_json::parse(R"({
      "Items": ["Torch", "Lamp", null], "Weights": [1, 2.5], "Kind": "DirectionalLight"})"),
                  resolve);
  EXPECT_THAT(inventory.Items, ElementsAre(&torch, &lamp, nullptr));
  EXPECT_THAT(inventory.Weights, ElementsAre(1.0f, 2.5f));
  EXPECT_EQ(inventory.Kind, ADirectionalLight::StaticClass());

  struct Case {
    const char* properties;
    const char* error;
  };
  // Errors name the element, as in "Items[1]", and quote the offending JSON. Offset is refused
  // because of its type, while secret_ and OnChanged are refused because they are not editable,
  // whatever value is given.
  const Case cases[] = {
      {R"({"Items": "Lamp"})", "Shelf: \"Items\" is \"Lamp\", expected a list of Actor*"},
      {R"({"Items": ["Lamp", 3]})", "\"Items[1]\" is 3, expected an object path or actor name"},
      {R"({"Items": ["Ghost"]})", "\"Items[0]\" is \"Ghost\", expected an object that exists"},
      {R"({"Items": ["Gadget"]})", "expected an object of class Actor"},
      {R"({"Weights": [1, "two"]})", "\"Weights[1]\" is \"two\", expected a number"},
      {R"({"Kind": "Gadget"})", "\"Kind\" is \"Gadget\", expected a class derived from Actor"},
      {R"({"Kind": "NoSuchClass"})", "expected a class that exists"},
      {R"({"Offset": {"X": 1}})",
       "property \"Offset\" is a Vector, which levels and assets cannot give"},
      {R"({"secret_": 1})",
       "Shelf: property \"secret_\" of class Inventory is not editable, so levels and assets "
       "cannot set it"},
      {R"({"OnChanged": "x"})", "property \"OnChanged\" of class Inventory is not editable"},
  };
  // The cases share one inventory. In ["Lamp", 3] the first element resolves before the second
  // fails, so the check after the loop would notice a list that had been partly written.
  for (const Case& c : cases) {
    EXPECT_THAT(
        [&] {
          ApplyProperties(inventory, nlohmann::ordered_json::parse(c.properties), resolve);
        },
        ThrowsMessage<std::invalid_argument>(HasSubstr(c.error)))
        << c.properties;
  }
  // Refused values leave what was there.
  EXPECT_THAT(inventory.Items, ElementsAre(&torch, &lamp, nullptr));
}

}  // namespace
}  // namespace engine
