#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/object/class.h"
#include "engine/object/value.h"

namespace engine {

class UWorld;

// Base of every engine object: a name, an outer (owner in the object tree), a class and the
// pending-kill mark. Objects are touched on the game thread only.
class UObject {
 public:
  UObject();
  UObject(const UObject&) = delete;
  UObject& operator=(const UObject&) = delete;
  virtual ~UObject();

  static UClass* StaticClass();
  // The object's class: the blueprint class it was made from, else its native class.
  const UClass* GetClass() const { return class_ != nullptr ? class_ : NativeClass(); }

  const std::string& GetName() const { return name_; }
  UObject* GetOuter() const { return outer_; }
  // "/Game/Maps/Qalt.Qalt:PersistentLevel.Ground" for an actor, its path plus "." and the
  // component name for a component; assets carry their object path.
  virtual std::string GetPathName() const;
  // The class name, a blank and the path name.
  std::string GetFullName() const;
  virtual UWorld* GetWorld() const;

  bool IsA(const UClass* cls) const { return GetClass()->IsChildOf(cls); }
  template <class T>
  bool IsA() const {
    return IsA(T::StaticClass());
  }

  // A number no other object of the process has had or will have: what a weak reference
  // compares, since a freed object's address may be reused by the next one.
  uint64_t GetSerialNumber() const { return serial_number_; }

  bool IsPendingKill() const { return pending_kill_; }
  void MarkPendingKill() { pending_kill_ = true; }

  // Calls a reflected function by name with already typed arguments; nullopt when the class has
  // no such function. Exceptions of the function pass through.
  std::optional<FValue> CallFunction(const std::string& name, const std::vector<FValue>& args);
  // Parses "Name arg1 arg2" (arguments separated by blanks, "quoted" for blanks inside) and calls
  // the function; false when there is no such function or an argument does not parse.
  bool CallFunctionByNameWithArguments(const std::string& command,
                                       bool force_call_with_non_exec = true);
  // nullopt when there is no such property; one without a value (a delegate) throws
  // invalid_argument.
  std::optional<FValue> GetPropertyValue(const std::string& name) const;
  // False when there is no such property; a value of the wrong type, or a property without a
  // value, throws invalid_argument.
  bool SetPropertyValue(const std::string& name, const FValue& value);

  // Used by factories and spawners before anyone else sees the object.
  void SetNameAndOuter(std::string name, UObject* outer);

 protected:
  virtual const UClass* NativeClass() const { return StaticClass(); }

 private:
  friend class UClass;

  std::string name_;
  UObject* outer_ = nullptr;
  const UClass* class_ = nullptr;
  uint64_t serial_number_ = NextSerialNumber();
  bool pending_kill_ = false;

  static uint64_t NextSerialNumber();
};

// dynamic_cast for engine objects, nullptr-safe.
template <class T>
T* Cast(UObject* object) {
  return dynamic_cast<T*>(object);
}
template <class T>
const T* Cast(const UObject* object) {
  return dynamic_cast<const T*>(object);
}

// Whether the object exists and is not pending kill.
inline bool IsValid(const UObject* object) {
  return object != nullptr && !object->IsPendingKill();
}

// Whether an object with this serial number still exists at the address (any thread).
bool IsLiveObject(const UObject* object, uint64_t serial_number);

// A reference that does not keep its object: Get() gives nullptr once the object is pending
// kill or freed, even if another object took its address.
template <class T>
class TWeakObjectPtr {
 public:
  TWeakObjectPtr() = default;
  TWeakObjectPtr(T* object)  // NOLINT: converts like the pointer it stands for
      : object_(object), serial_(object != nullptr ? object->GetSerialNumber() : 0) {}
  T* Get() const {
    T* object = GetEvenIfPendingKill();
    return object != nullptr && !object->IsPendingKill() ? object : nullptr;
  }
  // The object while it exists, pending kill or not (until it is freed).
  T* GetEvenIfPendingKill() const {
    return object_ != nullptr && IsLiveObject(object_, serial_) ? object_ : nullptr;
  }
  bool IsValid() const { return Get() != nullptr; }
  void Reset() { *this = TWeakObjectPtr(); }

 private:
  T* object_ = nullptr;
  uint64_t serial_ = 0;
};

}  // namespace engine
