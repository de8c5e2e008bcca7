#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace qalt {

// A JSON settings document, or a child object copied out of one, with its origin. Every settings
// reader goes through these accessors: a missing key gives the caller's default; a value of the
// wrong JSON type raises the JSON library's type error 302 ("type must be number, but is
// string"). A document that is not a JSON object holds no key.
class SettingsJson {
 public:
  using Json = nlohmann::json;

  SettingsJson() = default;
  explicit SettingsJson(Json document) : document_(std::move(document)) {}

  // Clears the file path and the load-success flag; a non-empty text is then parsed into the
  // document (a syntax error raises the JSON library's parse error; objects and arrays nested
  // deeper than 256 levels raise std::invalid_argument naming the limit) and load success is set.
  SettingsJson& loadJsonString(const std::string& text);

  // Writes the document pretty-printed (indent 2) and a line break to path, remembering path.
  // Throws std::runtime_error with the system's reason when the file cannot be written.
  void saveJsonFile(const std::string& path);

  bool hasKey(const std::string& name) const;

  std::string getString(const std::string& name, const std::string& default_value) const;
  // Booleans read as 1 or 0; every JSON number is accepted.
  float getFloat(const std::string& name, float default_value) const;
  double getDouble(const std::string& name, double default_value) const;
  // Booleans read as 1 or 0; a floating value is truncated toward zero. A value outside the
  // 32-bit range throws std::invalid_argument rather than wrapping.
  int getInt(const std::string& name, int default_value) const;
  bool getBool(const std::string& name, bool default_value) const;

  // When the key holds an object or an array: child's document becomes a copy of it, true.
  // Otherwise false and child is unchanged.
  bool getChild(const std::string& name, SettingsJson& child) const;

  // Writes value unless the same string is already there; true when it wrote.
  bool setString(const std::string& name, const std::string& value);
  // Writes the floating value unless the key already holds a floating value equal to it.
  bool setDouble(const std::string& name, double value);

  // Appends every key in key order. A null document or an empty array adds nothing; a non-empty
  // array or a single value raises the JSON library's invalid-iterator error 207.
  void getChildNames(std::vector<std::string>& names) const;

  // Walking the document as a list: its element count, and element index copied into child when
  // that element is an object or an array (false, child unchanged, otherwise). A non-empty
  // object walked as a list raises the JSON library's type error 305.
  size_t elementCount() const { return document_.size(); }
  bool getElement(size_t index, SettingsJson& child) const;

  const std::string& filePath() const { return file_path_; }
  const Json& document() const { return document_; }
  bool isLoadSuccess() const { return load_success_; }

 private:
  const Json* find(const std::string& name) const;

  std::string file_path_;
  Json document_;
  bool load_success_ = false;
};

// The process-wide settings document: empty path, null document and no load success until the
// settings are loaded at start-up; only read afterwards.
SettingsJson& getSettingsJson();

}  // namespace qalt
