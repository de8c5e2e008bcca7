#pragma once

#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/object/value.h"

namespace engine {

// A function reachable by name (blueprint-callable functions, events, console-style calls).
struct FFunctionInfo {
  std::string name;
  std::vector<EValueType> params;
  EValueType result = EValueType::None;
  // Arguments arrive already converted to the parameter types; missing ones are default values.
  std::function<FValue(UObject&, const std::vector<FValue>&)> invoke;
};

// A property reachable by name (blueprint defaults, asset defaults, tests).
struct FPropertyInfo {
  std::string name;
  EValueType type = EValueType::None;
  std::function<FValue(const UObject&)> get;
  std::function<void(UObject&, const FValue&)> set;
};

namespace internal {

template <class T>
FValue DefaultValue() {
  return ToValue(Bare<T>{});
}

template <class C, class R, class... A, size_t... I>
FValue InvokeMember(R (C::*fn)(A...), UObject& self, const std::vector<FValue>& args,
                    std::index_sequence<I...>) {
  C& target = dynamic_cast<C&>(self);
  auto arg = [&args](size_t i, auto tag) {
    using T = typename decltype(tag)::type;
    return i < args.size() ? FromValue<T>(args[i]) : FromValue<T>(DefaultValue<T>());
  };
  if constexpr (std::is_void_v<R>) {
    (target.*fn)(arg(I, std::common_type<A>{})...);
    return {};
  } else {
    return ToValue((target.*fn)(arg(I, std::common_type<A>{})...));
  }
}

}  // namespace internal

// Binds a member function for call-by-name. Parameters and result must be bool, a number, an
// enumeration, std::string or a pointer to an object.
template <class C, class R, class... A>
FFunctionInfo MakeFunction(std::string name, R (C::*fn)(A...)) {
  FFunctionInfo info;
  info.name = std::move(name);
  info.params = {internal::ValueTypeOf<A>()...};
  info.result = internal::ValueTypeOf<R>();
  info.invoke = [fn](UObject& self, const std::vector<FValue>& args) {
    return internal::InvokeMember(fn, self, args, std::index_sequence_for<A...>{});
  };
  return info;
}

// Binds a data member for property-by-name.
template <class C, class T>
FPropertyInfo MakeProperty(std::string name, T C::*member) {
  FPropertyInfo info;
  info.name = std::move(name);
  info.type = internal::ValueTypeOf<T>();
  info.get = [member](const UObject& self) {
    return internal::ToValue(dynamic_cast<const C&>(self).*member);
  };
  info.set = [member](UObject& self, const FValue& v) {
    dynamic_cast<C&>(self).*member = internal::FromValue<T>(v);
  };
  return info;
}

}  // namespace engine
