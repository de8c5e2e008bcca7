#include "engine/runtime/platform_file.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "engine/tests/test_content.h"

namespace engine {
namespace {

// What another reader of the file sees now.
std::string onDisk(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool write(IFileHandle& file, const std::string& text) {
  return file.Write(reinterpret_cast<const uint8_t*>(text.data()),
                    static_cast<int64_t>(text.size()));
}

TEST(PlatformFile, AFlushPutsWhatWasWrittenInTheFileWhileItStaysOpen) {
  testing::TempContent folder;
  const std::string path = folder.Root() + "/log.txt";
  IPlatformFile& disk = FPlatformFileManager::Get().GetPlatformFile();
  std::unique_ptr<IFileHandle> file = disk.OpenWrite(path);
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(write(*file, "header\n"));
  ASSERT_TRUE(file->Flush());
  EXPECT_EQ(onDisk(path), "header\n");
  ASSERT_TRUE(write(*file, "row 1\n"));
  ASSERT_TRUE(file->Flush());
  EXPECT_EQ(onDisk(path), "header\nrow 1\n");
  EXPECT_TRUE(file->Write(nullptr, 0));
  file.reset();

  // Appending keeps what is there; opening without it starts the file again.
  file = disk.OpenWrite(path, true);
  ASSERT_TRUE(write(*file, "row 2\n"));
  ASSERT_TRUE(file->Flush());
  EXPECT_EQ(onDisk(path), "header\nrow 1\nrow 2\n");
  file = disk.OpenWrite(path);
  ASSERT_TRUE(file->Flush());
  EXPECT_EQ(onDisk(path), "");
  EXPECT_EQ(disk.OpenWrite(folder.Root() + "/missing/log.txt"), nullptr);
}

TEST(PlatformFile, AFlushThatCannotReachTheDeviceFails) {
  // The full device: writes are taken into the buffer, and the flush reports that they were lost.
  if (!std::filesystem::exists("/dev/full")) {
    GTEST_SKIP() << "no /dev/full";
  }
  std::unique_ptr<IFileHandle> file =
      FPlatformFileManager::Get().GetPlatformFile().OpenWrite("/dev/full", true);
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(write(*file, "row\n"));
  EXPECT_FALSE(file->Flush());
}

}  // namespace
}  // namespace engine
