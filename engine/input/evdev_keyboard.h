#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/input/key_source.h"

namespace engine {

// The engine's name of a key of the Linux event interface (a KEY_* code): letters, digits,
// punctuation, cursor and page keys, F1 to F12 and the modifiers ("LeftShift", "RightControl",
// …). Empty for a code the engine has no name for.
std::string EvdevKeyName(unsigned code);

// A keyboard of the Linux event interface, read from an open descriptor (it takes ownership)
// without blocking: key down and up as the device reports them, its auto-repeat ignored. After
// the kernel dropped events it reads the keys' state anew. When the device goes away (or the
// descriptor ends) its keys are released and it reads nothing more. Keys are never logged.
class FEvdevKeyboard : public IKeySource {
 public:
  explicit FEvdevKeyboard(int fd);
  ~FEvdevKeyboard() override;
  FEvdevKeyboard(const FEvdevKeyboard&) = delete;
  FEvdevKeyboard& operator=(const FEvdevKeyboard&) = delete;

  void Poll(std::vector<FKeyEvent>& events) override;

 private:
  void Change(unsigned code, bool pressed, std::vector<FKeyEvent>& events);
  void Resynchronise(std::vector<FKeyEvent>& events);
  void Close(std::vector<FKeyEvent>& events);

  int fd_;
  // Bytes of an event cut by a short read.
  std::string partial_;
  std::map<unsigned, bool> down_;
};

// The keyboards among the event nodes of the folder (event0, event1, … in number order): the
// nodes this process may read that report key events for every letter. None when the folder
// is missing or unreadable.
std::vector<std::unique_ptr<FEvdevKeyboard>> OpenEvdevKeyboards(
    const std::string& folder = "/dev/input");

}  // namespace engine
