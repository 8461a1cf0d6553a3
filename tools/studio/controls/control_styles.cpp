#include "studio/controls/control_styles.hpp"

#include "studio/theme/theme_roles.hpp"
#include "studio/theme/themes.hpp"

namespace tesmar::studio {

namespace {

using studio_ui::ButtonStatus;
using studio_ui::ButtonStyle;
using studio_ui::Color;
using studio_ui::Theme;

constexpr Color kNone{0.0f, 0.0f, 0.0f, 0.0f};
constexpr Color kLegacyHover{0.133f, 0.133f, 0.157f, 1.0f};
constexpr Color kLegacyActive{0.173f, 0.173f, 0.204f, 1.0f};
constexpr Color kLegacySecondary{0.62f, 0.64f, 0.70f, 1.0f};
constexpr Color kLegacyText{0.93f, 0.94f, 0.96f, 1.0f};
constexpr Color kLegacyBorder{0.85f, 0.86f, 0.90f, 0.14f};
constexpr Color kLegacyAccent{0.769f, 0.71f, 0.992f, 1.0f};
constexpr Color kLegacyDanger{0.98f, 0.62f, 0.60f, 1.0f};

bool hovered(ButtonStatus s) { return s == ButtonStatus::Hovered || s == ButtonStatus::Pressed; }

ButtonStyle style(std::optional<Color> background, Color text, Color border) {
  ButtonStyle s;
  s.background = background;
  s.text_color = text;
  s.border = {border, 1.0f, 4.0f};
  return s;
}

}  // namespace

ButtonStyle auth_modal::secondary_button_style(const Theme& theme, ButtonStatus status) {
  std::optional<Color> bg;
  if (hovered(status)) bg = theme_roles::color(theme, kLegacyHover);
  return style(bg, theme_roles::color(theme, kLegacySecondary), theme_roles::color(theme, kLegacyBorder));
}

ButtonStyle leader::action_link_style(const Theme& theme, ButtonStatus status) {
  return auth_modal::secondary_button_style(theme, status);
}

ButtonStyle workspace_modal::mode_tab_style(const Theme& theme, ButtonStatus status, bool selected) {
  Color text = theme_roles::color(theme, kLegacyText);
  if (selected) return style(theme_roles::color(theme, kLegacyActive), text, theme_roles::color(theme, kLegacyBorder));
  return style(hovered(status) ? theme_roles::color(theme, kLegacyHover) : kNone, text, kNone);
}

ButtonStyle activity::empty_state_cta_style(const Theme& theme, ButtonStatus status) {
  themes::Palette p = themes::palette_for_theme(theme);
  if (hovered(status)) return style(p.accent.with_alpha(0.08f), p.text, p.accent.with_alpha(0.55f));
  return style(kNone, p.text, p.accent.with_alpha(0.35f));
}

Color drill_inspector::theme_color(const Theme& theme, Color legacy) {
  return theme_roles::activity_color(theme, legacy);
}

ButtonStyle drill_inspector::ontology_body_style(const Theme& theme, ButtonStatus status) {
  Color c = theme_color(theme, kLegacyAccent);
  if (hovered(status)) return style(c.with_alpha(0.14f), c, c.with_alpha(0.55f));
  return style(c.with_alpha(0.08f), c, c.with_alpha(0.35f));
}

ButtonStyle drill_inspector::operator_button_style(const Theme& theme, ButtonStatus status, bool destructive) {
  themes::Palette p = themes::palette_for_theme(theme);
  Color bg = hovered(status) ? p.hover : p.surface_inset;
  if (destructive) {
    Color d = theme_color(theme, kLegacyDanger);
    return style(bg, d, d.with_alpha(hovered(status) ? 0.55f : 0.35f));
  }
  return style(bg, p.text, p.border);
}

}  // namespace tesmar::studio
