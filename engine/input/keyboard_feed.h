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
// the terminal and an event-interface keyboard reporting the same key stroke do not release
// each other's keys. Game thread.
class FKeyboardFeed {
 public:
  void AddSource(std::unique_ptr<IKeySource> source);
  bool HasSources() const { return !sources_.empty(); }

  // Polls every keyboard and passes the changes of the merged key state to `input`; with no
  // input (no player yet) the changes are kept track of and dropped.
  void Pump(UPlayerInput* input);

 private:
  struct Source {
    std::unique_ptr<IKeySource> keyboard;
    std::map<std::string, bool, CaseInsensitiveLess> held;
  };
  std::vector<Source> sources_;
  // How many keyboards hold each key.
  std::map<std::string, int, CaseInsensitiveLess> holders_;
  std::vector<FKeyEvent> events_;
};

}  // namespace engine
