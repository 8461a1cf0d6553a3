#include "studio-ui/style.hpp"

namespace tesmar::studio_ui {

ButtonStyle default_button_style(const Theme& theme, ButtonStatus status) {
  const auto& p = theme.extended;
  ButtonStyle s;
  s.border.radius = 2;
  s.text_color = theme.base.background;
  switch (status) {
    case ButtonStatus::Active:
      s.background = p.primary[2];
      break;
    case ButtonStatus::Hovered:
      s.background = p.primary[0];
      break;
    case ButtonStatus::Pressed:
      s.background = p.primary[1];
      break;
    case ButtonStatus::Disabled:
      s.background = p.primary[2].with_alpha(0.5f);
      s.text_color = theme.base.background.with_alpha(0.5f);
      break;
  }
  return s;
}

TextInputStyle default_text_input_style(const Theme& theme, TextInputStatus status) {
  const auto& p = theme.extended;
  TextInputStyle s;
  s.background = p.shade(Shade::Base);
  s.border = {p.shade(Shade::Strong), 1, 2};
  s.icon = p.shade(Shade::Stronger);
  s.placeholder = p.shade(Shade::Strongest);
  s.value = theme.base.text;
  s.selection = p.primary[1];
  if (status.status == InputStatus::Focused) s.border.color = theme.base.primary;
  if (status.status == InputStatus::Disabled) {
    s.background = p.shade(Shade::Weak);
    s.value = s.placeholder;
  }
  return s;
}

ScrollStyle default_scroll_style(const Theme& theme, ScrollStatus status) {
  const auto& p = theme.extended;
  ScrollStyle s;
  Rail rail{p.shade(Shade::Weak), {}, {p.shade(Shade::Strong), {kTransparent, 0, 2}}};
  if (status != ScrollStatus::Active) rail.scroller.color = p.shade(Shade::Strongest);
  s.vertical_rail = rail;
  s.horizontal_rail = rail;
  return s;
}

}  // namespace tesmar::studio_ui
