/*
 * Merges several keyboards into one key state. Each source's changes are first checked against its
 * own held map, then move a holder count shared by all sources; the player hears of a key when
 * that count leaves 0 or returns to it.
 */
#include "engine/input/keyboard_feed.h"

#include <utility>

#include "engine/input/player_input.h"

namespace engine {

void FKeyboardFeed::AddSource(std::unique_ptr<IKeySource> source) {
  if (source != nullptr)
    sources_.push_back({std::move(source), {}});
}

void FKeyboardFeed::Pump(UPlayerInput* input) {
  for (Source& source : sources_) {
    events_.clear();
    source.keyboard->Poll(events_);
    if (guesses_muted_ && !source.keyboard->ReportsKeyUp()) {
      events_.clear();
      for (const auto& [key, held] : source.held) {
        if (held)
          events_.push_back({key, false});
      }
    }
    for (const FKeyEvent& event : events_) {
      // A keyboard repeating its own state changes nothing.
      bool& held = source.held[event.key];
      if (held == event.pressed)
        continue;
      held = event.pressed;
      int& holders = holders_[event.key];
      holders += event.pressed ? 1 : -1;
      // With A held by a terminal and a key-up keyboard, the count goes from 2 to 1 here and to 0
      // below, so the release passes at once. The terminal's own later release then finds held
      // false and is skipped.
      if (!event.pressed && source.keyboard->ReportsKeyUp()) {
        for (Source& other : sources_) {
          auto soft = other.held.find(event.key);
          if (!other.keyboard->ReportsKeyUp() && soft != other.held.end() && soft->second) {
            soft->second = false;
            --holders;
          }
        }
      }
      if (input == nullptr)
        continue;
      if (event.pressed && holders == 1)
        input->InjectKeyPressed(event.key);
      else if (!event.pressed && holders == 0)
        input->InjectKeyReleased(event.key);
    }
  }
}

}  // namespace engine
