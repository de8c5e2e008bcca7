#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <variant>

namespace engine {

class UObject;

// A reflected value: what call-by-name and property-by-name pass around.
using FValue = std::variant<std::monostate, bool, int64_t, double, std::string, UObject*>;

enum class EValueType { None, Bool, Int, Float, String, Object };

const char* ValueTypeName(EValueType type);

// Parses the text form of an argument ("true", "12", "0.5", a word) into a value of the type;
// throws std::invalid_argument naming the text and the type when it does not parse.
FValue ParseValue(const std::string& text, EValueType type);

namespace internal {

template <class T>
using Bare = std::remove_cv_t<std::remove_reference_t<T>>;

template <class T>
constexpr EValueType ValueTypeOf() {
  using B = Bare<T>;
  if constexpr (std::is_void_v<B>) {
    return EValueType::None;
  } else if constexpr (std::is_same_v<B, bool>) {
    return EValueType::Bool;
  } else if constexpr (std::is_integral_v<B> || std::is_enum_v<B>) {
    return EValueType::Int;
  } else if constexpr (std::is_floating_point_v<B>) {
    return EValueType::Float;
  } else if constexpr (std::is_same_v<B, std::string>) {
    return EValueType::String;
  } else {
    static_assert(std::is_pointer_v<B>, "reflected values are bool, numbers, strings or objects");
    return EValueType::Object;
  }
}

template <class T>
FValue ToValue(const T& v) {
  using B = Bare<T>;
  if constexpr (std::is_same_v<B, bool>) {
    return v;
  } else if constexpr (std::is_integral_v<B> || std::is_enum_v<B>) {
    return static_cast<int64_t>(v);
  } else if constexpr (std::is_floating_point_v<B>) {
    return static_cast<double>(v);
  } else if constexpr (std::is_same_v<B, std::string>) {
    return v;
  } else {
    return static_cast<UObject*>(const_cast<std::remove_const_t<std::remove_pointer_t<B>>*>(v));
  }
}

UObject* ObjectFromValue(const FValue& v);
[[noreturn]] void ThrowValueMismatch(const FValue& v, EValueType expected);

template <class T>
Bare<T> FromValue(const FValue& v) {
  using B = Bare<T>;
  if constexpr (std::is_same_v<B, bool>) {
    if (auto* b = std::get_if<bool>(&v))
      return *b;
    if (auto* i = std::get_if<int64_t>(&v))
      return *i != 0;
    ThrowValueMismatch(v, EValueType::Bool);
  } else if constexpr (std::is_integral_v<B> || std::is_enum_v<B>) {
    if (auto* i = std::get_if<int64_t>(&v))
      return static_cast<B>(*i);
    if (auto* d = std::get_if<double>(&v))
      return static_cast<B>(static_cast<int64_t>(*d));
    if (auto* b = std::get_if<bool>(&v))
      return static_cast<B>(*b ? 1 : 0);
    ThrowValueMismatch(v, EValueType::Int);
  } else if constexpr (std::is_floating_point_v<B>) {
    if (auto* d = std::get_if<double>(&v))
      return static_cast<B>(*d);
    if (auto* i = std::get_if<int64_t>(&v))
      return static_cast<B>(*i);
    ThrowValueMismatch(v, EValueType::Float);
  } else if constexpr (std::is_same_v<B, std::string>) {
    if (auto* s = std::get_if<std::string>(&v))
      return *s;
    ThrowValueMismatch(v, EValueType::String);
  } else {
    return dynamic_cast<B>(ObjectFromValue(v));
  }
}

}  // namespace internal
}  // namespace engine
