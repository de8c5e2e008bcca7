#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace engine::testing {

// The bytes as lower-case hex digits, two to a byte.
inline std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string out;
  char digits[3];
  for (uint8_t b : bytes) {
    std::snprintf(digits, sizeof digits, "%02x", b);
    out += digits;
  }
  return out;
}

// The pixels of a PNG as the independent decoder beside the engine tests reads them:
// "width height rgba-hex\n", or what the decoder said instead.
inline std::string DecodePngWithPython(const std::vector<uint8_t>& png) {
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("qalt_png_" + std::to_string(::getpid()) + ".png");
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  const std::string command =
      QALT_PYTHON3 " " QALT_ENGINE_TESTS_DIR "/png_decode.py " + path.string() + " 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  EXPECT_NE(pipe, nullptr) << command;
  std::string output;
  char buffer[4096];
  while (pipe && std::fgets(buffer, sizeof buffer, pipe.get()) != nullptr) output += buffer;
  pipe.reset();
  std::filesystem::remove(path);
  return output;
}

}  // namespace engine::testing
