/*
 * Applies JSON descriptions to live actors, components and other objects, turning each value into
 * the engine type it must have. ApplyActorDescription finds or creates the components and hands
 * each one to ApplyComponentDescription, which passes its "properties" to ApplyProperties; that in
 * turn converts values through ReadPropertyValue. Object references go through a resolver the
 * caller supplies, so the same code serves different ways of naming objects. Values of the wrong
 * form end in std::invalid_argument with the owner, the key and the expected form in its text.
 */
#include "engine/assets/actor_description.h"

#include <stdexcept>

#include "engine/assets/asset_loader.h"
#include "engine/assets/data_assets.h"
#include "engine/assets/material.h"
#include "engine/assets/static_mesh.h"
#include "engine/framework/actor.h"
#include "engine/framework/primitive_component.h"
#include "engine/framework/static_mesh_component.h"
#include "engine/object/class.h"

namespace engine {

using json = nlohmann::ordered_json;

namespace {

// Being noreturn lets value-returning readers end in a call to it without a return statement. A
// two-number scale on an object called lamp reads: lamp: "scale" is [1,2], expected three numbers.
[[noreturn]] void Bad(const std::string& what, const std::string& key, const json& value,
                      const std::string& expected) {
  throw std::invalid_argument(what + ": \"" + key + "\" is " + value.dump() + ", expected " +
                              expected);
}

// An asset a description names that did not load as what it must be: why, when it did not load.
[[noreturn]] void Unloadable(const std::string& what, const std::string& key,
                             const std::string& path, const std::string& expected) {
  // An empty reason means the asset did load but is of another type, so the message is the
  // ordinary one about the expected form; otherwise the loader's own reason is passed on.
  const std::string failure = LoadFailure(path);
  if (failure.empty())
    Bad(what, key, json(path), expected);
  throw std::invalid_argument(what + ": \"" + key + "\" names " + path +
                              ", which cannot be loaded: " + failure);
}

// Only a missing key yields the fallback. A key that is present must hold exactly three numbers,
// so null or a shorter list throws rather than being filled up.
FVector ReadVector(const json& desc, const char* key, const std::string& what, FVector fallback) {
  if (!desc.contains(key))
    return fallback;
  // Indexing a const json object with a key it lacks is undefined, so the contains check has to
  // come first.
  const json& v = desc[key];
  if (!v.is_array() || v.size() != 3 || !v[0].is_number() || !v[1].is_number() ||
      !v[2].is_number()) {
    Bad(what, key, v, "three numbers");
  }
  return {v[0].get<float>(), v[1].get<float>(), v[2].get<float>()};
}

// The key must be present, which callers check beforehand. The library's conversion exception is
// replaced by the std::invalid_argument used throughout, so callers have one type to catch.
template <class T>
T Read(const json& desc, const char* key, const std::string& what, const char* expected) {
  const json& v = desc[key];
  try {
    return v.get<T>();
  } catch (const json::exception&) {
    Bad(what, key, v, expected);
  }
}

ECollisionChannel ReadChannel(const json& v, const std::string& what, const std::string& key) {
  static const std::pair<const char*, ECollisionChannel> kNames[] = {
      {"WorldStatic", ECC_WorldStatic},
      {"WorldDynamic", ECC_WorldDynamic},
      {"Pawn", ECC_Pawn},
      {"Visibility", ECC_Visibility},
      {"Camera", ECC_Camera},
      {"PhysicsBody", ECC_PhysicsBody},
      {"Vehicle", ECC_Vehicle},
      {"Destructible", ECC_Destructible},
  };
  if (v.is_string()) {
    const std::string name = v.get<std::string>();
    for (const auto& [n, c] : kNames) {
      if (name == n)
        return c;
    }
    const std::string prefix = "GameTraceChannel";
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    if (name.rfind(prefix, 0) == 0) {
      // The number counts from 1, so "GameTraceChannel3" becomes ECC_GameTraceChannel1 + 2, which
      // relies on those enum values being consecutive. Without digits atoi gives 0, which fails
      // the range test and ends in the error below.
      const int n = std::atoi(name.c_str() + prefix.size());
      if (n >= 1 && n <= 18)
        return static_cast<ECollisionChannel>(ECC_GameTraceChannel1 + n - 1);
    }
  }
  Bad(what, key, v, "a collision channel name");
}

// A json value that is not a string compares unequal to each text, so wrong types reach the error
// without a separate check.
ECollisionResponse ReadResponse(const json& v, const std::string& what, const std::string& key) {
  if (v == "Ignore")
    return ECR_Ignore;
  if (v == "Overlap")
    return ECR_Overlap;
  if (v == "Block")
    return ECR_Block;
  Bad(what, key, v, "\"Ignore\", \"Overlap\" or \"Block\"");
}

ECollisionEnabled::Type ReadCollisionEnabled(const json& v, const std::string& what) {
  if (v == "NoCollision")
    return ECollisionEnabled::NoCollision;
  if (v == "QueryOnly")
    return ECollisionEnabled::QueryOnly;
  if (v == "PhysicsOnly")
    return ECollisionEnabled::PhysicsOnly;
  if (v == "QueryAndPhysics")
    return ECollisionEnabled::QueryAndPhysics;
  Bad(what, "collision_enabled", v, "NoCollision, QueryOnly, PhysicsOnly or QueryAndPhysics");
}

// A missing key gives an empty list. One element that is not a text rejects the whole list, and
// the message shows all of it.
std::vector<std::string> ReadTags(const json& desc, const std::string& what) {
  std::vector<std::string> tags;
  if (!desc.contains("tags"))
    return tags;
  const json& v = desc["tags"];
  if (!v.is_array())
    Bad(what, "tags", v, "a list of texts");
  for (const json& t : v) {
    if (!t.is_string())
      Bad(what, "tags", v, "a list of texts");
    tags.push_back(t.get<std::string>());
  }
  return tags;
}

// The value of a property of the type from its JSON form; arrays are lists of element values.
FValue ReadPropertyValue(const FValueType& type, const json& value, const std::string& what,
                         const std::string& name, const FObjectResolver& resolve) {
  switch (type.kind) {
    case EValueType::Bool:
      if (!value.is_boolean())
        Bad(what, name, value, "true or false");
      return value.get<bool>();
    case EValueType::Int:
      // Stricter than the Float case: 3 is accepted by both, but 3.0 is rejected here because JSON
      // stores it as a floating-point number.
      if (!value.is_number_integer())
        Bad(what, name, value, "an integer");
      return value.get<int64_t>();
    case EValueType::Float:
      if (!value.is_number())
        Bad(what, name, value, "a number");
      return value.get<double>();
    case EValueType::String:
      if (!value.is_string())
        Bad(what, name, value, "a text");
      return value.get<std::string>();
    case EValueType::Object: {
      // Null is a valid value that clears the reference, unlike a name that resolves to nothing,
      // which is an error.
      if (value.is_null())
        return static_cast<UObject*>(nullptr);
      if (!value.is_string())
        Bad(what, name, value, "an object path or actor name");
      // The resolver may be empty; then each non-null reference fails as an object that does not
      // exist.
      UObject* target = resolve ? resolve(value.get<std::string>()) : nullptr;
      if (target == nullptr)
        Bad(what, name, value, "an object that exists");
      // A property type without an object_class accepts an object of any class.
      if (type.object_class != nullptr && !target->IsA(type.object_class()))
        Bad(what, name, value, "an object of class " + type.object_class()->GetName());
      return target;
    }
    case EValueType::Class: {
      if (value.is_null())
        return static_cast<const UClass*>(nullptr);
      if (!value.is_string())
        Bad(what, name, value, "a class name or blueprint path");
      // Class references are looked up with LoadClass and not through the resolver, so they work
      // even when that is empty.
      const UClass* cls = LoadClass(value.get<std::string>());
      if (cls == nullptr)
        Bad(what, name, value, "a class that exists");
      if (type.object_class != nullptr && !cls->IsChildOf(type.object_class()))
        Bad(what, name, value, "a class derived from " + type.object_class()->GetName());
      return cls;
    }
    case EValueType::Array: {
      if (!value.is_array())
        Bad(what, name, value, "a list of " + type.Element().ToString());
      FValueArray elements;
      for (size_t i = 0; i < value.size(); ++i) {
        // The index is added to the name so that an error points at the exact element: the third
        // entry of "wheels" is reported as "wheels[2]", and nested lists add one index per level.
        elements.push_back(ReadPropertyValue(type.Element(), value[i], what,
                                             name + "[" + std::to_string(i) + "]", resolve));
      }
      return elements;
    }
    case EValueType::Struct:
    case EValueType::Delegate:
      throw std::invalid_argument(what + ": property \"" + name + "\" is a " + type.ToString() +
                                  ", which levels and assets cannot give");
    case EValueType::None:
      break;
  }
  return {};
}

}  // namespace

// Missing keys give zero location, zero rotation and unit scale; a zero scale would collapse the
// object to a point. Callers that must tell a missing key from a default have to check the keys
// themselves, as ApplyComponentDescription does.
FTransform ReadDescriptionTransform(const json& desc, const std::string& what) {
  const FVector location = ReadVector(desc, "location", what, FVector());
  const FVector r = ReadVector(desc, "rotation", what, FVector());
  const FVector scale = ReadVector(desc, "scale", what, FVector::OneVector());
  return FTransform(FRotator(r.X, r.Y, r.Z), location, scale);
}

void ApplyProperties(UObject& object, const json& properties, const FObjectResolver& resolve) {
  const std::string what = object.GetName();
  if (!properties.is_object())
    Bad(what, "properties", properties, "an object");
  for (const auto& [name, value] : properties.items()) {
    // A declared property wins over a data asset's free-form values, so its type and editability
    // are checked there too.
    const FPropertyInfo* property = object.GetClass()->FindProperty(name);
    if (property == nullptr) {
      if (auto* bag = Cast<UDataAsset>(&object)) {
        // The integer test must precede the general number test, which integers also pass: 7 is
        // stored as an int64_t and 7.0 as a double.
        if (value.is_boolean())
          bag->SetValue(name, value.get<bool>());
        else if (value.is_number_integer())
          bag->SetValue(name, value.get<int64_t>());
        else if (value.is_number())
          bag->SetValue(name, value.get<double>());
        else if (value.is_string())
          bag->SetValue(name, value.get<std::string>());
        else
          Bad(what, name, value, "a bool, number or text");
        continue;
      }
      throw std::invalid_argument(what + ": class " + object.GetClass()->GetName() +
                                  " has no property \"" + name + "\"");
    }
    if (!property->IsEditable()) {
      throw std::invalid_argument(what + ": property \"" + name + "\" of class " +
                                  object.GetClass()->GetName() +
                                  " is not editable, so levels and assets cannot set it");
    }
    // A property with no value type is skipped without an error, whatever value the description
    // holds.
    if (property->type.kind == EValueType::None)
      continue;
    property->set(object, ReadPropertyValue(property->type, value, what, name, resolve));
  }
}

void ApplyComponentDescription(UActorComponent& component, const json& desc,
                               const FObjectResolver& resolve) {
  const std::string what = component.GetPathName();
  if (auto* scene = Cast<USceneComponent>(&component)) {
    if (desc.contains("location") || desc.contains("rotation") || desc.contains("scale")) {
      // Starts from the current transform and replaces only the parts named, because the parsed
      // one holds defaults for the rest. A component at (10, 0, 0) given only a rotation keeps
      // that location instead of moving to the origin.
      FTransform t = scene->GetRelativeTransform();
      const FTransform given = ReadDescriptionTransform(desc, what);
      if (desc.contains("location"))
        t.Translation = given.Translation;
      if (desc.contains("rotation"))
        t.Rotation = given.Rotation;
      if (desc.contains("scale"))
        t.Scale3D = given.Scale3D;
      scene->SetRelativeTransform(t);
    }
  }
  auto* primitive = Cast<UPrimitiveComponent>(&component);
  const bool needs_primitive = desc.contains("materials") || desc.contains("stencil") ||
                               desc.contains("custom_depth") || desc.contains("collision") ||
                               desc.contains("collision_enabled") || desc.contains("object_type") ||
                               desc.contains("responses") || desc.contains("simulate_physics");
  // Refuses these keys outright on other components, since the block that reads them below is
  // skipped when there is no primitive and they would be lost silently.
  if (needs_primitive && primitive == nullptr) {
    throw std::invalid_argument(what +
                                ": collision, stencil and material keys need a "
                                "primitive component, not " +
                                component.GetClass()->GetName());
  }
  if (desc.contains("mesh")) {
    auto* mesh_component = Cast<UStaticMeshComponent>(&component);
    if (mesh_component == nullptr)
      Bad(what, "mesh", desc["mesh"], "a static-mesh component");
    const std::string path = Read<std::string>(desc, "mesh", what, "a mesh path");
    auto* mesh = Cast<UStaticMesh>(LoadObject(path));
    if (mesh == nullptr)
      Unloadable(what, "mesh", path, "a static mesh asset");
    mesh_component->SetStaticMesh(mesh);
  }
  if (primitive != nullptr) {
    // The profile is applied before the enabled state, object type and responses, so a description
    // can name a profile and have the single settings after it take the last word.
    if (desc.contains("collision")) {
      const std::string profile = Read<std::string>(desc, "collision", what, "a profile name");
      if (!primitive->SetCollisionProfileName(profile)) {
        Bad(what, "collision", desc["collision"], "a collision profile name");
      }
    }
    if (desc.contains("collision_enabled")) {
      primitive->SetCollisionEnabled(ReadCollisionEnabled(desc["collision_enabled"], what));
    }
    if (desc.contains("object_type")) {
      primitive->SetCollisionObjectType(ReadChannel(desc["object_type"], what, "object_type"));
    }
    if (desc.contains("responses")) {
      const json& r = desc["responses"];
      if (!r.is_object())
        Bad(what, "responses", r, "an object of channel responses");
      for (const auto& [channel, response] : r.items()) {
        // The channel is an object key and thus a plain string, so it is wrapped as json for
        // ReadChannel. A bad channel name is reported under "responses", a bad response under its
        // channel.
        primitive->SetCollisionResponseToChannel(ReadChannel(json(channel), what, "responses"),
                                                 ReadResponse(response, what, channel));
      }
    }
    if (desc.contains("custom_depth")) {
      primitive->SetRenderCustomDepth(Read<bool>(desc, "custom_depth", what, "true or false"));
    }
    if (desc.contains("stencil")) {
      const int stencil = Read<int>(desc, "stencil", what, "an integer 0..255");
      primitive->SetCustomDepthStencilValue(stencil);
      // A stencil alone also turns custom depth on. When "custom_depth" is given, its value
      // stands, even if false.
      if (!desc.contains("custom_depth"))
        primitive->SetRenderCustomDepth(true);
    }
    if (desc.contains("simulate_physics")) {
      primitive->SetSimulatePhysics(Read<bool>(desc, "simulate_physics", what, "true or false"));
    }
    if (desc.contains("materials")) {
      const json& list = desc["materials"];
      if (!list.is_array())
        Bad(what, "materials", list, "a list of material paths");
      // The position in the list is the material slot, and null leaves a slot as it is: a path,
      // null and another path set slots 0 and 2.
      for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].is_null())
          continue;
        if (!list[i].is_string())
          Bad(what, "materials", list[i], "a material asset");
        const std::string path = list[i].get<std::string>();
        auto* material = Cast<UMaterialInterface>(LoadObject(path));
        if (material == nullptr)
          Unloadable(what, "materials", path, "a material asset");
        primitive->SetMaterial(static_cast<int32_t>(i), material);
      }
    }
  }
  // Replaces the component's tags, whereas ApplyActorDescription adds to those the actor already
  // has.
  if (desc.contains("tags"))
    component.ComponentTags = ReadTags(desc, what);
  if (desc.contains("properties"))
    ApplyProperties(component, desc["properties"], resolve);
}

void ApplyActorDescription(AActor& actor, const json& desc, const FObjectResolver& resolve) {
  // An actor without a name is identified in error messages by its class.
  const std::string what = actor.GetName().empty() ? actor.GetClass()->GetName() : actor.GetName();
  if (desc.contains("tags")) {
    for (const std::string& tag : ReadTags(desc, what)) actor.Tags.push_back(tag);
  }
  if (desc.contains("hidden"))
    actor.SetActorHiddenInGame(Read<bool>(desc, "hidden", what, "bool"));
  if (!desc.contains("components"))
    return;
  const json& list = desc["components"];
  if (!list.is_array())
    Bad(what, "components", list, "a list of components");
  // Entries are handled in list order, so "attach_to" can name a component the actor already had
  // or one created by an earlier entry, but not one created further down.
  for (const json& c : list) {
    if (!c.is_object() || !c.contains("name") || !c["name"].is_string()) {
      Bad(what, "components", c, "an object with a \"name\"");
    }
    const std::string name = c["name"].get<std::string>();
    // An existing component is adjusted in place and its entry's "class" is not read; a class is
    // required only to create one.
    UActorComponent* component = actor.FindComponentByName(name);
    const bool created = component == nullptr;
    if (created) {
      if (!c.contains("class") || !c["class"].is_string()) {
        throw std::invalid_argument(what + ": component " + name +
                                    " does not exist and names no \"class\"");
      }
      const std::string class_name = c["class"].get<std::string>();
      const UClass* cls = LoadClass(class_name);
      if (cls == nullptr || !cls->IsChildOf(UActorComponent::StaticClass())) {
        Bad(what + "." + name, "class", c["class"], "a component class");
      }
      component = actor.AddComponent(cls, name);
    }
    if (auto* scene = Cast<USceneComponent>(component)) {
      const bool make_root = c.contains("root") && c["root"].is_boolean() && c["root"].get<bool>();
      if (make_root) {
        // Being made root takes precedence: "attach_to" is not read for such an entry.
        actor.SetRootComponent(scene);
      } else if (created && scene != actor.GetRootComponent()) {
        // The root is the parent unless "attach_to" names another scene component.
        USceneComponent* parent = actor.GetRootComponent();
        if (c.contains("attach_to")) {
          parent = Cast<USceneComponent>(
              actor.FindComponentByName(Read<std::string>(c, "attach_to", what, "a name")));
          if (parent == nullptr)
            Bad(what + "." + name, "attach_to", c["attach_to"], "a scene component of the actor");
        }
        scene->AttachToComponent(parent, FAttachmentTransformRules::KeepRelativeTransform());
      }
    }
    // Runs after attachment, so the location, rotation and scale given are set relative to the
    // final parent.
    ApplyComponentDescription(*component, c, resolve);
    // Registration comes last, once the component has its mesh, collision and properties. It is
    // left out when the actor is in no world, and for components that were there before.
    if (created && actor.GetWorld() != nullptr)
      component->RegisterComponent();
  }
}

// Treats each reference as an asset path for LoadObject. A null result is turned into an error by
// ReadPropertyValue.
FObjectResolver AssetResolver() {
  return [](const std::string& text) -> UObject* {
    return LoadObject(text);
  };
}

}  // namespace engine
