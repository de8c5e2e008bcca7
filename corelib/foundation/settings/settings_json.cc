/*
 * Holds a JSON document and gives typed access to it. The getters share one lookup, find, which
 * answers null for a missing key or a document that is not an object; the getter then returns the
 * caller's default, and otherwise converts the value or lets the JSON library throw. Children are
 * handed out as copies, so a change to a child does not reach its parent. Loading resets path and
 * success flag first, so a failed parse leaves the flag false.
 */
#include "corelib/foundation/settings/settings_json.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>

namespace qalt {
namespace {

// One lock shared by all documents, so two saves in this process cannot interleave their output.
// The local static is built on first use, which C++ makes thread-safe.
std::mutex& saveMutex() {
  static std::mutex mutex;
  return mutex;
}

// Copying a child value recurses once per nesting level, so a deeply nested document would
// overflow the stack when a reader copies it out; real settings are a few levels deep.
constexpr int kMaxNestingDepth = 256;

std::invalid_argument outOfIntRange(const std::string& name, const std::string& value) {
  return std::invalid_argument("Setting \"" + name + "\" holds " + value +
                               ", which is outside the 32-bit integer range");
}

}  // namespace

SettingsJson& SettingsJson::loadJsonString(const std::string& text) {
  // Both are reset before parsing because the parser may throw. In that case, and for an empty
  // text, the previous document stays as it was and isLoadSuccess is what tells the caller.
  file_path_.clear();
  load_success_ = false;
  if (!text.empty()) {
    // The parser itself is iterative; the callback sees the depth before each nested value.
    document_ = Json::parse(text, [](int depth, Json::parse_event_t event, Json&) {
      // Depth is 0 for the outermost value, so 256 nested levels (depths 0 to 255) pass and the
      // opening of the 257th throws.
      if ((event == Json::parse_event_t::object_start ||
           event == Json::parse_event_t::array_start) &&
          depth >= kMaxNestingDepth) {
        throw std::invalid_argument("Settings JSON is nested deeper than " +
                                    std::to_string(kMaxNestingDepth) + " levels");
      }
      return true;
    });
    load_success_ = true;
  }
  return *this;
}

void SettingsJson::saveJsonFile(const std::string& path) {
  std::lock_guard<std::mutex> lock(saveMutex());
  // Recorded before the file is opened, so filePath names the target even when the write fails.
  file_path_ = path;
  std::ofstream file(path, std::ios::out | std::ios::trunc);
  if (!file) {
    throw std::runtime_error("Cannot write settings file " + path + ": " + std::strerror(errno));
  }
  file << document_.dump(2) << '\n';
  // Closing flushes the buffer, so a full disk may show up only now; the stream has to be tested
  // again after it.
  file.close();
  if (!file) {
    throw std::runtime_error("Cannot write settings file " + path + ": " + std::strerror(errno));
  }
}

// The pointer leads into document_ and holds good only until the document is changed. A key that
// holds JSON null counts as present, so a getter raises a type error for it instead of giving the
// default.
const SettingsJson::Json* SettingsJson::find(const std::string& name) const {
  if (!document_.is_object()) {
    return nullptr;
  }
  auto it = document_.find(name);
  return it == document_.end() ? nullptr : &*it;
}

bool SettingsJson::hasKey(const std::string& name) const {
  return find(name) != nullptr;
}

std::string SettingsJson::getString(const std::string& name,
                                    const std::string& default_value) const {
  const Json* value = find(name);
  return value == nullptr ? default_value : value->get<std::string>();
}

float SettingsJson::getFloat(const std::string& name, float default_value) const {
  const Json* value = find(name);
  return value == nullptr ? default_value : value->get<float>();
}

double SettingsJson::getDouble(const std::string& name, double default_value) const {
  const Json* value = find(name);
  return value == nullptr ? default_value : value->get<double>();
}

int SettingsJson::getInt(const std::string& name, int default_value) const {
  const Json* value = find(name);
  if (value == nullptr) {
    return default_value;
  }
  constexpr int64_t kMin = std::numeric_limits<int32_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  if (value->is_number_float()) {
    // Truncation toward zero; a value beyond the range would be undefined behaviour.
    double number = value->get<double>();
    // Truncating first lets 2147483647.9 through as 2147483647 while 2147483648.0 is refused. The
    // negated test also refuses NaN, for which both comparisons are false.
    if (!(std::trunc(number) >= static_cast<double>(kMin) &&
          std::trunc(number) <= static_cast<double>(kMax))) {
      throw outOfIntRange(name, value->dump());
    }
    return static_cast<int>(number);
  }
  // Must come before the signed branch, because the library's is_number_integer is also true for
  // unsigned values. Without the check, 4294967297 would wrap to 1.
  if (value->is_number_unsigned()) {
    if (value->get<uint64_t>() > static_cast<uint64_t>(kMax)) {
      throw outOfIntRange(name, value->dump());
    }
  } else if (value->is_number_integer()) {
    int64_t number = value->get<int64_t>();
    if (number < kMin || number > kMax) {
      throw outOfIntRange(name, value->dump());
    }
  }
  // Booleans and in-range integers; any other type raises the library's type error.
  return value->get<int>();
}

bool SettingsJson::getBool(const std::string& name, bool default_value) const {
  const Json* value = find(name);
  return value == nullptr ? default_value : value->get<bool>();
}

bool SettingsJson::getChild(const std::string& name, SettingsJson& child) const {
  const Json* value = find(name);
  if (value == nullptr || !(value->is_object() || value->is_array())) {
    return false;
  }
  // Just the document is replaced; the child's path and success flag keep their values.
  child.document_ = *value;
  return true;
}

bool SettingsJson::setString(const std::string& name, const std::string& value) {
  const Json* existing = find(name);
  if (existing != nullptr && existing->is_string() && existing->get<std::string>() == value) {
    return false;
  }
  // Subscripting a null document turns it into an object, so keys can be set on a fresh instance.
  document_[name] = value;
  return true;
}

bool SettingsJson::setDouble(const std::string& name, double value) {
  const Json* existing = find(name);
  // An integer does not count as equal: a stored 1 is replaced when 1.0 is set, which makes the
  // value floating in the saved file.
  if (existing != nullptr && existing->is_number_float() && existing->get<double>() == value) {
    return false;
  }
  document_[name] = value;
  return true;
}

void SettingsJson::getChildNames(std::vector<std::string>& names) const {
  for (auto it = document_.begin(); it != document_.end(); ++it) {
    names.push_back(it.key());
  }
}

bool SettingsJson::getElement(size_t index, SettingsJson& child) const {
  // The index must be below elementCount(), because the library's const subscript does no range
  // check.
  const Json& element = document_[index];
  if (!(element.is_object() || element.is_array())) {
    return false;
  }
  child.document_ = element;
  return true;
}

SettingsJson& getSettingsJson() {
  static SettingsJson instance;
  return instance;
}

}  // namespace qalt
