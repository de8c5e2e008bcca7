/*
 * Holds named variables and commands and runs typed lines against them. A line is split at
 * whitespace; its first word is looked up among the variables and then among the commands. The
 * manager's mutex guards the two maps, while each variable guards its own value, so a variable can
 * be read or set through its pointer without the registry lock.
 */
#include "engine/ui/console.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace engine {

IConsoleVariable::IConsoleVariable(std::string name, std::string value, std::string help)
    : name_(std::move(name)), help_(std::move(help)), value_(std::move(value)) {}

std::string IConsoleVariable::GetString() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return value_;
}

int32_t IConsoleVariable::GetInt() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (EqualsIgnoreCase(value_, "true"))
    return 1;
  // Parsing stops at the first character that doesn't fit: "12abc" reads as 12, "0.5" as 0 and a
  // word such as "on" as 0. GetBool goes through here, so "true" counts as set.
  return static_cast<int32_t>(std::strtol(value_.c_str(), nullptr, 10));
}

float IConsoleVariable::GetFloat() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::strtof(value_.c_str(), nullptr);
}

void IConsoleVariable::Set(const std::string& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  value_ = value;
}

void IConsoleVariable::Set(float value) {
  char buffer[64];
  // Keeps six significant digits: 0.1 becomes "0.1", 1234567 becomes "1.23457e+06".
  std::snprintf(buffer, sizeof(buffer), "%g", value);
  Set(std::string(buffer));
}

IConsoleManager& IConsoleManager::Get() {
  // Allocated once and not deleted, so it stays usable while other static objects are destroyed at
  // exit.
  static IConsoleManager* manager = new IConsoleManager();
  return *manager;
}

IConsoleVariable* IConsoleManager::RegisterConsoleVariable(const std::string& name,
                                                           const std::string& value,
                                                           const std::string& help) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Indexing creates an empty slot for a new name. The map owns variables through pointers and
  // none is removed, so the returned address stays valid as others are registered.
  auto& slot = variables_[name];
  if (!slot)
    slot = std::make_unique<IConsoleVariable>(name, value, help);
  return slot.get();
}

IConsoleVariable* IConsoleManager::FindConsoleVariable(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = variables_.find(name);
  return it == variables_.end() ? nullptr : it->second.get();
}

void IConsoleManager::RegisterConsoleCommand(const std::string& name, const std::string& /*help*/,
                                             Command command) {
  std::lock_guard<std::mutex> lock(mutex_);
  commands_[name] = std::move(command);
}

bool IConsoleManager::UnregisterConsoleCommand(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  return commands_.erase(name) != 0;
}

bool IConsoleManager::Exec(const std::string& command_line, UWorld* world, std::string& output) {
  std::istringstream in(command_line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  output.clear();
  if (words.empty())
    return false;
  // Variables come first, so one hides a command of the same name. The lookup takes the mutex
  // itself, which must not be held here because it isn't recursive.
  if (IConsoleVariable* variable = FindConsoleVariable(words[0])) {
    if (words.size() == 1) {
      output = variable->GetName() + " = \"" + variable->GetString() + "\"";
    } else {
      // Only the second word becomes the value; further words are ignored.
      variable->Set(words[1]);
      output = variable->GetName() + " = \"" + variable->GetString() + "\"";
    }
    return true;
  }
  Command command;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = commands_.find(words[0]);
    if (it == commands_.end())
      return false;
    // Copied so that the function survives if it is replaced or unregistered while it runs.
    command = it->second;
  }
  // Run outside the lock: a command may use the console itself.
  output = command(std::vector<std::string>(words.begin() + 1, words.end()), world);
  return true;
}

}  // namespace engine
