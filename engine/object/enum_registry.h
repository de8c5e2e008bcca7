#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace engine {

// A reflected enumeration: its name and its enumerators in declaration order.
class UEnum {
 public:
  UEnum(std::string name, std::vector<std::pair<std::string, int64_t>> entries);
  const std::string& GetName() const { return name_; }
  size_t NumEnums() const { return entries_.size(); }
  // The enumerator's name ("Informational"), empty for a value not declared.
  std::string GetNameStringByValue(int64_t value) const;
  // Exact, case-sensitive match of the enumerator name.
  std::optional<int64_t> GetValueByNameString(const std::string& name) const;
  const std::vector<std::pair<std::string, int64_t>>& Entries() const { return entries_; }

 private:
  std::string name_;
  std::vector<std::pair<std::string, int64_t>> entries_;
};

// Registers an enumeration (replacing one of the same name) and returns it; safe from any
// thread. The returned object lives for the process.
const UEnum* RegisterEnum(std::string name, std::vector<std::pair<std::string, int64_t>> entries);
// nullptr when no enumeration has that name.
const UEnum* FindEnum(const std::string& name);

}  // namespace engine
