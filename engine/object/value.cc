#include "engine/object/value.h"

#include <cstdlib>

#include "engine/core/strings.h"

namespace engine {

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
  }
  return "unknown";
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
      if (text.empty() || EqualsIgnoreCase(text, "none"))
        return static_cast<UObject*>(nullptr);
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

void ThrowValueMismatch(const FValue& v, EValueType expected) {
  static const EValueType kByIndex[] = {EValueType::None,  EValueType::Bool,   EValueType::Int,
                                        EValueType::Float, EValueType::String, EValueType::Object};
  throw std::invalid_argument(std::string("reflected value of type ") +
                              ValueTypeName(kByIndex[v.index()]) + " where " +
                              ValueTypeName(expected) + " was expected");
}

}  // namespace internal
}  // namespace engine
