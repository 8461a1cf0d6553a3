#include "studio/chrome/selector_modal.hpp"

namespace tesmar::studio::selector_modal {

using studio_ui::ButtonStatus;
using studio_ui::ButtonStyle;
using studio_ui::kTransparent;

RowTone adjusted_tone(RowTone tone, ButtonStatus status) {
  if (tone == RowTone::Plain) {
    if (status == ButtonStatus::Hovered) return RowTone::Hover;
    if (status == ButtonStatus::Pressed) return RowTone::Active;
    return RowTone::Plain;
  }
  if (tone == RowTone::Hover) return status == ButtonStatus::Pressed ? RowTone::Active : RowTone::Hover;
  return tone;
}

studio_ui::ContainerStyle selector_panel_style(const studio_ui::Theme& theme) {
  return components::surface_style_for(theme, components::SurfaceLevel::High);
}

ButtonStyle selector_row_button_style(const studio_ui::Theme& theme, ButtonStatus status, RowTone tone) {
  auto row = components::row_style_for(theme, adjusted_tone(tone, status));
  ButtonStyle s;
  s.background = row.background;
  s.text_color = row.text_color.value_or(themes::palette_for_theme(theme).text);
  s.border = {row.border.color, row.border.width, 0};
  return s;
}

ButtonStyle selector_action_style(const studio_ui::Theme& theme, ButtonStatus status, bool destructive) {
  themes::Palette p = themes::palette_for_theme(theme);
  ButtonStyle s;
  s.background = status == ButtonStatus::Hovered   ? p.control_hover
                 : status == ButtonStatus::Pressed ? p.control_pressed
                                                   : kTransparent;
  s.text_color = destructive ? p.danger : p.text_secondary;
  s.border = {kTransparent, 0, 2};
  return s;
}

float row_height(const std::string& subtitle, const std::string& detail) {
  if (!detail.empty()) return 68;
  if (!subtitle.empty()) return 52;
  return 34;
}

}  // namespace tesmar::studio::selector_modal
