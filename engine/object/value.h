#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace engine {

class UObject;
class UClass;
class FValue;

// An array value: its elements in order.
using FValueArray = std::vector<FValue>;

// A structure value: the structure's reflected name ("Vector") and its fields by name.
struct FStructValue {
  std::string type;
  std::vector<std::pair<std::string, FValue>> fields;

  // nullptr when the value has no field of that name.
  const FValue* Find(const std::string& field) const;
};
bool operator==(const FStructValue& a, const FStructValue& b);
bool operator!=(const FStructValue& a, const FStructValue& b);

// A reflected value: what call-by-name and property-by-name pass around. A class reference holds
// the class itself, since classes are not objects here.
class FValue : public std::variant<std::monostate, bool, int64_t, double, std::string, UObject*,
                                   const UClass*, FValueArray, FStructValue> {
 public:
  using variant::variant;
  using variant::operator=;
};

enum class EValueType { None, Bool, Int, Float, String, Object, Class, Array, Struct, Delegate };

const char* ValueTypeName(EValueType type);

// The reflected type of a property, a parameter or a result: its kind and what it refers to.
struct FValueType {
  FValueType(EValueType kind_in = EValueType::None)  // NOLINT: a bare kind is a type
      : kind(kind_in) {}

  EValueType kind;
  // For an array, the kind of its elements; the fields below then describe the elements.
  EValueType element = EValueType::None;
  // Object references: the class of the object; class references: the class they are limited
  // to. nullptr stands for any object or any class.
  UClass* (*object_class)() = nullptr;
  // The reflected name of an enumeration (of an Int), a structure or a delegate signature.
  std::string type_name;

  // The type of an array's elements.
  FValueType Element() const;
  // "bool", "float", "Texture2D*", "class<Actor>", "ObjectFilter", "array<Texture2D*>",
  // "ECameraDirectorMode", "delegate LevelLoaded".
  std::string ToString() const;
};

// Parses the text form of an argument ("true", "12", "0.5", a word) into a value of the type;
// throws std::invalid_argument naming the text and the type when it does not parse. Arrays,
// structures and class references have no text form.
FValue ParseValue(const std::string& text, EValueType type);

// A native structure shows itself to reflection by specialising TStructTraits with its reflected
// name and its fields in declaration order:
//   template <> struct TStructTraits<FVector> {
//     static constexpr bool kIsStruct = true;
//     static constexpr const char* kName = "Vector";
//     static constexpr auto Fields() { return std::make_tuple(StructField("X", &FVector::X), …); }
//   };
// The specialisation must be seen wherever the structure is reflected.
template <class T>
struct TStructTraits {
  static constexpr bool kIsStruct = false;
};

template <class S, class M>
struct TStructField {
  const char* name;
  M S::*member;
};
template <class S, class M>
constexpr TStructField<S, M> StructField(const char* name, M S::*member) {
  return {name, member};
}

// An enumeration shows its reflected name by specialising TEnumTraits with `kName`; without one
// it reflects as a plain integer. The specialisation must be seen wherever the enum is reflected.
template <class E>
struct TEnumTraits {
  static constexpr const char* kName = nullptr;
};

namespace internal {

template <class T>
using Bare = std::remove_cv_t<std::remove_reference_t<T>>;

template <class T>
struct IsVector : std::false_type {};
template <class E, class A>
struct IsVector<std::vector<E, A>> : std::true_type {};

template <class T>
constexpr bool kIsClassPointer =
    std::conjunction_v<std::is_pointer<T>,
                       std::is_same<std::remove_cv_t<std::remove_pointer_t<T>>, UClass>>;

template <class T>
constexpr EValueType ValueKindOf() {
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
  } else if constexpr (kIsClassPointer<B>) {
    return EValueType::Class;
  } else if constexpr (std::is_pointer_v<B>) {
    return EValueType::Object;
  } else if constexpr (IsVector<B>::value) {
    return EValueType::Array;
  } else {
    static_assert(TStructTraits<B>::kIsStruct,
                  "reflected values are bool, numbers, enumerations, strings, objects, classes, "
                  "arrays or structures with TStructTraits");
    return EValueType::Struct;
  }
}

template <class T>
FValueType TypeOf() {
  using B = Bare<T>;
  constexpr EValueType kind = ValueKindOf<B>();
  if constexpr (kind == EValueType::Array) {
    using E = typename B::value_type;
    static_assert(ValueKindOf<E>() != EValueType::Array, "arrays of arrays are not reflected");
    FValueType type = TypeOf<E>();
    type.element = type.kind;
    type.kind = EValueType::Array;
    return type;
  } else {
    FValueType type(kind);
    if constexpr (kind == EValueType::Object) {
      type.object_class = &std::remove_cv_t<std::remove_pointer_t<B>>::StaticClass;
    } else if constexpr (kind == EValueType::Int && std::is_enum_v<B>) {
      if (TEnumTraits<B>::kName != nullptr)
        type.type_name = TEnumTraits<B>::kName;
    } else if constexpr (kind == EValueType::Struct) {
      type.type_name = TStructTraits<B>::kName;
    }
    return type;
  }
}

UObject* ObjectFromValue(const FValue& v);
const UClass* ClassFromValue(const FValue& v);
const FValueArray& ArrayFromValue(const FValue& v);
const FStructValue& StructFromValue(const FValue& v, const char* type);
[[noreturn]] void ThrowValueMismatch(const FValue& v, EValueType expected);
[[noreturn]] void ThrowUnknownField(const FStructValue& v, const std::string& field);

template <class T>
FValue ToValue(const T& v);
template <class T>
Bare<T> FromValue(const FValue& v);

template <class S, class Fields, size_t... I>
FStructValue StructToValue(const S& s, const Fields& fields, std::index_sequence<I...>) {
  FStructValue out;
  out.type = TStructTraits<S>::kName;
  (out.fields.emplace_back(std::get<I>(fields).name, ToValue(s.*(std::get<I>(fields).member))),
   ...);
  return out;
}

// Sets the field of `s` that `name` names; false when the structure has none.
template <class S, class Fields, size_t... I>
bool StructFieldFromValue(S& s, const Fields& fields, const std::string& name, const FValue& v,
                          std::index_sequence<I...>) {
  auto set = [&](const auto& field) {
    if (name != field.name)
      return false;
    using M = std::remove_reference_t<decltype(s.*(field.member))>;
    s.*(field.member) = FromValue<M>(v);
    return true;
  };
  return (set(std::get<I>(fields)) || ...);
}

template <class T>
FValue ToValue(const T& v) {
  using B = Bare<T>;
  constexpr EValueType kind = ValueKindOf<B>();
  if constexpr (kind == EValueType::Bool) {
    return v;
  } else if constexpr (kind == EValueType::Int) {
    return static_cast<int64_t>(v);
  } else if constexpr (kind == EValueType::Float) {
    return static_cast<double>(v);
  } else if constexpr (kind == EValueType::String) {
    return v;
  } else if constexpr (kind == EValueType::Class) {
    return static_cast<const UClass*>(v);
  } else if constexpr (kind == EValueType::Object) {
    return static_cast<UObject*>(const_cast<std::remove_const_t<std::remove_pointer_t<B>>*>(v));
  } else if constexpr (kind == EValueType::Array) {
    FValueArray out;
    out.reserve(v.size());
    for (const auto& element : v) out.push_back(ToValue<typename B::value_type>(element));
    return out;
  } else {
    constexpr auto fields = TStructTraits<B>::Fields();
    return StructToValue(v, fields,
                         std::make_index_sequence<std::tuple_size_v<decltype(fields)>>{});
  }
}

template <class T>
Bare<T> FromValue(const FValue& v) {
  using B = Bare<T>;
  constexpr EValueType kind = ValueKindOf<B>();
  if constexpr (kind == EValueType::Bool) {
    if (auto* b = std::get_if<bool>(&v))
      return *b;
    if (auto* i = std::get_if<int64_t>(&v))
      return *i != 0;
    ThrowValueMismatch(v, EValueType::Bool);
  } else if constexpr (kind == EValueType::Int) {
    if (auto* i = std::get_if<int64_t>(&v))
      return static_cast<B>(*i);
    if (auto* d = std::get_if<double>(&v))
      return static_cast<B>(static_cast<int64_t>(*d));
    if (auto* b = std::get_if<bool>(&v))
      return static_cast<B>(*b ? 1 : 0);
    ThrowValueMismatch(v, EValueType::Int);
  } else if constexpr (kind == EValueType::Float) {
    if (auto* d = std::get_if<double>(&v))
      return static_cast<B>(*d);
    if (auto* i = std::get_if<int64_t>(&v))
      return static_cast<B>(*i);
    ThrowValueMismatch(v, EValueType::Float);
  } else if constexpr (kind == EValueType::String) {
    if (auto* s = std::get_if<std::string>(&v))
      return *s;
    ThrowValueMismatch(v, EValueType::String);
  } else if constexpr (kind == EValueType::Class) {
    return const_cast<B>(ClassFromValue(v));
  } else if constexpr (kind == EValueType::Object) {
    return dynamic_cast<B>(ObjectFromValue(v));
  } else if constexpr (kind == EValueType::Array) {
    B out;
    for (const FValue& element : ArrayFromValue(v))
      out.push_back(FromValue<typename B::value_type>(element));
    return out;
  } else {
    const FStructValue& value = StructFromValue(v, TStructTraits<B>::kName);
    constexpr auto fields = TStructTraits<B>::Fields();
    constexpr size_t count = std::tuple_size_v<decltype(fields)>;
    // Fields the value leaves out keep their defaults.
    B out{};
    for (const auto& [name, field] : value.fields) {
      if (!StructFieldFromValue(out, fields, name, field, std::make_index_sequence<count>{}))
        ThrowUnknownField(value, name);
    }
    return out;
  }
}

}  // namespace internal
}  // namespace engine

#include "engine/object/core_struct_traits.h"
