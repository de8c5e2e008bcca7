#pragma once

#include <string>

// The file and folder tests and whole-file read that the settings search uses.
namespace qalt {
namespace platform {

// True when path names an existing regular file (not a folder). Never throws: an unusable path,
// such as an inline settings text that is far too long to be a file name, is simply no file.
bool fileExists(const std::string& path);

// True when path names an existing folder. Never throws, as fileExists.
bool folderExists(const std::string& path);

// Reads the whole file into text. False, with text unchanged, when it cannot be opened or read.
bool loadFileToString(const std::string& path, std::string& text);

}  // namespace platform
}  // namespace qalt
