#pragma once

// The engine's math structures as reflection sees them (included by value.h, so that every
// user of reflected values sees them).

#include <tuple>

#include "engine/core/box.h"
#include "engine/core/quat.h"
#include "engine/core/transform.h"
#include "engine/core/vector.h"
#include "engine/object/value.h"

namespace engine {

// The specialization has to be seen before the first use of TStructTraits<FVector>, since that use
// would otherwise instantiate the primary template.
template <>
struct TStructTraits<FVector> {
  static constexpr bool kIsStruct = true;
  static constexpr const char* kName = "Vector";
  static constexpr auto Fields() {
    // A tuple lets every entry keep its own member pointer type, which an array could not.
    return std::make_tuple(StructField("X", &FVector::X), StructField("Y", &FVector::Y),
                           StructField("Z", &FVector::Z));
  }
};

template <>
struct TStructTraits<FVector2D> {
  static constexpr bool kIsStruct = true;
  static constexpr const char* kName = "Vector2D";
  static constexpr auto Fields() {
    return std::make_tuple(StructField("X", &FVector2D::X), StructField("Y", &FVector2D::Y));
  }
};

template <>
struct TStructTraits<FQuat> {
  static constexpr bool kIsStruct = true;
  static constexpr const char* kName = "Quat";
  static constexpr auto Fields() {
    return std::make_tuple(StructField("X", &FQuat::X), StructField("Y", &FQuat::Y),
                           StructField("Z", &FQuat::Z), StructField("W", &FQuat::W));
  }
};

template <>
struct TStructTraits<FBox> {
  static constexpr bool kIsStruct = true;
  static constexpr const char* kName = "Box";
  static constexpr auto Fields() {
    return std::make_tuple(StructField("Min", &FBox::Min), StructField("Max", &FBox::Max),
                           StructField("IsValid", &FBox::IsValid));
  }
};

template <>
struct TStructTraits<FBox2D> {
  static constexpr bool kIsStruct = true;
  static constexpr const char* kName = "Box2D";
  static constexpr auto Fields() {
    // The flag is spelled bIsValid here but IsValid in FBox, so a field name that fits one box
    // does not fit the other.
    return std::make_tuple(StructField("Min", &FBox2D::Min), StructField("Max", &FBox2D::Max),
                           StructField("bIsValid", &FBox2D::bIsValid));
  }
};

template <>
struct TStructTraits<FTransform> {
  static constexpr bool kIsStruct = true;
  static constexpr const char* kName = "Transform";
  static constexpr auto Fields() {
    // Rotation comes before Translation in the walk.
    return std::make_tuple(StructField("Rotation", &FTransform::Rotation),
                           StructField("Translation", &FTransform::Translation),
                           StructField("Scale3D", &FTransform::Scale3D));
  }
};

}  // namespace engine
