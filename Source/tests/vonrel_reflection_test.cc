// What the simulator shows to the engine's reflection, found by name as content finds it. The
// tables are the interface assets rely on: a class, property or function added to the "Vonrel"
// package gets its row here, and the last test fails until it has one.

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Source/vonrel_registration.h"
#include "engine/object/class.h"
#include "engine/object/object.h"

namespace qalt {
namespace {

using engine::EPropertyAccess;
using engine::FunctionFlag;
using engine::PropertySpecifier;

// Full class paths are this prefix plus the class name, as in "/Script/Vonrel.SimHUD". The last
// test also uses it to pick this package's classes out of the registry.
constexpr const char* kPackage = "/Script/Vonrel.";

constexpr EPropertyAccess kPublic = EPropertyAccess::Public;
constexpr EPropertyAccess kProtected = EPropertyAccess::Protected;
constexpr EPropertyAccess kPrivate = EPropertyAccess::Private;
// Specifiers are bit flags joined with |. The tests compare the whole mask, so a flag too many
// fails just like a missing one.
constexpr uint32_t kNone = PropertySpecifier::None;
constexpr uint32_t kEditable =
    PropertySpecifier::EditAnywhere | PropertySpecifier::BlueprintReadWrite;
constexpr uint32_t kVisible =
    PropertySpecifier::VisibleDefaultsOnly | PropertySpecifier::BlueprintReadOnly;

// Every reflected class and a class it derives from.
struct ClassRow {
  const char* name;
  // Looked up by its short name, because the base may belong to the engine, like Actor, or to this
  // package, like SimModeBase. It is checked with IsChildOf, so it need not be the direct parent.
  const char* base;
};
// A class that is missing from the package fails the first test, and a class that is missing here
// fails the last one.
const ClassRow kClasses[] = {
    {"VonrelGameMode", "GameModeBase"},
    {"SimHUD", "HUD"},
    {"SimHUDWidget", "UserWidget"},
    {"LoadingScreenWidget", "UserWidget"},
    {"SimModeBase", "Actor"},
    {"SimModeWorldBase", "SimModeBase"},
    {"SimModeWorldMultiRotor", "SimModeWorldBase"},
    {"SimModeCar", "SimModeBase"},
    {"SimModeComputerVision", "SimModeBase"},
    {"FlyingPawn", "Pawn"},
    {"CarPawn", "WheeledVehicle"},
    {"ComputerVisionPawn", "Pawn"},
    {"CarWheelFront", "VehicleWheel"},
    {"CarWheelRear", "VehicleWheel"},
    {"PIPCamera", "CineCameraActor"},
    {"CameraDirector", "Actor"},
    {"ManualPoseController", "Object"},
    {"DetectionComponent", "SceneComponent"},
    {"TextureShuffleActor", "StaticMeshActor"},
    {"VonrBlueprintLib", "BlueprintFunctionLibrary"},
    {"WeatherLib", "BlueprintFunctionLibrary"},
};

// Every reflected property of those classes, in declaration order per class.
struct PropertyRow {
  const char* cls;
  const char* name;
  // The text the property's value type gives for itself: a star marks an object reference, and
  // array<...> and class<...> wrap what they hold.
  const char* type;
  EPropertyAccess access;
  uint32_t specifiers;
};
// Rows of one class must stay in the order the class lists its properties, because the last test
// compares them as a sequence. The order of the classes among each other does not matter. A class
// without rows, such as SimModeCar, is expected to have no properties of its own; what it inherits
// belongs to the rows of SimModeBase.
const PropertyRow kProperties[] = {
    {"SimModeBase", "OnLevelLoaded", "delegate LevelLoaded", kPublic,
     PropertySpecifier::BlueprintAssignable | PropertySpecifier::BlueprintCallable},
    {"SimModeBase", "CameraDirector", "CameraDirector*", kPublic, kEditable},
    {"SimModeBase", "EnableReport", "bool", kPublic, kEditable},
    {"SimModeBase", "pip_camera_class", "class<Object>", kProtected, kNone},
    {"SimModeBase", "collision_display_template", "ParticleSystem*", kProtected, kNone},
    {"SimModeBase", "external_camera_class_", "class<Object>", kPrivate, kNone},
    {"SimModeBase", "camera_director_class_", "class<Object>", kPrivate, kNone},
    {"SimModeBase", "sky_sphere_class_", "class<Object>", kPrivate, kNone},
    {"SimModeBase", "loading_screen_widget_", "LoadingScreenWidget*", kPrivate, kNone},
    {"SimModeBase", "sky_sphere_", "Actor*", kPrivate, kNone},
    {"SimModeBase", "sun_", "DirectionalLight*", kPrivate, kNone},
    {"SimModeBase", "spawned_actors_", "array<Actor*>", kPrivate, kNone},

    {"SimHUD", "widget_", "SimHUDWidget*", kPrivate, kNone},
    {"SimHUD", "simmode_", "SimModeBase*", kPrivate, kNone},

    {"CameraDirector", "SpringArm", "SpringArmComponent*", kPublic, kVisible},
    {"CameraDirector", "ExternalCamera", "PIPCamera*", kPublic, kVisible},
    {"CameraDirector", "manual_pose_controller_", "ManualPoseController*", kPrivate, kNone},

    {"TextureShuffleActor", "DynamicMaterial", "MaterialInterface*", kProtected, kEditable},
    {"TextureShuffleActor", "SwappableTextures", "array<Texture2D*>", kProtected, kEditable},
    {"TextureShuffleActor", "DynamicMaterialInstances", "array<MaterialInstanceDynamic*>", kPrivate,
     kNone},

    {"FlyingPawn", "RotatorFactor", "float", kPublic, kEditable},
    {"FlyingPawn", "camera_front_left_", "PIPCamera*", kPrivate, kNone},
    {"FlyingPawn", "camera_front_right_", "PIPCamera*", kPrivate, kNone},
    {"FlyingPawn", "camera_front_center_", "PIPCamera*", kPrivate, kNone},
    {"FlyingPawn", "camera_back_center_", "PIPCamera*", kPrivate, kNone},
    {"FlyingPawn", "camera_bottom_center_", "PIPCamera*", kPrivate, kNone},
    {"FlyingPawn", "rotating_movements_", "array<RotatingMovementComponent*>", kPrivate, kNone},

    {"CarPawn", "camera_front_center_base_", "SceneComponent*", kPrivate, kNone},
    {"CarPawn", "camera_front_left_base_", "SceneComponent*", kPrivate, kNone},
    {"CarPawn", "camera_front_right_base_", "SceneComponent*", kPrivate, kNone},
    {"CarPawn", "camera_driver_base_", "SceneComponent*", kPrivate, kNone},
    {"CarPawn", "camera_back_center_base_", "SceneComponent*", kPrivate, kNone},
    {"CarPawn", "camera_front_center_", "PIPCamera*", kPrivate, kNone},
    {"CarPawn", "camera_front_left_", "PIPCamera*", kPrivate, kNone},
    {"CarPawn", "camera_front_right_", "PIPCamera*", kPrivate, kNone},
    {"CarPawn", "camera_driver_", "PIPCamera*", kPrivate, kNone},
    {"CarPawn", "camera_back_center_", "PIPCamera*", kPrivate, kNone},

    {"ComputerVisionPawn", "pip_camera_class_", "class<Object>", kPrivate, kNone},
    {"ComputerVisionPawn", "camera_front_center_base_", "SceneComponent*", kPrivate, kNone},
    {"ComputerVisionPawn", "camera_front_left_base_", "SceneComponent*", kPrivate, kNone},
    {"ComputerVisionPawn", "camera_front_right_base_", "SceneComponent*", kPrivate, kNone},
    {"ComputerVisionPawn", "camera_bottom_center_base_", "SceneComponent*", kPrivate, kNone},
    {"ComputerVisionPawn", "camera_back_center_base_", "SceneComponent*", kPrivate, kNone},
    {"ComputerVisionPawn", "camera_front_center_", "PIPCamera*", kPrivate, kNone},
    {"ComputerVisionPawn", "camera_front_left_", "PIPCamera*", kPrivate, kNone},
    {"ComputerVisionPawn", "camera_front_right_", "PIPCamera*", kPrivate, kNone},
    {"ComputerVisionPawn", "camera_bottom_center_", "PIPCamera*", kPrivate, kNone},
    {"ComputerVisionPawn", "camera_back_center_", "PIPCamera*", kPrivate, kNone},
    {"ComputerVisionPawn", "manual_pose_controller_", "ManualPoseController*", kPrivate, kNone},

    {"PIPCamera", "distortion_param_collection_", "MaterialParameterCollection*", kPrivate, kNone},
    {"PIPCamera", "distortion_param_instance_", "MaterialParameterCollectionInstance*", kPrivate,
     kNone},
    {"PIPCamera", "captures_", "array<SceneCaptureComponent2D*>", kPrivate, kNone},
    {"PIPCamera", "render_targets_", "array<TextureRenderTarget2D*>", kPrivate, kNone},
    {"PIPCamera", "detections_", "array<DetectionComponent*>", kPrivate, kNone},
    {"PIPCamera", "camera_", "CineCameraComponent*", kPrivate, kNone},
    {"PIPCamera", "noise_materials_", "array<MaterialInstanceDynamic*>", kPrivate, kNone},
    {"PIPCamera", "distortion_materials_", "array<MaterialInstanceDynamic*>", kPrivate, kNone},
    {"PIPCamera", "noise_material_static_", "Material*", kPrivate, kNone},
    {"PIPCamera", "distortion_material_static_", "Material*", kPrivate, kNone},

    {"DetectionComponent", "texture_target_", "TextureRenderTarget2D*", kPublic, kNone},
    {"DetectionComponent", "object_filter_", "ObjectFilter", kPrivate, kNone},
    {"DetectionComponent", "max_distance_to_camera_", "float", kPrivate,
     PropertySpecifier::EditAnywhere},
    {"DetectionComponent", "scene_capture_component_2D_", "SceneCaptureComponent2D*", kPrivate,
     kNone},
    {"DetectionComponent", "cached_detections_", "array<DetectionInfo>", kPrivate, kNone},
};

// Every reflected function of those classes, its signature as "(type name, …) -> result".
constexpr uint32_t kEvent = FunctionFlag::BlueprintImplementableEvent;
struct FunctionRow {
  const char* cls;
  // Must match the text of signatureOf character for character, parameter names included; "none"
  // stands for no result.
  const char* name;
  const char* signature;
  // The exact flag mask, so a static pure function needs both flags in its row.
  uint32_t flags;
};
// The order of these rows is free, as the last test compares names without regard to order. A row
// given twice would still fail there, because repeats count.
const FunctionRow kFunctions[] = {
    {"VonrBlueprintLib", "ListWorldsInRegistry", "() -> array<string>",
     FunctionFlag::Static | FunctionFlag::Pure},
    {"VonrBlueprintLib", "loadLevel", "(Object* context, string level_name) -> bool",
     FunctionFlag::Static},
    {"VonrBlueprintLib", "LogMessage",
     "(string prefix, string suffix, LogDebugLevel level, float persist_sec) -> none",
     FunctionFlag::Static},
    {"VonrBlueprintLib", "RunConsoleCommand", "(Actor* context, string command) -> bool",
     FunctionFlag::Static},
    {"VonrBlueprintLib", "spawnPlayer", "(World* context) -> bool", FunctionFlag::Static},

    {"SimModeBase", "getSimMode", "() -> SimModeBase*", FunctionFlag::Static | FunctionFlag::Pure},
    {"SimModeBase", "reset", "() -> none", FunctionFlag::Virtual},
    {"SimModeBase", "toggleLoadingScreen", "(bool is_visible) -> none", FunctionFlag::None},
    {"SimModeBase", "toggleRecording", "() -> bool", FunctionFlag::None},

    {"SimHUDWidget", "onToggleRecordingButtonClick", "() -> none", FunctionFlag::None},
    {"SimHUDWidget", "initializeForPlay", "() -> bool", kEvent},
    {"SimHUDWidget", "setReportText", "(string text) -> bool", kEvent},
    {"SimHUDWidget", "setReportContainerVisibility", "(bool is_visible) -> bool", kEvent},
    {"SimHUDWidget", "getReportContainerVisibility", "() -> bool", kEvent},
    {"SimHUDWidget", "setHelpContainerVisibility", "(bool is_visible) -> bool", kEvent},
    {"SimHUDWidget", "getHelpContainerVisibility", "() -> bool", kEvent},
    {"SimHUDWidget", "setRecordButtonVisibility", "(bool is_visible) -> bool", kEvent},
    {"SimHUDWidget", "getRecordButtonVisibility", "() -> bool", kEvent},
    {"SimHUDWidget", "setSubwindowVisibility",
     "(int window_index, bool is_visible, TextureRenderTarget2D* render_target) -> bool", kEvent},
    {"SimHUDWidget", "getSubwindowVisibility", "(int window_index) -> int", kEvent},

    {"CameraDirector", "getMode", "() -> ECameraDirectorMode", FunctionFlag::None},
    {"CameraDirector", "setMode", "(ECameraDirectorMode mode) -> none", FunctionFlag::None},

    {"TextureShuffleActor", "SwapTexture",
     "(int tex_id, int component_id, int material_id) -> none", FunctionFlag::BlueprintNativeEvent},

    {"WeatherLib", "actorGetWorld", "(Actor* Actor) -> World*", FunctionFlag::Static},
    {"WeatherLib", "getIsWeatherEnabled", "(World* World) -> bool", FunctionFlag::Static},
    {"WeatherLib", "getWeatherParamScalar", "(World* World, EWeatherParamScalar Param) -> float",
     FunctionFlag::Static},
    {"WeatherLib", "getWeatherWindDirection", "(World* World) -> Vector", FunctionFlag::Static},
    {"WeatherLib", "hideWeatherMenu", "(World* World) -> none", FunctionFlag::Static},
    {"WeatherLib", "initWeather", "(World* World, array<Actor*> ActorsToAttachTo) -> none",
     FunctionFlag::Static},
    {"WeatherLib", "isMenuVisible", "(World* World) -> bool", FunctionFlag::Static},
    {"WeatherLib", "setWeatherEnabled", "(World* World, bool bEnabled) -> none",
     FunctionFlag::Static},
    {"WeatherLib", "setWeatherFog", "(ExponentialHeightFog* fog) -> none", FunctionFlag::Static},
    {"WeatherLib", "setWeatherParamScalar",
     "(World* World, EWeatherParamScalar Param, float Amount) -> none", FunctionFlag::Static},
    {"WeatherLib", "setWeatherWindDirection", "(World* World, Vector NewWind) -> none",
     FunctionFlag::Static},
    {"WeatherLib", "showWeatherMenu", "(World* World) -> none", FunctionFlag::Static},
    {"WeatherLib", "toggleWeatherMenu", "(World* World) -> none", FunctionFlag::Static},
    {"WeatherLib", "widgetGetWorld", "(UserWidget* Widget) -> World*", FunctionFlag::Static},
};

// Gives null for a name the package does not have, so the tests check the result before using it.
const engine::UClass* vonrelClass(const std::string& name) {
  return engine::FindClass(kPackage + name);
}

// Writes a function in the form the table uses. For loadLevel the two parameters become "Object*
// context" and "string level_name", joined by a comma, which gives "(Object* context, string
// level_name) -> bool". Without parameters the brackets stay empty, as in "() -> bool".
std::string signatureOf(const engine::FFunctionInfo& function) {
  std::string text = "(";
  for (size_t i = 0; i < function.params.size(); ++i) {
    text += (i == 0 ? "" : ", ") + function.params[i].ToString();
    // Types and names are separate lists. If there are fewer names than types, a "?" takes the
    // place of the missing one, so the signature differs from its row instead of the code reading
    // past the end.
    text += " " + (i < function.param_names.size() ? function.param_names[i] : "?");
  }
  return text + ") -> " + function.result.ToString();
}

class VonrelReflection : public ::testing::Test {
 protected:
  // Runs before every test of the fixture, so the types are registered whichever test runs first
  // or alone. Registration is therefore repeated within one process.
  void SetUp() override { registerVonrelTypes(); }
};

TEST_F(VonrelReflection, EveryClassIsFoundInThePackageAndCanBeMade) {
  for (const ClassRow& row : kClasses) {
    SCOPED_TRACE(row.name);
    const engine::UClass* cls = vonrelClass(row.name);
    // ASSERT ends the test at the first missing class, since the lines below dereference the
    // pointer; the other checks only record a failure and go on to the next row.
    ASSERT_NE(cls, nullptr);
    EXPECT_EQ(cls->GetName(), row.name);
    // The short name and the full path must lead to the very same class object, which is why the
    // pointers are compared.
    EXPECT_EQ(engine::FindClass(row.name), cls);
    EXPECT_TRUE(cls->IsChildOf(engine::FindClass(row.base))) << row.base;
    // The test that reads property values constructs an object of every class with property rows,
    // so those classes have to be constructible.
    EXPECT_TRUE(cls->CanConstruct());
  }
}

TEST_F(VonrelReflection, EveryPropertyHasItsTypeAccessAndSpecifiers) {
  for (const PropertyRow& row : kProperties) {
    // Names the row in each failure message, as in "SimModeBase.EnableReport"; without it, a
    // failure in this loop would not tell which property is meant.
    SCOPED_TRACE(std::string(row.cls) + "." + row.name);
    const engine::UClass* cls = vonrelClass(row.cls);
    ASSERT_NE(cls, nullptr);
    const engine::FPropertyInfo* property = cls->FindProperty(row.name);
    ASSERT_NE(property, nullptr);
    EXPECT_EQ(property->name, row.name);
    // Compares the type as text, which covers the element type of an array and the class of an
    // object reference as well as the kind.
    EXPECT_EQ(property->type.ToString(), row.type);
    EXPECT_EQ(property->access, row.access);
    EXPECT_EQ(property->specifiers, row.specifiers);
  }
}

// A property bound to the wrong class or member type would throw or give another kind here.
TEST_F(VonrelReflection, EveryPropertyReadsFromANewObjectAsItsKind) {
  // One object per class, made when its first row comes up and shared by the class's other rows.
  // The map owns the objects to the end of the test, where the default values are read from them
  // again.
  std::map<std::string, std::unique_ptr<engine::UObject>> objects;
  for (const PropertyRow& row : kProperties) {
    SCOPED_TRACE(std::string(row.cls) + "." + row.name);
    // operator[] adds an empty pointer for a class not seen before. Because this is a reference
    // into the map, the assignment below stores the new object there.
    std::unique_ptr<engine::UObject>& object = objects[row.cls];
    if (object == nullptr) {
      object = vonrelClass(row.cls)->Construct();
    }
    ASSERT_NE(object, nullptr);
    const engine::FValueType& type = object->GetClass()->FindProperty(row.name)->type;
    if (type.kind == engine::EValueType::Delegate) {
      // A delegate has no value to read, so asking for one must throw. The row
      // SimModeBase.OnLevelLoaded takes this path and skips the switch.
      EXPECT_THROW(object->GetPropertyValue(row.name), std::invalid_argument);
      continue;
    }
    const engine::FValue value = *object->GetPropertyValue(row.name);
    // Each kind of property must arrive as one particular alternative of the value variant. The
    // table checks only the declared type; this shows that reading the member really yields such a
    // value.
    switch (type.kind) {
      case engine::EValueType::Bool:
        EXPECT_TRUE(std::holds_alternative<bool>(value));
        break;
      case engine::EValueType::Float:
        // Float properties are read as double, so the defaults below are written as 1.0 and
        // 20000.0 without an f.
        EXPECT_TRUE(std::holds_alternative<double>(value));
        break;
      case engine::EValueType::Object:
        EXPECT_TRUE(std::holds_alternative<engine::UObject*>(value));
        break;
      case engine::EValueType::Class:
        // A class reference is a pointer to a UClass and a different alternative from the object
        // pointer above, even if both are null in a new object.
        EXPECT_TRUE(std::holds_alternative<const engine::UClass*>(value));
        break;
      case engine::EValueType::Array:
        EXPECT_TRUE(std::holds_alternative<engine::FValueArray>(value));
        break;
      case engine::EValueType::Struct:
        // ASSERT here, because std::get on the next line throws if the variant holds something
        // else.
        ASSERT_TRUE(std::holds_alternative<engine::FStructValue>(value));
        // All structs share one kind, so the struct's own name has to be compared too, for
        // instance "ObjectFilter" against "DetectionInfo".
        EXPECT_EQ(std::get<engine::FStructValue>(value).type, type.type_name);
        break;
      default:
        // Reached when a row has a kind without a case above. A property of a new kind needs its
        // own case, or this test fails and prints the type.
        ADD_FAILURE() << "no row has a " << type.ToString();
    }
  }

  // The defaults the classes promise.
  EXPECT_EQ(*objects["SimModeBase"]->GetPropertyValue("EnableReport"), engine::FValue(false));
  // FValue is a variant, so this comparison needs both the same alternative and the same number;
  // the int 1 would not equal the double 1.0.
  EXPECT_EQ(*objects["FlyingPawn"]->GetPropertyValue("RotatorFactor"), engine::FValue(1.0));
  EXPECT_EQ(*objects["DetectionComponent"]->GetPropertyValue("max_distance_to_camera_"),
            engine::FValue(20000.0));
  // The filter is a struct value that carries its fields as pairs of name and value. Only the
  // names are checked below, and ElementsAre also fixes their order.
  const auto filter = std::get<engine::FStructValue>(
      *objects["DetectionComponent"]->GetPropertyValue("object_filter_"));
  std::vector<std::string> fields;
  for (const auto& [name, value] : filter.fields) fields.push_back(name);
  EXPECT_THAT(fields, ::testing::ElementsAre(
                          "static_mesh_", "skeletal_mesh_", "wildcard_mesh_names_", "actor_class_",
                          "component_class_", "actor_tag_", "component_tag_", "actor_instance_"));
}

TEST_F(VonrelReflection, EveryFunctionHasItsSignatureAndFlags) {
  for (const FunctionRow& row : kFunctions) {
    SCOPED_TRACE(std::string(row.cls) + "." + row.name);
    const engine::UClass* cls = vonrelClass(row.cls);
    ASSERT_NE(cls, nullptr);
    const engine::FFunctionInfo* function = cls->FindFunction(row.name);
    // Stops at a missing function, because the checks below read through the pointer.
    ASSERT_NE(function, nullptr);
    EXPECT_EQ(function->name, row.name);
    // Covers parameter types, parameter names and the result in one comparison, so renaming a
    // parameter fails here even if its type stays the same.
    EXPECT_EQ(signatureOf(*function), row.signature);
    EXPECT_EQ(function->flags, row.flags);
  }
}

// Nothing is reflected that the tables lack, and each class lists its properties in the tables'
// order.
TEST_F(VonrelReflection, ThePackageReflectsExactlyTheTables) {
  // The other tests go from the tables to the registry; this one goes from the registry to the
  // tables and so finds what has been reflected without a row.
  std::set<std::string> listed_classes;
  for (const ClassRow& row : kClasses) listed_classes.insert(row.name);
  for (const engine::UClass* cls : engine::ClassRegistry::Get().All()) {
    const std::string& path = cls->GetPathName();
    // rfind with position 0 can match only at the very start, so this skips every class whose path
    // does not begin with the package prefix, such as the engine's own.
    if (path.rfind(kPackage, 0) != 0) {
      continue;
    }
    SCOPED_TRACE(cls->GetName());
    // Only records the failure, so a single run reports every class that lacks a row, together
    // with its unlisted properties and functions.
    EXPECT_EQ(listed_classes.count(cls->GetName()), 1u) << "a class without a row";
    std::vector<std::string> properties, expected_properties;
    // Takes only what the class declares itself. Inherited properties would otherwise turn up
    // again under SimModeCar and the other classes derived from SimModeBase.
    for (const engine::FPropertyInfo* p : cls->GetOwnProperties()) properties.push_back(p->name);
    for (const PropertyRow& row : kProperties) {
      if (cls->GetName() == row.cls) {
        expected_properties.push_back(row.name);
      }
    }
    // Vectors are equal only with the same names in the same order, so a moved, missing or extra
    // property fails.
    EXPECT_EQ(properties, expected_properties);
    // A multiset ignores the order but keeps repeats, so a function reflected twice does not pass
    // for one; a plain set would hide that.
    std::multiset<std::string> functions, expected_functions;
    for (const engine::FFunctionInfo* f : cls->GetOwnFunctions()) functions.insert(f->name);
    for (const FunctionRow& row : kFunctions) {
      if (cls->GetName() == row.cls) {
        expected_functions.insert(row.name);
      }
    }
    // Both sets are empty for a class without functions of its own, such as CarPawn, and then
    // compare equal.
    EXPECT_EQ(functions, expected_functions);
  }
}

}  // namespace
}  // namespace qalt
