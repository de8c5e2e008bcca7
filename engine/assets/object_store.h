#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace engine {

class UObject;

// Keeps objects made at run time (material instances, imported textures, widgets) alive until
// their outer goes away, or for the process when they have none. Safe from any thread.
class ObjectStore {
 public:
  static ObjectStore& Get();
  // Names the object (unique among the outer's stored objects: "Name", "Name_1", …), sets its
  // outer and keeps it.
  UObject* Adopt(std::unique_ptr<UObject> object, UObject* outer, const std::string& name);
  // Frees every object whose outer is `outer`, and the objects those own in turn.
  void ReleaseOwnedBy(const UObject* outer);
  size_t NumOwnedBy(const UObject* outer) const;
  // The objects kept for the outer, in the order they were adopted.
  std::vector<UObject*> OwnedBy(const UObject* outer) const;

 private:
  mutable std::mutex mutex_;
  std::map<const UObject*, std::vector<std::unique_ptr<UObject>>> by_outer_;
};

}  // namespace engine
