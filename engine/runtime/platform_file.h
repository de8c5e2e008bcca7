#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace engine {

// An open file written front to back; closed when destroyed (a failed close is not reported).
// Written bytes may wait in the handle's buffer until a flush or the close.
class IFileHandle {
 public:
  virtual ~IFileHandle() = default;
  // False when not every byte was written.
  virtual bool Write(const uint8_t* source, int64_t bytes_to_write) = 0;
  // Hands every byte written so far to the operating system, so that the file holds them even
  // if the process is killed next; false when that fails.
  virtual bool Flush() = 0;
};

// The platform's file layer, as far as the simulator writes files through it.
class IPlatformFile {
 public:
  virtual ~IPlatformFile() = default;
  // Creates or truncates the file for writing; null when it cannot be opened. Other openers
  // may not read it while it is open when `allow_read` is false (not enforced on Linux).
  virtual std::unique_ptr<IFileHandle> OpenWrite(const std::string& filename, bool append = false,
                                                 bool allow_read = false) = 0;
};

// The process's platform file: the local disk, unless a test put another in its place.
class FPlatformFileManager {
 public:
  static FPlatformFileManager& Get();
  IPlatformFile& GetPlatformFile();
  // The local disk, whatever replaces it: what a replacement may pass its calls on to.
  static IPlatformFile& GetLocalPlatformFile();
  // Null restores the local disk. Set before other threads write files.
  void SetPlatformFile(IPlatformFile* replacement);

 private:
  std::atomic<IPlatformFile*> replacement_{nullptr};
};

}  // namespace engine
