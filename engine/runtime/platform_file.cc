/*
 * Writes files through C stdio behind a replaceable interface. Callers ask the manager for the
 * current platform file, which is the installed replacement or else the local disk, and OpenWrite
 * gives them a handle that owns the open stream until it is destroyed.
 */
#include "engine/runtime/platform_file.h"

#include <cstdio>

namespace engine {
namespace {

class LocalFileHandle : public IFileHandle {
 public:
  explicit LocalFileHandle(std::FILE* file) : file_(file) {}
  ~LocalFileHandle() override { std::fclose(file_); }
  LocalFileHandle(const LocalFileHandle&) = delete;
  LocalFileHandle& operator=(const LocalFileHandle&) = delete;

  bool Write(const uint8_t* source, int64_t bytes_to_write) override {
    // Tested before the cast, since -1 would become a huge unsigned size. Zero bytes succeed
    // without touching the source.
    if (bytes_to_write <= 0) {
      return bytes_to_write == 0;
    }
    const auto size = static_cast<std::size_t>(bytes_to_write);
    return std::fwrite(source, 1, size, file_) == size;
  }

  bool Flush() override { return std::fflush(file_) == 0; }

 private:
  std::FILE* file_;
};

class LocalPlatformFile : public IPlatformFile {
 public:
  std::unique_ptr<IFileHandle> OpenWrite(const std::string& filename, bool append,
                                         bool /*allow_read*/) override {
    std::FILE* file = std::fopen(filename.c_str(), append ? "ab" : "wb");
    if (file == nullptr) {
      return nullptr;
    }
    return std::make_unique<LocalFileHandle>(file);
  }
};

}  // namespace

FPlatformFileManager& FPlatformFileManager::Get() {
  static FPlatformFileManager manager;
  return manager;
}

IPlatformFile& FPlatformFileManager::GetPlatformFile() {
  // Read once, so the null test and the dereference see the same pointer even if it is swapped in
  // between.
  IPlatformFile* replacement = replacement_.load();
  return replacement != nullptr ? *replacement : GetLocalPlatformFile();
}

IPlatformFile& FPlatformFileManager::GetLocalPlatformFile() {
  static LocalPlatformFile local;
  return local;
}

void FPlatformFileManager::SetPlatformFile(IPlatformFile* replacement) {
  // Only the pointer is kept and it is never deleted here, so the caller must keep the replacement
  // alive while it is installed.
  replacement_.store(replacement);
}

}  // namespace engine
