/*
 * Keeps enumerations in one process-wide table, looked up by name under a mutex. Registering a
 * name again sends later lookups to the new object, while pointers handed out earlier stay good.
 * The objects are const once registered, so reading one needs no lock.
 */
#include "engine/object/enum_registry.h"

#include <map>
#include <memory>
#include <mutex>

namespace engine {
namespace {

struct EnumTable {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<const UEnum>> by_name;
  std::vector<std::shared_ptr<const UEnum>> all;
};

EnumTable& Table() {
  // Made on first use, so static initialisers in any unit can register, and not destroyed at exit.
  static EnumTable* table = new EnumTable();
  return *table;
}

}  // namespace

UEnum::UEnum(std::string name, std::vector<std::pair<std::string, int64_t>> entries)
    : name_(std::move(name)), entries_(std::move(entries)) {}

std::string UEnum::GetNameStringByValue(int64_t value) const {
  // The first declared match wins: with entries A = 0 and B = 0, the value 0 gives "A".
  for (const auto& [name, v] : entries_) {
    if (v == value)
      return name;
  }
  return {};
}

std::optional<int64_t> UEnum::GetValueByNameString(const std::string& name) const {
  for (const auto& [n, v] : entries_) {
    if (n == name)
      return v;
  }
  return std::nullopt;
}

const UEnum* RegisterEnum(std::string name, std::vector<std::pair<std::string, int64_t>> entries) {
  auto e = std::make_shared<const UEnum>(name, std::move(entries));
  EnumTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  table.by_name[name] = e;
  table.all.push_back(e);  // Keeps replaced tables alive for holders of the old pointer.
  return e.get();
}

const UEnum* FindEnum(const std::string& name) {
  EnumTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto it = table.by_name.find(name);
  return it == table.by_name.end() ? nullptr : it->second.get();
}

}  // namespace engine
