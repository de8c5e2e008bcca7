/*
 * Links classes into parent chains and finds them by name or path. A class enters the registry
 * from its own constructor, and making an object runs the factory, then the initializers from the
 * root class down. Function and property lookups go the other way, from the class up, so a
 * subclass entry hides its parent's. The registry's mutex guards only the registry's own tables;
 * the maps inside a class have no lock.
 */
#include "engine/object/class.h"

#include <utility>

#include "engine/object/object.h"

namespace engine {

const char* PropertyAccessName(EPropertyAccess access) {
  switch (access) {
    case EPropertyAccess::Public:
      return "public";
    case EPropertyAccess::Protected:
      return "protected";
    case EPropertyAccess::Private:
      return "private";
  }
  return "unknown";
}

UClass::UClass(std::string name, std::string path, const UClass* super, Factory factory)
    : name_(std::move(name)), path_(std::move(path)), super_(super), factory_(std::move(factory)) {
  ClassRegistry::Get().Register(this);
}

// A class counts as a child of itself; a null `other` gives false, since the walk stops before
// comparing null.
bool UClass::IsChildOf(const UClass* other) const {
  for (const UClass* c = this; c != nullptr; c = c->super_) {
    if (c == other)
      return true;
  }
  return false;
}

bool UClass::CanConstruct() const {
  return static_cast<bool>(factory_);
}

std::unique_ptr<UObject> UClass::Construct() const {
  if (!factory_)
    return nullptr;
  std::unique_ptr<UObject> object = factory_();
  // Set before the initializers run, so that GetClass() inside them gives this class rather than
  // the native one.
  object->class_ = this;
  RunInitializers(*object);
  return object;
}

void UClass::RunInitializers(UObject& object) const {
  if (super_ != nullptr)
    super_->RunInitializers(object);
  for (const Initializer& init : initializers_) init(object);
}

void UClass::AddInitializer(Initializer init) {
  initializers_.push_back(std::move(init));
}

void UClass::AddFunction(FFunctionInfo function) {
  std::string key = function.name;
  // An existing entry is overwritten in place, so the pointer already in function_order_ stays
  // good. Adding "jump" after "Jump" replaces the function and appends nothing to the order.
  auto [it, added] = functions_.try_emplace(key);
  it->second = std::move(function);
  if (added)
    function_order_.push_back(&it->second);
}

void UClass::AddProperty(FPropertyInfo property) {
  std::string key = property.name;
  auto [it, added] = properties_.try_emplace(key);
  it->second = std::move(property);
  if (added)
    property_order_.push_back(&it->second);
}

const FFunctionInfo* UClass::FindFunction(const std::string& name) const {
  for (const UClass* c = this; c != nullptr; c = c->super_) {
    auto it = c->functions_.find(name);
    if (it != c->functions_.end())
      return &it->second;
  }
  return nullptr;
}

const FPropertyInfo* UClass::FindProperty(const std::string& name) const {
  for (const UClass* c = this; c != nullptr; c = c->super_) {
    auto it = c->properties_.find(name);
    if (it != c->properties_.end())
      return &it->second;
  }
  return nullptr;
}

ClassRegistry& ClassRegistry::Get() {
  static ClassRegistry* registry = new ClassRegistry();
  return *registry;
}

void ClassRegistry::Register(UClass* cls) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The newest class wins both lookups, but order_ keeps the replaced one too, so All() can return
  // two classes of one name.
  by_name_[cls->GetName()] = cls;
  by_path_[cls->GetPathName()] = cls;
  order_.push_back(cls);
}

UClass* ClassRegistry::Find(const std::string& name_or_path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (auto it = by_path_.find(name_or_path); it != by_path_.end())
    return it->second;
  if (auto it = by_name_.find(name_or_path); it != by_name_.end())
    return it->second;
  // Native names may be written with their prefix letter (AActor, UStaticMeshComponent).
  if (name_or_path.size() > 1 && (name_or_path[0] == 'A' || name_or_path[0] == 'U')) {
    // Tried last, so with "Actor" registered the name "Actor" matches above and is not cut to
    // "ctor".
    if (auto it = by_name_.find(name_or_path.substr(1)); it != by_name_.end())
      return it->second;
  }
  return nullptr;
}

// The class registered itself when it was constructed, so this only takes ownership.
UClass* ClassRegistry::Adopt(std::unique_ptr<UClass> cls) {
  UClass* raw = cls.get();
  std::lock_guard<std::mutex> lock(mutex_);
  owned_.push_back(std::move(cls));
  return raw;
}

std::vector<UClass*> ClassRegistry::All() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return order_;
}

UClass* FindClass(const std::string& name_or_path) {
  return ClassRegistry::Get().Find(name_or_path);
}

}  // namespace engine
