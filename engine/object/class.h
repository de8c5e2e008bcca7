#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/core/strings.h"
#include "engine/object/reflection.h"

namespace engine {

class UObject;

// A class of engine objects: name, path, parent, factory, reflected functions and properties.
// Native classes are made once by their StaticClass(); blueprint classes are made at run time
// from assets and construct their native parent, then apply their own defaults.
class UClass {
 public:
  using Factory = std::function<std::unique_ptr<UObject>()>;
  using Initializer = std::function<void(UObject&)>;

  // Registers the class under its name and path; a later class with the same name or path
  // replaces the earlier one in the lookups.
  UClass(std::string name, std::string path, const UClass* super, Factory factory);
  UClass(const UClass&) = delete;
  UClass& operator=(const UClass&) = delete;

  // The name without the engine prefix letter ("Actor"), and the full path
  // ("/Script/Engine.Actor").
  const std::string& GetName() const { return name_; }
  const std::string& GetPathName() const { return path_; }
  const UClass* GetSuperClass() const { return super_; }
  bool IsChildOf(const UClass* other) const;
  // Whether objects of the class can be made (abstract classes have no factory).
  bool CanConstruct() const;
  // The native factory, which run-time subclasses share.
  const Factory& GetFactory() const { return factory_; }
  // Makes a new object of this class with its defaults applied; nullptr for abstract classes.
  // Name and outer are the caller's to set.
  std::unique_ptr<UObject> Construct() const;

  // Adds a step run on every new object of this class (and of its subclasses) after the native
  // construction, parents' steps first.
  void AddInitializer(Initializer init);
  void AddFunction(FFunctionInfo function);
  void AddProperty(FPropertyInfo property);
  // Lookups search this class, then its parents; names compare without regard to case.
  const FFunctionInfo* FindFunction(const std::string& name) const;
  const FPropertyInfo* FindProperty(const std::string& name) const;
  // What this class itself adds, in the order it was added (a replaced one keeps its place).
  const std::vector<const FFunctionInfo*>& GetOwnFunctions() const { return function_order_; }
  const std::vector<const FPropertyInfo*>& GetOwnProperties() const { return property_order_; }

 private:
  void RunInitializers(UObject& object) const;

  std::string name_;
  std::string path_;
  const UClass* super_;
  Factory factory_;
  std::vector<Initializer> initializers_;
  std::map<std::string, FFunctionInfo, CaseInsensitiveLess> functions_;
  std::map<std::string, FPropertyInfo, CaseInsensitiveLess> properties_;
  // Into the maps, whose entries stay where they are.
  std::vector<const FFunctionInfo*> function_order_;
  std::vector<const FPropertyInfo*> property_order_;
};

// The process-wide class registry: name or path to class. Safe to call from any thread.
class ClassRegistry {
 public:
  static ClassRegistry& Get();
  // By short name ("Actor", or "AActor" with the prefix letter) or by path.
  UClass* Find(const std::string& name_or_path) const;
  // Keeps a run-time class alive for the process and registers it.
  UClass* Adopt(std::unique_ptr<UClass> cls);
  std::vector<UClass*> All() const;

 private:
  friend class UClass;
  void Register(UClass* cls);

  mutable std::mutex mutex_;
  std::map<std::string, UClass*> by_name_;
  std::map<std::string, UClass*> by_path_;
  std::vector<UClass*> order_;
  std::vector<std::unique_ptr<UClass>> owned_;
};

// Finds a class by name or path (nullptr when unknown).
UClass* FindClass(const std::string& name_or_path);

}  // namespace engine

// Declares the class accessors of a native engine class. Put it first in the class body.
#define QALT_DECLARE_CLASS(Type, SuperType)              \
 public:                                                 \
  using Super = SuperType;                               \
  static ::engine::UClass* StaticClass();                \
                                                         \
 protected:                                              \
  const ::engine::UClass* NativeClass() const override { \
    return Type::StaticClass();                          \
  }                                                      \
                                                         \
 private:

// Defines StaticClass() for a class declared with QALT_DECLARE_CLASS. `Package` is the script
// package ("Engine"); `Setup` is a callable taking the UClass& that adds functions and
// properties (use [](::engine::UClass&) {} for none).
#define QALT_IMPLEMENT_CLASS(Type, Name, Package, Setup)                                   \
  ::engine::UClass* Type::StaticClass() {                                                  \
    static ::engine::UClass* cls = [] {                                                    \
      auto* c = new ::engine::UClass(Name, std::string("/Script/") + Package + "." + Name, \
                                     Type::Super::StaticClass(),                           \
                                     ::engine::internal::FactoryFor<Type>());              \
      Setup(*c);                                                                           \
      return c;                                                                            \
    }();                                                                                   \
    return cls;                                                                            \
  }                                                                                        \
  /* Registers the class by name at start-up, before a level or asset names it. */         \
  static const ::engine::UClass* const qalt_registered_##Type = Type::StaticClass();

// The same for a class that must not be made by name (no factory).
#define QALT_IMPLEMENT_ABSTRACT_CLASS(Type, Name, Package, Setup)                          \
  ::engine::UClass* Type::StaticClass() {                                                  \
    static ::engine::UClass* cls = [] {                                                    \
      auto* c = new ::engine::UClass(Name, std::string("/Script/") + Package + "." + Name, \
                                     Type::Super::StaticClass(), nullptr);                 \
      Setup(*c);                                                                           \
      return c;                                                                            \
    }();                                                                                   \
    return cls;                                                                            \
  }                                                                                        \
  /* Registers the class by name at start-up, before a level or asset names it. */         \
  static const ::engine::UClass* const qalt_registered_##Type = Type::StaticClass();

namespace engine::internal {
template <class T>
UClass::Factory FactoryFor() {
  return [] {
    return std::unique_ptr<UObject>(new T());
  };
}
}  // namespace engine::internal
