#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/object/value.h"

namespace engine {

// Who may name a reflected property in the declaring code: the engine sees all of them.
enum class EPropertyAccess : uint8_t { Public, Protected, Private };

const char* PropertyAccessName(EPropertyAccess access);

// The reflection specifiers of a property, as bits: what content and blueprints may do with it.
// A property without any is seen by the engine and nothing else.
struct PropertySpecifier {
  static constexpr uint32_t None = 0;
  static constexpr uint32_t EditAnywhere = 1u << 0;
  static constexpr uint32_t EditInstanceOnly = 1u << 1;
  static constexpr uint32_t VisibleDefaultsOnly = 1u << 2;
  static constexpr uint32_t BlueprintReadWrite = 1u << 3;
  static constexpr uint32_t BlueprintReadOnly = 1u << 4;
  static constexpr uint32_t BlueprintAssignable = 1u << 5;
  static constexpr uint32_t BlueprintCallable = 1u << 6;
};

// What a reflected function is, as bits. Every reflected function is callable from blueprints.
struct FunctionFlag {
  static constexpr uint32_t None = 0;
  // Called without an object: the object it is called on is not used.
  static constexpr uint32_t Static = 1u << 0;
  // Changes nothing.
  static constexpr uint32_t Pure = 1u << 1;
  // A virtual native function: calls reach the object's override.
  static constexpr uint32_t Virtual = 1u << 2;
  // A blueprint event with a native default that blueprints may replace.
  static constexpr uint32_t BlueprintNativeEvent = 1u << 3;
  // A blueprint event with no native body.
  static constexpr uint32_t BlueprintImplementableEvent = 1u << 4;
};

// A function reachable by name (blueprint-callable functions, events, console-style calls).
struct FFunctionInfo {
  std::string name;
  std::vector<FValueType> params;
  // The parameters' names in declaration order; empty when they were not given.
  std::vector<std::string> param_names;
  FValueType result = EValueType::None;
  uint32_t flags = FunctionFlag::None;
  // Arguments arrive already converted to the parameter types; missing ones are default values.
  std::function<FValue(UObject&, const std::vector<FValue>&)> invoke;
};

// A property reachable by name (blueprint defaults, asset defaults, tests). Properties the
// engine's own classes reflect are editable unless they say otherwise.
struct FPropertyInfo {
  std::string name;
  FValueType type = EValueType::None;
  EPropertyAccess access = EPropertyAccess::Public;
  uint32_t specifiers = PropertySpecifier::EditAnywhere | PropertySpecifier::BlueprintReadWrite;
  // Both empty for a delegate, which has no value.
  std::function<FValue(const UObject&)> get;
  std::function<void(UObject&, const FValue&)> set;

  // Whether levels and asset defaults may set it.
  bool IsEditable() const {
    return (specifiers & (PropertySpecifier::EditAnywhere | PropertySpecifier::EditInstanceOnly)) !=
           0;
  }
};

namespace internal {

template <class T>
FValue DefaultValue() {
  return ToValue(Bare<T>{});
}

template <class T>
Bare<T> Argument(const std::vector<FValue>& args, size_t i) {
  return i < args.size() ? FromValue<T>(args[i]) : FromValue<T>(DefaultValue<T>());
}

template <class R, class Call>
FValue ResultOf(Call&& call) {
  if constexpr (std::is_void_v<R>) {
    call();
    return {};
  } else {
    return ToValue(call());
  }
}

template <class C, class Fn, class R, class... A, size_t... I>
FValue InvokeMember(Fn fn, UObject& self, const std::vector<FValue>& args,
                    std::index_sequence<I...>) {
  C& target = dynamic_cast<C&>(self);
  return ResultOf<R>([&] {
    return (target.*fn)(Argument<A>(args, I)...);
  });
}

template <class R, class... A, size_t... I>
FValue InvokeStatic(R (*fn)(A...), const std::vector<FValue>& args, std::index_sequence<I...>) {
  return ResultOf<R>([&] {
    return fn(Argument<A>(args, I)...);
  });
}

template <class... A>
FFunctionInfo FunctionInfo(std::string name, FValueType result,
                           std::vector<std::string> param_names, uint32_t flags) {
  if (!param_names.empty() && param_names.size() != sizeof...(A)) {
    throw std::logic_error("reflected function " + name + " has " + std::to_string(sizeof...(A)) +
                           " parameters but " + std::to_string(param_names.size()) +
                           " parameter names");
  }
  FFunctionInfo info;
  info.name = std::move(name);
  info.params = {TypeOf<A>()...};
  info.param_names = std::move(param_names);
  info.result = std::move(result);
  info.flags = flags;
  return info;
}

}  // namespace internal

namespace internal {

// A member function, const or not, of class C with result R and parameters A.
template <class C, class R, class... A, class Fn>
FFunctionInfo MemberFunctionInfo(std::string name, Fn fn, std::vector<std::string> param_names,
                                 uint32_t flags) {
  FFunctionInfo info =
      FunctionInfo<A...>(std::move(name), TypeOf<R>(), std::move(param_names), flags);
  info.invoke = [fn](UObject& self, const std::vector<FValue>& args) {
    return InvokeMember<C, Fn, R, A...>(fn, self, args, std::index_sequence_for<A...>{});
  };
  return info;
}

}  // namespace internal

// Binds a member function for call-by-name, with its parameters' names in declaration order.
// Parameters and result are reflected values (value.h); a virtual function dispatches as usual.
template <class C, class R, class... A>
FFunctionInfo MakeFunction(std::string name, R (C::*fn)(A...),
                           std::vector<std::string> param_names = {},
                           uint32_t flags = FunctionFlag::None) {
  return internal::MemberFunctionInfo<C, R, A...>(std::move(name), fn, std::move(param_names),
                                                  flags);
}

template <class C, class R, class... A>
FFunctionInfo MakeFunction(std::string name, R (C::*fn)(A...) const,
                           std::vector<std::string> param_names = {},
                           uint32_t flags = FunctionFlag::None) {
  return internal::MemberFunctionInfo<C, R, A...>(std::move(name), fn, std::move(param_names),
                                                  flags);
}

// Binds a static function (flagged Static) for call-by-name on any object of the class.
template <class R, class... A>
FFunctionInfo MakeStaticFunction(std::string name, R (*fn)(A...),
                                 std::vector<std::string> param_names = {},
                                 uint32_t flags = FunctionFlag::None) {
  FFunctionInfo info = internal::FunctionInfo<A...>(
      std::move(name), internal::TypeOf<R>(), std::move(param_names), flags | FunctionFlag::Static);
  info.invoke = [fn](UObject&, const std::vector<FValue>& args) {
    return internal::InvokeStatic(fn, args, std::index_sequence_for<A...>{});
  };
  return info;
}

// Binds a data member for property-by-name. `Ref`, when given, is the class the member's object
// references (or its array's elements) are reflected as, where the member keeps them under a
// base or a derived class.
template <class Ref = void, class C, class T>
FPropertyInfo MakeProperty(std::string name, T C::*member,
                           EPropertyAccess access = EPropertyAccess::Public,
                           uint32_t specifiers = PropertySpecifier::EditAnywhere |
                                                 PropertySpecifier::BlueprintReadWrite) {
  FPropertyInfo info;
  info.name = std::move(name);
  info.type = internal::TypeOf<T>();
  if constexpr (!std::is_void_v<Ref>) {
    info.type.object_class = &Ref::StaticClass;
  }
  info.access = access;
  info.specifiers = specifiers;
  info.get = [member](const UObject& self) {
    return internal::ToValue(dynamic_cast<const C&>(self).*member);
  };
  info.set = [member](UObject& self, const FValue& v) {
    dynamic_cast<C&>(self).*member = internal::FromValue<T>(v);
  };
  return info;
}

// Declares a delegate property of the signature's reflected name ("LevelLoaded"). Handlers are
// bound natively; reflection names the delegate and its signature, and gives it no value.
template <class C, class Delegate>
FPropertyInfo MakeDelegateProperty(std::string name, std::string signature, Delegate C::*,
                                   EPropertyAccess access, uint32_t specifiers) {
  FPropertyInfo info;
  info.name = std::move(name);
  info.type = EValueType::Delegate;
  info.type.type_name = std::move(signature);
  info.access = access;
  info.specifiers = specifiers;
  return info;
}

}  // namespace engine
