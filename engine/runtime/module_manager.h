#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace engine {

// A module of the program: started once when first loaded, never unloaded before the process
// ends.
class IModuleInterface {
 public:
  virtual ~IModuleInterface() = default;
  virtual void StartupModule() {}
  virtual void ShutdownModule() {}
};

// Modules by name: the engine's own ("ImageWrapper", "AssetRegistry") and the statically linked
// ones their registrants add before main. Safe from any thread.
class FModuleManager {
 public:
  using Factory = std::function<std::unique_ptr<IModuleInterface>()>;

  static FModuleManager& Get();

  // A later registration under the same name replaces a module not yet loaded.
  void RegisterModule(const std::string& name, Factory factory);
  // Makes and starts the module on its first load; nullptr for an unknown name.
  IModuleInterface* LoadModule(const std::string& name);
  bool IsModuleLoaded(const std::string& name) const;
  // Loads every registered module not loaded yet, in name order (the engine does this at start).
  void LoadAllModules();
  std::vector<std::string> GetModuleNames() const;

 private:
  FModuleManager();

  struct Entry {
    Factory factory;
    std::unique_ptr<IModuleInterface> module;
  };
  mutable std::recursive_mutex mutex_;
  std::map<std::string, Entry> modules_;
};

// Registers a statically linked module under its name when the program starts.
template <class T>
class FStaticallyLinkedModuleRegistrant {
 public:
  explicit FStaticallyLinkedModuleRegistrant(const char* name) {
    FModuleManager::Get().RegisterModule(name, [] {
      return std::make_unique<T>();
    });
  }
};

}  // namespace engine
