#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/core/strings.h"

namespace engine {

class UWorld;

// A console variable: kept as text, read as a number or text. Safe from any thread.
class IConsoleVariable {
 public:
  IConsoleVariable(std::string name, std::string value, std::string help);
  const std::string& GetName() const { return name_; }
  const std::string& GetHelp() const { return help_; }
  std::string GetString() const;
  int32_t GetInt() const;
  float GetFloat() const;
  bool GetBool() const { return GetInt() != 0; }
  void Set(const std::string& value);
  void Set(int32_t value) { Set(std::to_string(value)); }
  void Set(float value);

 private:
  std::string name_;
  std::string help_;
  mutable std::mutex mutex_;
  std::string value_;
};

// The console registry: variables and commands by name (names compare without regard to
// case). Executing "name value" sets a variable, "name" alone prints it, any other first word
// runs the command of that name. Safe from any thread; commands run on the caller's thread.
class IConsoleManager {
 public:
  using Command = std::function<std::string(const std::vector<std::string>& args, UWorld* world)>;

  static IConsoleManager& Get();

  // Returns the existing variable when the name is taken (keeping its value).
  IConsoleVariable* RegisterConsoleVariable(const std::string& name, const std::string& value,
                                            const std::string& help);
  IConsoleVariable* FindConsoleVariable(const std::string& name) const;
  // Replaces a command of the same name.
  void RegisterConsoleCommand(const std::string& name, const std::string& help, Command command);
  bool UnregisterConsoleCommand(const std::string& name);
  // False when the first word names no variable or command; `output` receives the text.
  bool Exec(const std::string& command_line, UWorld* world, std::string& output);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::unique_ptr<IConsoleVariable>, CaseInsensitiveLess> variables_;
  std::map<std::string, Command, CaseInsensitiveLess> commands_;
};

}  // namespace engine
