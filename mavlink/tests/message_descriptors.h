/*
 * Turns the generated message list into data that tests can loop over. The list is expanded twice
 * under different macro definitions, giving one constant table of classes and one of fields. On
 * first use allClasses joins the two by message id into a vector that lives until the program
 * ends, and the helpers after it work out sizes, wire order and lookups from the joined entries.
 * The pointers that wireOrder and findClass return refer to those entries and are not copies.
 */
#ifndef MAVLINK_TESTS_MESSAGE_DESCRIPTORS_H_
#define MAVLINK_TESTS_MESSAGE_DESCRIPTORS_H_

// Field descriptors of every generated message class (type, name, array length, extension flag
// and the member's address), for tests and test tools that look at classes generically.

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mavlink/messages/mavlink_messages.h"

namespace dadizuradu {
namespace testing_descriptors {

struct FieldInfo {
  std::string type;
  std::string name;
  // Zero marks a scalar; a value above zero is the array length.
  int count;
  bool extension;
  // Downcasts without a check, so the object passed in must be of the class this field belongs to.
  const void* (*address)(const MavLinkMessageBase&);
  size_t member_size;
};

struct ClassInfo {
  std::string class_name;
  std::string name;
  uint32_t id;
  // Comes from the class's own constant, while id comes from the generated list, so a test can
  // compare the two.
  uint32_t k_message_id;
  int k_full_length;
  std::unique_ptr<MavLinkMessageBase> (*make)();
  std::vector<FieldInfo> fields;
};

namespace internal {

// The descriptors as constant tables, so the compiler emits data rather than one huge
// initialisation function (which took minutes to compile under the sanitizers).
struct ClassRow {
  const char* class_name;
  const char* name;
  uint32_t id;
  uint32_t k_message_id;
  int k_full_length;
  std::unique_ptr<MavLinkMessageBase> (*make)();
};

struct FieldRow {
  uint32_t message_id;
  const char* type;
  const char* name;
  int count;
  bool extension;
  const void* (*address)(const MavLinkMessageBase&);
  size_t member_size;
};

template <typename Message>
std::unique_ptr<MavLinkMessageBase> makeMessage() {
  return std::make_unique<Message>();
}

#define MESSAGE_CLASS(cls, message_name, message_id) \
  {#cls, message_name, message_id, cls::kMessageId, cls::kFullLength, &makeMessage<cls>},
// Expands to nothing, so this pass over the list yields class rows alone.
#define FIELD(cls, field_type, member, field_count, is_extension)
inline constexpr ClassRow kClassTable[] = {
#include "mavlink/tests/generated_message_fields.inc"
};
#undef MESSAGE_CLASS
#undef FIELD

#define MESSAGE_CLASS(cls, message_name, message_id)
#define FIELD(cls, field_type, member, field_count, is_extension) \
  {cls::kMessageId,                                               \
   field_type,                                                    \
   #member,                                                       \
   field_count,                                                   \
   is_extension,                                                  \
   [](const MavLinkMessageBase& m) -> const void* {               \
     return &static_cast<const cls&>(m).member;                   \
   },                                                             \
   sizeof(cls::member)},
inline constexpr FieldRow kFieldTable[] = {
#include "mavlink/tests/generated_message_fields.inc"
};
#undef MESSAGE_CLASS
#undef FIELD

}  // namespace internal

inline const std::vector<ClassInfo>& allClasses() {
  static const std::vector<ClassInfo> classes = [] {
    std::vector<ClassInfo> result;
    for (const internal::ClassRow& row : internal::kClassTable) {
      ClassInfo info{row.class_name,    row.name, row.id, row.k_message_id,
                     row.k_full_length, row.make, {}};
      // Fields are matched by id and keep their table order, which wireOrder relies on for fields
      // of equal size.
      for (const internal::FieldRow& f : internal::kFieldTable) {
        if (f.message_id == row.k_message_id) {
          info.fields.push_back({f.type, f.name, f.count, f.extension, f.address, f.member_size});
        }
      }
      result.push_back(std::move(info));
    }
    return result;
  }();
  return classes;
}

inline size_t elementSize(const std::string& type) {
  if (type == "char" || type == "int8_t" || type == "uint8_t")
    return 1;
  if (type == "int16_t" || type == "uint16_t")
    return 2;
  if (type == "int32_t" || type == "uint32_t" || type == "float")
    return 4;
  if (type == "int64_t" || type == "uint64_t" || type == "double")
    return 8;
  // An unknown type name ends the program, since any guessed size would shift every later offset.
  std::abort();
}

inline size_t fieldSize(const FieldInfo& f) {
  // A scalar has count 0 and still takes one element: uint16_t with count 0 gives 2 bytes, with
  // count 4 gives 8.
  return elementSize(f.type) * static_cast<size_t>(std::max(f.count, 1));
}

// MAVLink wire order: base fields stably sorted by element size, largest first, then the
// extension fields as defined.
inline std::vector<const FieldInfo*> wireOrder(const ClassInfo& info) {
  std::vector<const FieldInfo*> base;
  std::vector<const FieldInfo*> ext;
  for (const FieldInfo& f : info.fields) {
    (f.extension ? ext : base).push_back(&f);
  }
  // Stability matters: uint8_t a, uint32_t b, uint8_t c must become b, a, c, with a still ahead of
  // c.
  std::stable_sort(base.begin(), base.end(), [](const FieldInfo* a, const FieldInfo* b) {
    return elementSize(a->type) > elementSize(b->type);
  });
  base.insert(base.end(), ext.begin(), ext.end());
  return base;
}

inline const ClassInfo* findClass(uint32_t id) {
  for (const ClassInfo& info : allClasses()) {
    if (info.id == id) {
      return &info;
    }
  }
  return nullptr;
}

}  // namespace testing_descriptors
}  // namespace dadizuradu

#endif  // MAVLINK_TESTS_MESSAGE_DESCRIPTORS_H_
