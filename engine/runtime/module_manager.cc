/*
 * Keeps a table of module factories and turns an entry into a started module on its first load.
 * Registration fills in the factory, LoadModule makes and starts the instance, and the entry then
 * owns it, so later loads return the same pointer. One recursive mutex guards the table.
 */
#include "engine/runtime/module_manager.h"

#include <utility>

#include "engine/render/image_wrapper.h"

namespace engine {

FModuleManager& FModuleManager::Get() {
  static FModuleManager* manager = new FModuleManager();
  return *manager;
}

FModuleManager::FModuleManager() {
  // The asset registry has nothing to start in the stand-in; callers only need it to load.
  modules_["AssetRegistry"].factory = [] {
    return std::make_unique<IModuleInterface>();
  };
  modules_["ImageWrapper"].factory = [] {
    return std::make_unique<IImageWrapperModule>();
  };
}

void FModuleManager::RegisterModule(const std::string& name, Factory factory) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  Entry& entry = modules_[name];
  // Once loaded, a module keeps its instance and factory, and pointers already handed out stay
  // valid.
  if (!entry.module) {
    entry.factory = std::move(factory);
  }
}

IModuleInterface* FModuleManager::LoadModule(const std::string& name) {
  // Recursive: a module's start-up may load the modules it needs.
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto it = modules_.find(name);
  if (it == modules_.end()) {
    return nullptr;
  }
  Entry& entry = it->second;
  if (!entry.module) {
    // Stored before it is started, so a start-up that leads back to this name gets this instance
    // instead of making another.
    entry.module = entry.factory();
    entry.module->StartupModule();
  }
  return entry.module.get();
}

bool FModuleManager::IsModuleLoaded(const std::string& name) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto it = modules_.find(name);
  return it != modules_.end() && it->second.module != nullptr;
}

void FModuleManager::LoadAllModules() {
  // Walks a copy of the names, so a module registered by a start-up during the loop is not loaded
  // by this pass.
  for (const std::string& name : GetModuleNames()) {
    LoadModule(name);
  }
}

std::vector<std::string> FModuleManager::GetModuleNames() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  std::vector<std::string> names;
  for (const auto& entry : modules_) {
    names.push_back(entry.first);
  }
  return names;
}

}  // namespace engine
