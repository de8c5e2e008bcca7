#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/framework/level_actors.h"
#include "engine/object/class.h"
#include "engine/object/enum_registry.h"
#include "engine/object/object.h"

namespace engine {
namespace {

using ::testing::HasSubstr;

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
QALT_IMPLEMENT_CLASS(USuperGadget, "SuperGadget", "EngineTest", [](UClass&) {})

TEST(ClassRegistry, FindsClassesByNamePrefixedNameAndPath) {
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
  EXPECT_EQ(object->GetClass(), USuperGadget::StaticClass());
  EXPECT_TRUE(ADirectionalLight::StaticClass()->IsChildOf(AActor::StaticClass()));
  EXPECT_FALSE(AActor::StaticClass()->IsChildOf(ADirectionalLight::StaticClass()));
}

TEST(CallByName, TypedCallsAndCommandTextsReachInheritedFunctions) {
  USuperGadget gadget;
  EXPECT_EQ(std::get<int64_t>(*gadget.CallFunction("add", {int64_t{2}, int64_t{40}})), 42);
  EXPECT_EQ(std::get<std::string>(*gadget.CallFunction("Greet", {std::string("Qalt"), true})),
            "HELLO Qalt");
  EXPECT_FALSE(gadget.CallFunction("Missing", {}).has_value());
  EXPECT_TRUE(gadget.CallFunctionByNameWithArguments("SetLevel 3.250000"));
  EXPECT_FLOAT_EQ(gadget.Level, 3.25f);
  // Missing arguments take default values; unparsable ones refuse the call.
  EXPECT_TRUE(gadget.CallFunctionByNameWithArguments("SetLevel"));
  EXPECT_FLOAT_EQ(gadget.Level, 0.0f);
  EXPECT_FALSE(gadget.CallFunctionByNameWithArguments("SetLevel bright"));
  EXPECT_FALSE(gadget.CallFunctionByNameWithArguments("Nope 1"));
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
  EXPECT_FLOAT_EQ(light.GetLightComponent()->Intensity, 7.5f);
}

TEST(PropertyByName, ReadsAndWritesTypedValues) {
  UGadget gadget, other;
  EXPECT_TRUE(gadget.SetPropertyValue("Enabled", true));
  EXPECT_TRUE(gadget.SetPropertyValue("level", 1.5));
  EXPECT_TRUE(gadget.SetPropertyValue("Target", &other));
  EXPECT_TRUE(gadget.Enabled);
  EXPECT_FLOAT_EQ(std::get<double>(*gadget.GetPropertyValue("Level")), 1.5);
  EXPECT_EQ(gadget.Target, &other);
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
  EXPECT_EQ(e->GetNameStringByValue(9), "");
  EXPECT_EQ(e->GetValueByNameString("Unimportant"), 3);
  EXPECT_FALSE(e->GetValueByNameString("failure").has_value());
  EXPECT_EQ(FindEnum("NoSuchEnum"), nullptr);
}

}  // namespace
}  // namespace engine
