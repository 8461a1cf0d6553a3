// The style records the kit's widgets are drawn with, the interaction statuses they are drawn
// in, and the style callbacks (theme and status to style) that views install on widgets. A
// callback runs on every draw; it keeps no state.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "studio-ui/color.hpp"
#include "studio-ui/geometry.hpp"
#include "studio-ui/theme.hpp"

namespace tesmar::studio_ui {

struct Border {
  Color color = kTransparent;
  float width = 0;
  float radius = 0;  // the same on all four corners
  friend bool operator==(const Border&, const Border&) = default;
};

struct Shadow {
  Color color = kTransparent;
  Point offset;
  float blur = 0;
  friend bool operator==(const Shadow&, const Shadow&) = default;
};

struct ContainerStyle {
  std::optional<Color> text_color;  // inherited by the content when set
  std::optional<Color> background;
  Border border;
  Shadow shadow;
  friend bool operator==(const ContainerStyle&, const ContainerStyle&) = default;
};

struct ButtonStyle {
  std::optional<Color> background;
  Color text_color = kBlack;
  Border border;
  Shadow shadow;
  bool snap = false;
  friend bool operator==(const ButtonStyle&, const ButtonStyle&) = default;
};

struct TextInputStyle {
  std::optional<Color> background;
  Border border;
  Color icon = kBlack;
  Color placeholder = kBlack;
  Color value = kBlack;
  Color selection = kBlack;
  friend bool operator==(const TextInputStyle&, const TextInputStyle&) = default;
};

struct Scroller {
  Color color = kTransparent;
  Border border;
  friend bool operator==(const Scroller&, const Scroller&) = default;
};

struct Rail {
  std::optional<Color> background;
  Border border;
  Scroller scroller;
  friend bool operator==(const Rail&, const Rail&) = default;
};

struct ScrollStyle {
  ContainerStyle container;
  Rail vertical_rail;
  Rail horizontal_rail;
  std::optional<Color> gap;
  friend bool operator==(const ScrollStyle&, const ScrollStyle&) = default;
};

enum class ButtonStatus : std::uint8_t { Active, Hovered, Pressed, Disabled };
enum class InputStatus : std::uint8_t { Active, Hovered, Focused, Disabled };
enum class ScrollStatus : std::uint8_t { Active, Hovered, Dragged };

// A text input's status with whether the pointer is over it while focused.
struct TextInputStatus {
  InputStatus status = InputStatus::Active;
  bool hovered = false;
  friend bool operator==(const TextInputStatus&, const TextInputStatus&) = default;
};

using ContainerStyleFn = std::function<ContainerStyle(const Theme&)>;
using ButtonStyleFn = std::function<ButtonStyle(const Theme&, ButtonStatus)>;
using TextInputStyleFn = std::function<TextInputStyle(const Theme&, TextInputStatus)>;
using ScrollStyleFn = std::function<ScrollStyle(const Theme&, ScrollStatus)>;
using ColorFn = std::function<Color(const Theme&)>;

// The stock styles, from the theme's extended palette.
ButtonStyle default_button_style(const Theme& theme, ButtonStatus status);
TextInputStyle default_text_input_style(const Theme& theme, TextInputStatus status);
ScrollStyle default_scroll_style(const Theme& theme, ScrollStatus status);

}  // namespace tesmar::studio_ui
