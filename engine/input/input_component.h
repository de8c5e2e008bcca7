#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engine/framework/actor_component.h"

namespace engine {

enum EInputEvent : uint8_t { IE_Pressed = 0, IE_Released = 1, IE_Repeat = 2 };

// Bindings of axis and action names to handlers. Player controllers process the input
// components on their stack once per frame.
class UInputComponent : public UActorComponent {
  QALT_DECLARE_CLASS(UInputComponent, UActorComponent)

 public:
  void BindAxis(const std::string& axis, std::function<void(float)> handler);
  void BindAction(const std::string& action, EInputEvent event, std::function<void()> handler);
  template <class C>
  void BindAxis(const std::string& axis, C* object, void (C::*method)(float)) {
    BindAxis(axis, [object, method](float v) {
      (object->*method)(v);
    });
  }
  template <class C>
  void BindAction(const std::string& action, EInputEvent event, C* object, void (C::*method)()) {
    BindAction(action, event, [object, method]() {
      (object->*method)();
    });
  }
  void ClearActionBindings() { actions_.clear(); }
  void ClearAxisBindings() { axes_.clear(); }
  size_t NumActionBindings() const { return actions_.size(); }
  size_t NumAxisBindings() const { return axes_.size(); }

  struct AxisBinding {
    std::string axis;
    std::function<void(float)> handler;
  };
  struct ActionBinding {
    std::string action;
    EInputEvent event;
    std::function<void()> handler;
  };
  const std::vector<AxisBinding>& AxisBindings() const { return axes_; }
  const std::vector<ActionBinding>& ActionBindings() const { return actions_; }

 private:
  std::vector<AxisBinding> axes_;
  std::vector<ActionBinding> actions_;
};

}  // namespace engine
