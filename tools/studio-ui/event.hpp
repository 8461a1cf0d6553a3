// Input events as the kit's widgets see them: pointer moves, presses and wheel turns in window
// coordinates, key presses with the text they type, and input-method commits. The window host
// translates the platform's events into these; tests make them directly.
#pragma once

#include <cstdint>
#include <string>

#include "studio-ui/geometry.hpp"

namespace tesmar::studio_ui {

enum class MouseButton : std::uint8_t { Left, Right, Middle, Other };

// `command` is the platform's shortcut modifier (Ctrl on Linux).
struct Modifiers {
  bool shift = false;
  bool command = false;
  bool alt = false;
  bool meta = false;
  friend bool operator==(const Modifiers&, const Modifiers&) = default;
};

enum class Key : std::uint8_t {
  Character,  // a key that types `text`
  Enter,
  Escape,
  Tab,
  Backspace,
  Delete,
  Left,
  Right,
  Up,
  Down,
  Home,
  End,
  PageUp,
  PageDown,
  Other,
};

struct Event {
  enum class Kind : std::uint8_t {
    MouseMove,
    MousePress,
    MouseRelease,
    MouseWheel,
    MouseLeft,  // the pointer left the window
    KeyPress,
    KeyRelease,
    InputMethod,  // `text` is committed, `preedit` is being composed
    FocusOut,     // the window lost keyboard focus
  };
  Kind kind = Kind::MouseMove;
  Point position;
  MouseButton button = MouseButton::Left;
  Point wheel;  // pixels to scroll, positive = content moves down/right
  Key key = Key::Other;
  int native_key = 0;  // the platform's key code, for keys the kit does not name
  std::string text;    // typed text (KeyPress) or committed text (InputMethod)
  std::string preedit;
  Modifiers modifiers;

  static Event of(Kind k) {
    Event e;
    e.kind = k;
    return e;
  }
  static Event mouse_move(Point p) {
    Event e = of(Kind::MouseMove);
    e.position = p;
    return e;
  }
  static Event mouse_press(Point p, MouseButton b = MouseButton::Left) {
    Event e = of(Kind::MousePress);
    e.position = p, e.button = b;
    return e;
  }
  static Event mouse_release(Point p, MouseButton b = MouseButton::Left) {
    Event e = of(Kind::MouseRelease);
    e.position = p, e.button = b;
    return e;
  }
  static Event wheel_by(Point p, Point delta) {
    Event e = of(Kind::MouseWheel);
    e.position = p, e.wheel = delta;
    return e;
  }
  static Event key_press(Key k, std::string text = {}, Modifiers m = {}) {
    Event e = of(Kind::KeyPress);
    e.key = k, e.text = std::move(text), e.modifiers = m;
    return e;
  }
  bool is_mouse() const { return kind <= Kind::MouseLeft; }
};

// Whether a widget used the event: a captured event is not offered to keyboard subscriptions,
// and in a stack it is not offered to the layers below.
enum class Status : std::uint8_t { Ignored, Captured };

inline Status merge(Status a, Status b) {
  return a == Status::Captured || b == Status::Captured ? Status::Captured : Status::Ignored;
}

}  // namespace tesmar::studio_ui
