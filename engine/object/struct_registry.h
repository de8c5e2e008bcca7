#pragma once

#include <string>
#include <tuple>
#include <vector>

#include "engine/object/value.h"

namespace engine {

// A reflected structure: its name (without the F prefix) and its field names in declaration
// order, as assets and blueprints refer to them.
class UScriptStruct {
 public:
  UScriptStruct(std::string name, std::vector<std::string> fields);
  const std::string& GetName() const { return name_; }
  const std::vector<std::string>& GetFieldNames() const { return fields_; }
  // Exact, case-sensitive field name.
  bool HasField(const std::string& field) const;

 private:
  std::string name_;
  std::vector<std::string> fields_;
};

// Registers a structure (replacing one of the same name) and returns it; safe from any thread.
// The returned object lives for the process.
const UScriptStruct* RegisterStruct(std::string name, std::vector<std::string> fields);
// nullptr when no structure has that name.
const UScriptStruct* FindStruct(const std::string& name);

// Registers a native structure under its TStructTraits name and fields.
template <class S>
const UScriptStruct* RegisterStruct() {
  std::vector<std::string> fields;
  std::apply(
      [&fields](const auto&... field) {
        (fields.emplace_back(field.name), ...);
      },
      TStructTraits<S>::Fields());
  return RegisterStruct(TStructTraits<S>::kName, std::move(fields));
}

}  // namespace engine
