#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engine/framework/actor_component.h"

namespace engine {

enum EInputEvent : uint8_t { IE_Pressed = 0, IE_Released = 1, IE_Repeat = 2 };

// Bindings of axis and action names to handlers. Player controllers process the input
// components on their stack once per frame. A binding does not fire while the game is paused
// unless its bExecuteWhenPaused is set. The references returned stay valid until the next bind
// or removal on the component.
class UInputComponent : public UActorComponent {
  QALT_DECLARE_CLASS(UInputComponent, UActorComponent)

 public:
  struct AxisBinding {
    std::string axis;
    std::function<void(float)> handler;
    bool bExecuteWhenPaused = false;
    int Handle = 0;  // unique within the component
  };
  struct ActionBinding {
    std::string action;
    EInputEvent event;
    std::function<void()> handler;
    bool bExecuteWhenPaused = false;
    int Handle = 0;
  };

  AxisBinding& BindAxis(const std::string& axis, std::function<void(float)> handler);
  ActionBinding& BindAction(const std::string& action, EInputEvent event,
                            std::function<void()> handler);
  template <class C>
  AxisBinding& BindAxis(const std::string& axis, C* object, void (C::*method)(float)) {
    return BindAxis(axis, [object, method](float v) {
      (object->*method)(v);
    });
  }
  template <class C>
  ActionBinding& BindAction(const std::string& action, EInputEvent event, C* object,
                            void (C::*method)()) {
    return BindAction(action, event, [object, method]() {
      (object->*method)();
    });
  }
  // Removes the axis binding with the handle; false when there is none.
  bool RemoveAxisBinding(int handle);
  void ClearActionBindings() { actions_.clear(); }
  void ClearAxisBindings() { axes_.clear(); }
  size_t NumActionBindings() const { return actions_.size(); }
  size_t NumAxisBindings() const { return axes_.size(); }
  const std::vector<AxisBinding>& AxisBindings() const { return axes_; }
  const std::vector<ActionBinding>& ActionBindings() const { return actions_; }

 private:
  std::vector<AxisBinding> axes_;
  std::vector<ActionBinding> actions_;
  int next_handle_ = 0;
};

}  // namespace engine
