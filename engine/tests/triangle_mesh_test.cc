/*
 * Exercises triangle meshes built from OBJ files and from vertex and index lists, checking
 * geometry and bounds on success and the exception type and message on bad input. The file tests
 * write their text into a scratch directory that lasts for one test, then pass its path to the
 * loader; the in-memory test needs no fixture.
 */
#include "engine/collision/triangle_mesh.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace engine::collision {
namespace {

using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

class TriangleMeshObj : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's directory.
    dir_ = std::filesystem::temp_directory_path() /
           ("triangle_mesh_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Write(const std::string& name, const std::string& text) {
    const std::filesystem::path path = dir_ / name;
    // The temporary stream is destroyed at the end of this statement, so the text is flushed and
    // closed before a caller loads the path.
    std::ofstream(path) << text;
    return path.string();
  }

  std::filesystem::path dir_;
};

TEST_F(TriangleMeshObj, LoadsEveryShapeAndTriangulatesQuads) {
  const std::string path = Write("two.obj", R"(# a quad and a triangle in two objects
o quad
v 0 0 0
v 100 0 0
v 100 50 0
v 0 50 0
f 1 2 3 4
o tri
v 0 0 10
v 10 0 10
v 0 10 -20
f -3 -2 -1
)");
  const auto mesh = TriangleMesh::LoadFile(path);
  EXPECT_EQ(mesh->vertices().size(), 7U);
  ASSERT_EQ(mesh->triangles().size(), 3U);
  // The quad yields triangles 0 and 1. Negative indices count back from the last vertex read: with
  // seven read, -3 becomes 7 - 3 = 4, zero-based.
  EXPECT_EQ(mesh->triangles()[2], (TriangleMesh::Triangle{4, 5, 6}));
  EXPECT_EQ(mesh->bounds().min(), Eigen::Vector3f(0, 0, -20));
  EXPECT_EQ(mesh->bounds().max(), Eigen::Vector3f(100, 50, 10));
}

TEST_F(TriangleMeshObj, MissingFileNamesThePath) {
  const std::string path = (dir_ / "absent.obj").string();
  EXPECT_THAT(
      [&] {
        TriangleMesh::LoadFile(path);
      },
      ThrowsMessage<std::runtime_error>(
          HasSubstr("cannot import mesh " + path + ": no such file")));
}

TEST_F(TriangleMeshObj, FileWithoutFacesIsRejected) {
  const std::string path = Write("points.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\n");
  EXPECT_THAT(
      [&] {
        TriangleMesh::LoadFile(path);
      },
      ThrowsMessage<std::runtime_error>(HasSubstr("no faces")));
}

TEST(TriangleMesh, RejectsIndicesOutOfRangeAndNonFiniteVertices) {
  EXPECT_THAT(
      [] {
        TriangleMesh({{0, 0, 0}, {1, 0, 0}}, {{0, 1, 2}});
      },
      ThrowsMessage<std::invalid_argument>(
          HasSubstr("triangle 0 uses vertex 2; expected below 2")));
  EXPECT_THAT(
      [] {
        // All three indices are in range, so only the NaN coordinate can cause the throw.
        TriangleMesh({{0, 0, 0}, {1, 0, 0}, {0, NAN, 0}}, {{0, 1, 2}});
      },
      ThrowsMessage<std::invalid_argument>(HasSubstr("vertex 2 is not finite")));
  EXPECT_THAT(
      [] {
        TriangleMesh({{0, 0, 0}}, {});
      },
      ThrowsMessage<std::invalid_argument>(HasSubstr("has no triangles")));
}

}  // namespace
}  // namespace engine::collision
