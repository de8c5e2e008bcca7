/*
 * Holds a mesh's triangles and builds what rendering and collision read from them. The primitive
 * builders and Import all hand their arrays to SetGeometry, which checks them, stores them and
 * then derives bounds, render buffers and surface data. The primitive kind and size are not part
 * of that step, so each builder records the kind after SetGeometry has succeeded. Materials are
 * held as plain pointers; those made by Import belong to the ObjectStore, with the mesh as their
 * outer.
 */
#include "engine/assets/static_mesh.h"

#include <cmath>
#include <stdexcept>

#include <Eigen/Geometry>

#include "engine/assets/material.h"
#include "engine/assets/mesh_import.h"
#include "engine/assets/object_store.h"
#include "engine/assets/texture.h"

namespace engine {

QALT_IMPLEMENT_CLASS(UStaticMesh, "StaticMesh", "Engine", [](UClass&) {})

namespace {
constexpr float kPi = 3.14159265358979f;
}  // namespace

UMaterialInterface* UStaticMesh::GetMaterial(int32_t slot) const {
  if (slot < 0 || slot >= GetNumMaterialSlots())
    return nullptr;
  return materials_[slot];
}

// Grows the slot list on demand: setting slot 3 on a mesh with one slot leaves slots 1 and 2 null.
// A negative slot is ignored.
void UStaticMesh::SetMaterial(int32_t slot, UMaterialInterface* material) {
  if (slot < 0)
    return;
  if (slot >= GetNumMaterialSlots())
    materials_.resize(slot + 1, nullptr);
  materials_[slot] = material;
}

void UStaticMesh::SetGeometry(std::vector<FVector> vertices, std::vector<uint32_t> indices,
                              std::vector<int32_t> sections, std::vector<FVector2D> uvs,
                              std::vector<FVector> normals) {
  // All checks come before the first change to a member, so a rejected call leaves the previous
  // geometry in place.
  if (indices.size() % 3 != 0) {
    throw std::invalid_argument("mesh " + path_ + ": index count " +
                                std::to_string(indices.size()) + " is not a multiple of 3");
  }
  for (uint32_t i : indices) {
    if (i >= vertices.size()) {
      throw std::invalid_argument("mesh " + path_ + ": index " + std::to_string(i) +
                                  " beyond the " + std::to_string(vertices.size()) + " vertices");
    }
  }
  // Must precede the count check below, which would otherwise reject an omitted section list for a
  // mesh with triangles.
  if (sections.empty())
    sections.assign(indices.size() / 3, 0);
  if (sections.size() != indices.size() / 3) {
    throw std::invalid_argument("mesh " + path_ + ": " + std::to_string(sections.size()) +
                                " section ids for " + std::to_string(indices.size() / 3) +
                                " triangles");
  }
  if (!uvs.empty() && uvs.size() != vertices.size()) {
    throw std::invalid_argument("mesh " + path_ + ": " + std::to_string(uvs.size()) +
                                " texture coordinates for " + std::to_string(vertices.size()) +
                                " vertices");
  }
  if (!normals.empty() && normals.size() != vertices.size()) {
    throw std::invalid_argument("mesh " + path_ + ": " + std::to_string(normals.size()) +
                                " normals for " + std::to_string(vertices.size()) + " vertices");
  }
  // Starting at 0 gives even an empty mesh one slot. Sections {0, 2} need three slots. The list
  // only grows here, so materials already set survive a change of geometry.
  int32_t max_section = 0;
  for (int32_t s : sections) max_section = std::max(max_section, s);
  if (GetNumMaterialSlots() < max_section + 1)
    materials_.resize(max_section + 1, nullptr);
  vertices_ = std::move(vertices);
  indices_ = std::move(indices);
  sections_ = std::move(sections);
  uvs_ = std::move(uvs);
  normals_ = std::move(normals);
  // Adding a point only extends a box, so the old bounds have to be cleared first.
  bounds_ = FBox();
  for (const FVector& v : vertices_) bounds_ += v;
  // Both builders read the members stored above, so they run last. They make new objects, and
  // holders of the old ones keep a consistent mesh.
  render_data_ = MakeStaticMeshRenderData(vertices_, indices_);
  surface_ = MakeMeshSurface();
}

// Converts the stored arrays to the renderer's types, normalises the normals and works out a
// texture density for each triangle. It relies on the checks in SetGeometry: every index is in
// range, and the texture coordinates are either absent or one per vertex.
std::shared_ptr<const FMeshSurface> UStaticMesh::MakeMeshSurface() const {
  auto surface = std::make_shared<FMeshSurface>();
  surface->sections = sections_;
  surface->uvs.reserve(uvs_.size());
  for (const FVector2D& uv : uvs_) surface->uvs.emplace_back(uv.X, uv.Y);
  surface->normals.reserve(normals_.size());
  for (const FVector& n : normals_) {
    Eigen::Vector3f unit(n.X, n.Y, n.Z);
    const float length = unit.norm();
    // A zero or non-finite normal cannot be normalised, so +Z stands in and no NaN gets through.
    surface->normals.push_back(length > 0 && std::isfinite(length)
                                   ? Eigen::Vector3f(unit / length)
                                   : Eigen::Vector3f(Eigen::Vector3f::UnitZ()));
  }
  if (!surface->uvs.empty()) {
    // Density is texture-coordinate length per unit of mesh length, and it is left empty when
    // there are no texture coordinates.
    surface->uv_density.resize(NumTriangles(), 0.0F);
    for (size_t t = 0; t < NumTriangles(); ++t) {
      const auto p = [&](int k) {
        const FVector& v = vertices_[indices_[3 * t + k]];
        return Eigen::Vector3f(v.X, v.Y, v.Z);
      };
      const auto q = [&](int k) {
        return surface->uvs[indices_[3 * t + k]];
      };
      // This is twice the triangle's area, and uv_area is likewise doubled, so the factor cancels
      // in the ratio. Legs of 100 units mapped to a full 0 to 1 range give sqrt(1 / 10000) = 0.01.
      const float area = (p(1) - p(0)).cross(p(2) - p(0)).norm();
      const Eigen::Vector2f a = q(1) - q(0), b = q(2) - q(0);
      const float uv_area = std::fabs(a.x() * b.y() - a.y() * b.x());
      // Triangles without area keep density 0 instead of dividing by zero.
      if (area > 0.0F)
        surface->uv_density[t] = std::sqrt(uv_area / area);
    }
  }
  return surface;
}

void UStaticMesh::BuildBox(UStaticMesh& mesh, const FVector& size) {
  const FVector h = size * 0.5f;
  std::vector<FVector> v;
  std::vector<uint32_t> idx;
  // Each face: a normal axis and two tangents; corners wound counter-clockwise seen from outside
  // in a right-handed sense of the coordinates.
  const FVector normals[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  for (const FVector& n : normals) {
    // The tangent must not be parallel to the normal, so the two z faces take x and the others
    // take z.
    const FVector u = std::fabs(n.Z) > 0.5f ? FVector(1, 0, 0) : FVector(0, 0, 1);
    const FVector t = n.Cross(u);
    // Each face gets its own four corners, 24 vertices and 36 indices in all, so no vertex is
    // shared between faces.
    const uint32_t base = static_cast<uint32_t>(v.size());
    for (int k = 0; k < 4; ++k) {
      // k = 0 to 3 gives (a, b) = (-1,-1), (1,-1), (1,1), (-1,1), a walk around the face. As u
      // cross t equals n, that walk is counter-clockwise from outside.
      const float a = (k == 1 || k == 2) ? 1.0f : -1.0f;
      const float b = (k >= 2) ? 1.0f : -1.0f;
      const FVector p = n + u * a + t * b;
      v.push_back({p.X * h.X, p.Y * h.Y, p.Z * h.Z});
    }
    idx.insert(idx.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
  }
  mesh.SetGeometry(std::move(v), std::move(idx));
  mesh.primitive_ = EPrimitive::Box;
  mesh.primitive_size_ = size;
}

void UStaticMesh::BuildSphere(UStaticMesh& mesh, float radius, int segments, int rings) {
  std::vector<FVector> v;
  std::vector<uint32_t> idx;
  for (int r = 0; r <= rings; ++r) {
    const float polar = kPi * r / rings;
    // The last column repeats the first at the seam, so a row has segments + 1 vertices. The
    // defaults of 24 and 12 give 13 rows of 25, or 325 vertices.
    for (int s = 0; s <= segments; ++s) {
      const float azimuth = 2 * kPi * s / segments;
      v.push_back({radius * std::sin(polar) * std::cos(azimuth),
                   radius * std::sin(polar) * std::sin(azimuth), radius * std::cos(polar)});
    }
  }
  const uint32_t row = static_cast<uint32_t>(segments + 1);
  for (int r = 0; r < rings; ++r) {
    for (int s = 0; s < segments; ++s) {
      const uint32_t a = r * row + s, b = a + row;
      // Vertex b lies one ring below a, which makes both triangles counter-clockwise from outside.
      // In the rows at the poles, one triangle of each pair collapses to practically no area.
      idx.insert(idx.end(), {a, b, a + 1, a + 1, b, b + 1});
    }
  }
  mesh.SetGeometry(std::move(v), std::move(idx));
  mesh.primitive_ = EPrimitive::Sphere;
  mesh.primitive_size_ = {radius, radius, radius};
}

void UStaticMesh::BuildCylinder(UStaticMesh& mesh, float radius, float height, int segments) {
  std::vector<FVector> v;
  std::vector<uint32_t> idx;
  const float hz = height * 0.5f;
  for (int s = 0; s < segments; ++s) {
    const float a = 2 * kPi * s / segments;
    // Bottom and top rim vertices alternate: even indices are at -hz, and the odd index after each
    // is directly above it.
    v.push_back({radius * std::cos(a), radius * std::sin(a), -hz});
    v.push_back({radius * std::cos(a), radius * std::sin(a), hz});
  }
  const uint32_t bottom = static_cast<uint32_t>(v.size());
  v.push_back({0, 0, -hz});
  v.push_back({0, 0, hz});
  for (int s = 0; s < segments; ++s) {
    // The modulo closes the ring: with 24 segments, s = 23 joins vertex 46 back to vertex 0.
    const uint32_t a = 2 * s, b = 2 * ((s + 1) % segments);
    idx.insert(idx.end(), {a, b, a + 1, a + 1, b, b + 1});
    // The bottom fan runs b before a and the top fan a before b, so that both caps face outward.
    idx.insert(idx.end(), {bottom, b, a});
    idx.insert(idx.end(), {bottom + 1, a + 1, b + 1});
  }
  mesh.SetGeometry(std::move(v), std::move(idx));
  mesh.primitive_ = EPrimitive::Cylinder;
  mesh.primitive_size_ = {radius, radius, height};
}

void UStaticMesh::BuildPlane(UStaticMesh& mesh, float size_x, float size_y) {
  const float hx = size_x * 0.5f, hy = size_y * 0.5f;
  mesh.SetGeometry({{-hx, -hy, 0}, {hx, -hy, 0}, {hx, hy, 0}, {-hx, hy, 0}}, {0, 1, 2, 0, 2, 3});
  mesh.primitive_ = EPrimitive::Plane;
  mesh.primitive_size_ = {size_x, size_y, 0};
}

// Stores the geometry first, then creates one material per slot of the file. An exception from
// reading or checking the file therefore comes before any material is made.
void UStaticMesh::Import(UStaticMesh& mesh, const std::string& file, float scale) {
  FImportedMesh imported = ImportMeshFile(file, scale);
  mesh.SetGeometry(std::move(imported.vertices), std::move(imported.indices),
                   std::move(imported.sections), std::move(imported.uvs),
                   std::move(imported.normals));
  // Clears a kind left by an earlier builder, since imported triangles have no exact primitive
  // shape.
  mesh.primitive_ = EPrimitive::None;
  for (size_t slot = 0; slot < imported.materials.size(); ++slot) {
    FImportedMesh::Material& from = imported.materials[slot];
    auto material = std::make_unique<UMaterial>();
    material->SetVectorDefault("BaseColor", from.base_color);
    if (from.texture != nullptr) {
      // Taken before the move below empties from.texture; the object itself stays at the same
      // address.
      UTexture2D* texture = from.texture.get();
      // The store keys on the material's address, which does not change when its unique_ptr is
      // moved into the store below. Releasing the mesh's objects then reaches the material and,
      // through it, the texture.
      ObjectStore::Get().Adopt(std::move(from.texture), material.get(),
                               from.name.empty() ? "Texture" : from.name + "_Texture");
      material->SetTextureDefault("BaseColorTexture", texture);
    }
    // Adopt makes names unique per mesh, so two file materials called "Steel" become "Steel" and
    // "Steel_1".
    auto* raw = static_cast<UMaterial*>(ObjectStore::Get().Adopt(
        std::move(material), &mesh,
        from.name.empty() ? "Material_" + std::to_string(slot) : from.name));
    // Also adds slots for file materials that no triangle uses.
    mesh.SetMaterial(static_cast<int32_t>(slot), raw);
  }
}

}  // namespace engine
