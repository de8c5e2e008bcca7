/*
 * Owns objects in lists keyed by the address of their outer, with one mutex guarding the whole
 * map. Adopt adds to a list and ReleaseOwnedBy empties it, walking down through the objects that
 * the released ones own. Raw pointers handed out stay valid until that release.
 */
#include "engine/assets/object_store.h"

#include <set>

#include "engine/object/object.h"

namespace engine {

ObjectStore& ObjectStore::Get() {
  // Allocated once and not deleted, so the store is still there while other statics are destroyed
  // at exit.
  static ObjectStore* store = new ObjectStore();
  return *store;
}

UObject* ObjectStore::Adopt(std::unique_ptr<UObject> object, UObject* outer,
                            const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto& list = by_outer_[outer];
  std::set<std::string> taken;
  for (const auto& o : list) taken.insert(o->GetName());
  std::string unique = name;
  // With "Rock" and "Rock_1" taken, the loop stops at "Rock_2".
  for (int n = 1; taken.count(unique) != 0; ++n) unique = name + "_" + std::to_string(n);
  object->SetNameAndOuter(unique, outer);
  UObject* raw = object.get();
  list.push_back(std::move(object));
  return raw;
}

void ObjectStore::ReleaseOwnedBy(const UObject* outer) {
  // Declared outside the locked block so that these objects are destroyed at return, after the
  // recursion has released their inner objects and with the mutex free.
  std::vector<std::unique_ptr<UObject>> doomed;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = by_outer_.find(outer);
    if (it == by_outer_.end())
      return;
    doomed = std::move(it->second);
    by_outer_.erase(it);
  }
  // Outside the lock: the objects' own inner objects go the same way.
  for (const auto& o : doomed) ReleaseOwnedBy(o.get());
}

size_t ObjectStore::NumOwnedBy(const UObject* outer) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = by_outer_.find(outer);
  return it == by_outer_.end() ? 0 : it->second.size();
}

std::vector<UObject*> ObjectStore::OwnedBy(const UObject* outer) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<UObject*> out;
  auto it = by_outer_.find(outer);
  if (it != by_outer_.end()) {
    for (const auto& object : it->second) out.push_back(object.get());
  }
  return out;
}

}  // namespace engine
