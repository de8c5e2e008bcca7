/*
 * Keeps one process-wide table of reflected structures behind a mutex: registering adds or
 * replaces the entry under its name, lookup returns the latest one, and both hand out raw pointers
 * to objects the table owns.
 */
#include "engine/object/struct_registry.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

namespace engine {
namespace {

struct StructTable {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<const UScriptStruct>> by_name;
  std::vector<std::shared_ptr<const UScriptStruct>> all;
};

StructTable& Table() {
  // Allocated on first use and never deleted, so pointers handed out stay valid even while static
  // objects are destroyed at exit.
  static StructTable* table = new StructTable();
  return *table;
}

}  // namespace

UScriptStruct::UScriptStruct(std::string name, std::vector<std::string> fields)
    : name_(std::move(name)), fields_(std::move(fields)) {}

bool UScriptStruct::HasField(const std::string& field) const {
  return std::find(fields_.begin(), fields_.end(), field) != fields_.end();
}

const UScriptStruct* RegisterStruct(std::string name, std::vector<std::string> fields) {
  // The name is copied here, not moved, because it is still needed as the map key below.
  auto s = std::make_shared<const UScriptStruct>(name, std::move(fields));
  StructTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  table.by_name[name] = s;
  table.all.push_back(s);  // Keeps replaced entries alive for holders of the old pointer.
  return s.get();
}

const UScriptStruct* FindStruct(const std::string& name) {
  StructTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto it = table.by_name.find(name);
  return it == table.by_name.end() ? nullptr : it->second.get();
}

}  // namespace engine
