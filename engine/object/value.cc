/*
 * Implements the non-template half of reflected values: comparing structures, naming types,
 * reading text into values and unpacking values for the FromValue templates. The unpacking
 * functions check which alternative the variant holds and hand back its content. An empty value
 * passes as a null object, a null class or an empty array, but not as a structure. Other
 * mismatches throw std::invalid_argument, as does text that does not parse.
 */
#include "engine/object/value.h"

#include <cstdlib>
#include <iterator>

#include "engine/core/strings.h"
#include "engine/object/class.h"

namespace engine {

// Scans in order, so the first of two fields with the same name wins. The pointer leads into this
// value's own vector and lasts only until the fields change or the value is destroyed.
const FValue* FStructValue::Find(const std::string& field) const {
  for (const auto& [name, value] : fields) {
    if (name == field)
      return &value;
  }
  return nullptr;
}

// Field order counts: X then Y differs from Y then X with the same values. The held kind counts
// too, so integer 1 differs from float 1.0.
bool operator==(const FStructValue& a, const FStructValue& b) {
  return a.type == b.type && a.fields == b.fields;
}

bool operator!=(const FStructValue& a, const FStructValue& b) {
  return !(a == b);
}

const char* ValueTypeName(EValueType type) {
  switch (type) {
    case EValueType::None:
      return "none";
    case EValueType::Bool:
      return "bool";
    case EValueType::Int:
      return "int";
    case EValueType::Float:
      return "float";
    case EValueType::String:
      return "string";
    case EValueType::Object:
      return "object";
    case EValueType::Class:
      return "class";
    case EValueType::Array:
      return "array";
    case EValueType::Struct:
      return "structure";
    case EValueType::Delegate:
      return "delegate";
  }
  return "unknown";
}

// Moves the element kind into the kind and carries over the class and name, which already describe
// the elements. For an array of Texture2D references (kind Array, element Object) the result has
// kind Object and the same class, which ToString prints as "Texture2D*" inside the array's
// brackets.
FValueType FValueType::Element() const {
  FValueType type(element);
  type.object_class = object_class;
  type.type_name = type_name;
  return type;
}

std::string FValueType::ToString() const {
  const auto class_name = [this]() -> std::string {
    return object_class != nullptr ? object_class()->GetName() : "Object";
  };
  switch (kind) {
    case EValueType::Int:
      return type_name.empty() ? "int" : type_name;
    case EValueType::Object:
      return class_name() + "*";
    case EValueType::Class:
      return "class<" + class_name() + ">";
    case EValueType::Array:
      return "array<" + Element().ToString() + ">";
    case EValueType::Struct:
      return type_name;
    case EValueType::Delegate:
      return "delegate " + type_name;
    case EValueType::None:
    case EValueType::Bool:
    case EValueType::Float:
    case EValueType::String:
      break;
  }
  return ValueTypeName(kind);
}

FValue ParseValue(const std::string& text, EValueType type) {
  auto bad = [&]() {
    return std::invalid_argument("cannot read '" + text + "' as " + ValueTypeName(type));
  };
  switch (type) {
    case EValueType::None:
      return {};
    case EValueType::Bool:
      if (EqualsIgnoreCase(text, "true") || text == "1")
        return true;
      if (EqualsIgnoreCase(text, "false") || text == "0")
        return false;
      throw bad();
    case EValueType::Int: {
      char* end = nullptr;
      const long long v = std::strtoll(text.c_str(), &end, 10);
      // strtoll stops at the first character it cannot use, so "12x" leaves end on the x and is
      // refused. Empty text needs its own test: end would already point at the terminator and look
      // like a complete parse.
      if (text.empty() || *end != '\0')
        throw bad();
      return static_cast<int64_t>(v);
    }
    case EValueType::Float: {
      char* end = nullptr;
      const double v = std::strtod(text.c_str(), &end);
      if (text.empty() || *end != '\0')
        throw bad();
      return v;
    }
    case EValueType::String:
      return text;
    case EValueType::Object:
      // Text can only stand for no object; the name of an actual object is refused.
      if (text.empty() || EqualsIgnoreCase(text, "none"))
        return static_cast<UObject*>(nullptr);
      throw bad();
    case EValueType::Class:
    case EValueType::Array:
    case EValueType::Struct:
    case EValueType::Delegate:
      throw bad();
  }
  throw bad();
}

namespace internal {

UObject* ObjectFromValue(const FValue& v) {
  if (auto* o = std::get_if<UObject*>(&v))
    return *o;
  if (std::holds_alternative<std::monostate>(v))
    return nullptr;
  ThrowValueMismatch(v, EValueType::Object);
}

const UClass* ClassFromValue(const FValue& v) {
  if (auto* c = std::get_if<const UClass*>(&v))
    return *c;
  if (std::holds_alternative<std::monostate>(v))
    return nullptr;
  ThrowValueMismatch(v, EValueType::Class);
}

const FValueArray& ArrayFromValue(const FValue& v) {
  // Static because the function returns a reference, which must outlive the call when the value is
  // empty.
  static const FValueArray kEmpty;
  if (auto* a = std::get_if<FValueArray>(&v))
    return *a;
  if (std::holds_alternative<std::monostate>(v))
    return kEmpty;
  ThrowValueMismatch(v, EValueType::Array);
}

const FStructValue& StructFromValue(const FValue& v, const char* type) {
  auto* s = std::get_if<FStructValue>(&v);
  if (s == nullptr)
    ThrowValueMismatch(v, EValueType::Struct);
  if (s->type != type) {
    throw std::invalid_argument("reflected structure " + s->type + " where " + type +
                                " was expected");
  }
  return *s;
}

void ThrowValueMismatch(const FValue& v, EValueType expected) {
  // Indexed by the variant's position, so the order must follow FValue's alternatives; the
  // assertion below checks only the count. Delegate is left out because no alternative holds one.
  static const EValueType kByIndex[] = {EValueType::None,  EValueType::Bool,   EValueType::Int,
                                        EValueType::Float, EValueType::String, EValueType::Object,
                                        EValueType::Class, EValueType::Array,  EValueType::Struct};
  static_assert(std::size(kByIndex) == std::variant_size_v<FValue::variant>);
  throw std::invalid_argument(std::string("reflected value of type ") +
                              ValueTypeName(kByIndex[v.index()]) + " where " +
                              ValueTypeName(expected) + " was expected");
}

void ThrowUnknownField(const FStructValue& v, const std::string& field) {
  throw std::invalid_argument("structure " + v.type + " has no field \"" + field + "\"");
}

}  // namespace internal
}  // namespace engine
