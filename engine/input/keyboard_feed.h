#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/strings.h"
#include "engine/input/key_source.h"

namespace engine {

class UPlayerInput;

// The keyboards of the process merged into one: a key is down while any keyboard holds it, so
// two keyboards reporting the same key stroke do not release each other's keys. A keyboard
// that reports key-up ends the holds a terminal made up for that key: typed on a keyboard that
// both see, the key comes up when it really does. Game thread.
class FKeyboardFeed {
 public:
  void AddSource(std::unique_ptr<IKeySource> source);
  bool HasSources() const { return !sources_.empty(); }

  // Polls every keyboard and passes the changes of the merged key state to `input`; with no
  // input (no player yet) the changes are kept track of and dropped.
  void Pump(UPlayerInput* input);
  // While muted, keyboards that make up their releases (a terminal) are read and ignored, and
  // the keys they held are released at the next pump: a window with the focus reports every key
  // as it goes down and up, so the guesses would only get in its way.
  void SetGuessesMuted(bool muted) { guesses_muted_ = muted; }

 private:
  struct Source {
    std::unique_ptr<IKeySource> keyboard;
    std::map<std::string, bool, CaseInsensitiveLess> held;
  };
  std::vector<Source> sources_;
  // How many keyboards hold each key.
  std::map<std::string, int, CaseInsensitiveLess> holders_;
  std::vector<FKeyEvent> events_;
  bool guesses_muted_ = false;
};

}  // namespace engine
