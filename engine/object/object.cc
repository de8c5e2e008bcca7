/*
 * Gives objects their identity and their access by name. The constructor enters the address and
 * serial number in a mutex-guarded table and the destructor takes them out, which is how weak
 * references learn whether an object still exists. Calls and property access by name go through
 * GetClass(), so an object made from a run-time class also reaches what that class adds.
 */
#include "engine/object/object.h"

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <unordered_map>
#include <utility>

namespace engine {
namespace {

// Every existing object by address, with its serial number, for weak references.
struct LiveObjects {
  std::mutex mutex;
  std::unordered_map<const UObject*, uint64_t> serials;
};

LiveObjects& liveObjects() {
  // Not destroyed at exit, so objects that die during static destruction can still remove
  // themselves.
  static LiveObjects* live = new LiveObjects();
  return *live;
}

}  // namespace

UObject::UObject() {
  LiveObjects& live = liveObjects();
  std::lock_guard<std::mutex> lock(live.mutex);
  live.serials[this] = serial_number_;
}

// The base destructor runs last, so the object still counts as live while the destructors of
// derived classes run.
UObject::~UObject() {
  LiveObjects& live = liveObjects();
  std::lock_guard<std::mutex> lock(live.mutex);
  live.serials.erase(this);
}

bool IsLiveObject(const UObject* object, uint64_t serial_number) {
  LiveObjects& live = liveObjects();
  std::lock_guard<std::mutex> lock(live.mutex);
  // The address serves only as a key and is not dereferenced, so a freed pointer may be passed. If
  // object 7 is freed and object 8 takes its address, a reference holding 7 finds 8 and fails.
  auto it = live.serials.find(object);
  return it != live.serials.end() && it->second == serial_number;
}

uint64_t UObject::NextSerialNumber() {
  // Objects are made on the game thread and, for assets, on loading threads.
  static std::atomic<uint64_t> next{1};
  // Relaxed order is enough because only uniqueness matters. Counting from 1 leaves 0 to empty
  // weak references.
  return next.fetch_add(1, std::memory_order_relaxed);
}

UClass* UObject::StaticClass() {
  static UClass* cls = new UClass("Object", "/Script/CoreUObject.Object", nullptr, [] {
    return std::unique_ptr<UObject>(new UObject());
  });
  return cls;
}

std::string UObject::GetPathName() const {
  if (outer_ == nullptr)
    return name_;
  return outer_->GetPathName() + "." + name_;
}

std::string UObject::GetFullName() const {
  return GetClass()->GetName() + " " + GetPathName();
}

UWorld* UObject::GetWorld() const {
  // Climbs the outers until an override answers; a chain without one ends in nullptr.
  return outer_ != nullptr ? outer_->GetWorld() : nullptr;
}

void UObject::SetNameAndOuter(std::string name, UObject* outer) {
  name_ = std::move(name);
  outer_ = outer;
}

std::optional<FValue> UObject::CallFunction(const std::string& name,
                                            const std::vector<FValue>& args) {
  const FFunctionInfo* function = GetClass()->FindFunction(name);
  if (function == nullptr)
    return std::nullopt;
  return function->invoke(*this, args);
}

namespace {

std::vector<std::string> SplitCommand(const std::string& command) {
  std::vector<std::string> tokens;
  std::string current;
  // `any` marks a token as begun even when it has no characters, so a quoted empty argument is
  // kept: Say "a b" "" gives three tokens. A quote left open runs to the end of the command.
  bool quoted = false, any = false;
  for (char c : command) {
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (any)
        tokens.push_back(current);
      current.clear();
      any = false;
    } else {
      current += c;
      any = true;
    }
  }
  if (any)
    tokens.push_back(current);
  return tokens;
}

std::invalid_argument NoValue(const UObject& object, const FPropertyInfo& property) {
  return std::invalid_argument("property " + property.name + " of class " +
                               object.GetClass()->GetName() + " is a " + property.type.ToString() +
                               ", which has no value");
}

}  // namespace

bool UObject::CallFunctionByNameWithArguments(const std::string& command,
                                              bool /*force_call_with_non_exec*/) {
  const std::vector<std::string> tokens = SplitCommand(command);
  if (tokens.empty())
    return false;
  const FFunctionInfo* function = GetClass()->FindFunction(tokens[0]);
  if (function == nullptr)
    return false;
  std::vector<FValue> args;
  // Stops at the shorter list: surplus tokens are ignored, and missing ones leave `args` shorter
  // than the parameters.
  for (size_t i = 0; i < function->params.size() && i + 1 < tokens.size(); ++i) {
    try {
      args.push_back(ParseValue(tokens[i + 1], function->params[i].kind));
    } catch (const std::invalid_argument&) {
      // Every argument is parsed before the call, so a bad one means the function does not run.
      // Exceptions from the function itself are outside this try and pass through.
      return false;
    }
  }
  function->invoke(*this, args);
  return true;
}

std::optional<FValue> UObject::GetPropertyValue(const std::string& name) const {
  const FPropertyInfo* property = GetClass()->FindProperty(name);
  if (property == nullptr)
    return std::nullopt;
  // An empty getter marks a property that exists but has no value, which is kept apart from an
  // unknown name.
  if (!property->get)
    throw NoValue(*this, *property);
  return property->get(*this);
}

bool UObject::SetPropertyValue(const std::string& name, const FValue& value) {
  const FPropertyInfo* property = GetClass()->FindProperty(name);
  if (property == nullptr)
    return false;
  if (!property->set)
    throw NoValue(*this, *property);
  property->set(*this, value);
  return true;
}

}  // namespace engine
