#include "studio/components/styles.hpp"

namespace tesmar::studio::components {

namespace {

using studio_ui::Border;
using studio_ui::Color;
using studio_ui::InputStatus;
using studio_ui::kTransparent;
using themes::Palette;

constexpr Color kWhite{1.0f, 1.0f, 1.0f, 1.0f};
constexpr Color kDarkContrast{0.071f, 0.082f, 0.102f, 1.0f};

ContainerStyle box(std::optional<Color> text, std::optional<Color> bg, Color border, float width, float radius) {
  ContainerStyle s;
  s.text_color = text;
  s.background = bg;
  s.border = {border, width, radius};
  return s;
}

}  // namespace

Color contrast_text(Color fill) { return fill.luminance() < 0.56f ? kWhite : kDarkContrast; }

ContainerStyle surface_style_for(const Theme& theme, SurfaceLevel level) {
  Palette p = themes::palette_for_theme(theme);
  switch (level) {
    case SurfaceLevel::Base:
      return box(p.text, p.background, kTransparent, 0, 0);
    case SurfaceLevel::Panel:
      return box(p.text, p.surface_panel, p.hairline, 1, 0);
    case SurfaceLevel::Low:
      return box(p.text, p.surface_low, p.hairline, 1, 0);
    case SurfaceLevel::Inset:
      return box(p.text, p.surface_inset, p.hairline, 1, 0);
    case SurfaceLevel::Well:
      return box(p.text, p.surface_well, p.border, 1, 2);
    case SurfaceLevel::High:
      return box(p.text, p.surface_high, p.border, 1, 4);
    case SurfaceLevel::Chrome:
      return box(p.text, p.surface_chrome, p.hairline, 1, 0);
  }
  return box(p.text, p.background, kTransparent, 0, 0);
}

ContainerStyle row_style_for(const Theme& theme, RowTone tone) {
  Palette p = themes::palette_for_theme(theme);
  switch (tone) {
    case RowTone::Plain:
      return box(p.text, std::nullopt, kTransparent, 0, 0);
    case RowTone::Hover:
      return box(p.text, p.hover, kTransparent, 0, 0);
    case RowTone::Active:
      return box(p.text, p.active, kTransparent, 0, 0);
    case RowTone::Selected:
      return box(p.text, p.selection, kTransparent, 0, 0);
    case RowTone::SelectedFocused:
      return box(p.text, p.selection, p.focus_ring, 1, 0);
    case RowTone::Muted:
      return box(p.text_muted, std::nullopt, kTransparent, 0, 0);
    case RowTone::HoverTint:
      return box(p.text, p.hover_tint, kTransparent, 0, 0);
    case RowTone::Success:
      return box(p.text, p.success.with_alpha(0.1f), kTransparent, 0, 0);
    case RowTone::Warning:
      return box(p.text, p.warning.with_alpha(0.1f), kTransparent, 0, 0);
    case RowTone::Danger:
      return box(p.text, p.danger.with_alpha(0.1f), kTransparent, 0, 0);
  }
  return box(p.text, std::nullopt, kTransparent, 0, 0);
}

ContainerStyle tooltip_style(const Theme& theme) { return surface_style_for(theme, SurfaceLevel::High); }

ContainerStyle hairline_style_for(const Theme& theme) {
  return box(std::nullopt, themes::palette_for_theme(theme).hairline, kTransparent, 0, 0);
}

ScrollStyle quiet_scrollbar_style(const Theme& theme, ScrollStatus status) {
  Palette p = themes::palette_for_theme(theme);
  ScrollStyle s;
  studio_ui::Rail rail;
  rail.background = std::nullopt;
  rail.border = {kTransparent, 0, 0};
  if (status == ScrollStatus::Active) {
    rail.scroller = {kTransparent, {kTransparent, 0, 0}};
  } else {
    rail.scroller = {p.text_muted, {kTransparent, 0, 3}};
  }
  s.vertical_rail = rail;
  s.horizontal_rail = rail;
  return s;
}

ButtonStyle button_style_from_palette(const Palette& p, ButtonTone tone, ButtonStatus status) {
  ButtonStyle s;
  s.border = {kTransparent, 0, 4};
  if (status == ButtonStatus::Disabled) {
    s.background = kTransparent;
    s.text_color = p.text_muted;
    return s;
  }
  switch (tone) {
    case ButtonTone::Primary: {
      Color fill = status == ButtonStatus::Active ? p.primary : p.accent;
      s.background = fill;
      s.text_color = contrast_text(fill);
      break;
    }
    case ButtonTone::Secondary:
      s.background = status == ButtonStatus::Active    ? p.control
                     : status == ButtonStatus::Hovered ? p.control_hover
                                                       : p.control_pressed;
      s.text_color = p.text;
      break;
    case ButtonTone::Ghost:
      s.background = status == ButtonStatus::Active    ? kTransparent
                     : status == ButtonStatus::Hovered ? p.control_hover
                                                       : p.control_pressed;
      s.text_color = status == ButtonStatus::Active ? p.text_secondary : p.text;
      break;
    case ButtonTone::Danger:
      s.background = p.danger.with_alpha(status == ButtonStatus::Active    ? 0.12f
                                         : status == ButtonStatus::Hovered ? 0.16f
                                                                           : 0.22f);
      s.text_color = p.danger;
      break;
  }
  return s;
}

ButtonStyle button_style_for_theme(const Theme& theme, ButtonTone tone, ButtonStatus status) {
  return button_style_from_palette(themes::palette_for_theme(theme), tone, status);
}

studio_ui::ButtonStyleFn button_style(ButtonTone tone) {
  return [tone](const Theme& t, ButtonStatus s) { return button_style_for_theme(t, tone, s); };
}

TextInputStyle text_input_style_for_theme(const Theme& theme, bool filled, TextInputStatus status) {
  Palette p = themes::palette_for_theme(theme);
  TextInputStyle s;
  s.background = filled ? p.surface_well : kTransparent;
  s.icon = p.text_secondary;
  s.placeholder = p.text_muted;
  s.value = p.text;
  s.selection = p.accent.with_alpha(0.3f);
  switch (status.status) {
    case InputStatus::Active:
      s.border = {kTransparent, 0, 2};
      break;
    case InputStatus::Hovered:
      s.border = {p.border, 1, 2};
      break;
    case InputStatus::Focused:
      s.border = {p.focus_ring, 1, 2};
      break;
    case InputStatus::Disabled:
      s.background = p.surface_low;
      s.border = {kTransparent, 0, 2};
      s.value = p.text_muted;
      break;
  }
  return s;
}

studio_ui::TextInputStyleFn text_input_style(bool filled) {
  return [filled](const Theme& t, TextInputStatus s) { return text_input_style_for_theme(t, filled, s); };
}

studio_ui::ButtonStyleFn compact_control_style(bool selected) {
  return [selected](const Theme& t, ButtonStatus status) {
    Palette p = themes::palette_for_theme(t);
    ButtonStyle s;
    if (selected) {
      s.background = p.active;
      s.text_color = p.text;
      s.border = {p.accent.with_alpha(0.64f), 1, 4};
    } else {
      bool lit = status == ButtonStatus::Hovered || status == ButtonStatus::Pressed;
      s.background = lit ? p.hover : kTransparent;
      s.text_color = p.text_secondary;
      s.border = {p.border, 1, 4};
    }
    return s;
  };
}

studio_ui::ButtonStyleFn inspector_tab_button_style(bool enabled, bool selected) {
  return [enabled, selected](const Theme& t, ButtonStatus status) {
    Palette p = themes::palette_for_theme(t);
    ButtonStyle s;
    s.border = {kTransparent, 0, 2};
    if (!enabled) {
      s.text_color = p.text_muted;
      s.background = selected ? p.active : kTransparent;
    } else if (selected) {
      s.background = p.active;
      s.text_color = p.text;
    } else if (status == ButtonStatus::Hovered) {
      s.background = p.hover;
      s.text_color = p.text;
    } else if (status == ButtonStatus::Pressed) {
      s.background = p.active;
      s.text_color = p.text;
    } else {
      s.background = kTransparent;
      s.text_color = p.text_secondary;
    }
    return s;
  };
}

studio_ui::ContainerStyleFn surface(SurfaceLevel level) {
  return [level](const Theme& t) { return surface_style_for(t, level); };
}
studio_ui::ContainerStyleFn row_style(RowTone tone) {
  return [tone](const Theme& t) { return row_style_for(t, tone); };
}
studio_ui::ContainerStyleFn tooltip_box() {
  return [](const Theme& t) { return tooltip_style(t); };
}
studio_ui::ScrollStyleFn quiet_scrollbar() {
  return [](const Theme& t, ScrollStatus s) { return quiet_scrollbar_style(t, s); };
}

studio_ui::ColorFn role(Role r) {
  return [r](const Theme& t) { return themes::palette_for_theme(t).*r; };
}
studio_ui::ColorFn role_with_alpha(Role r, float alpha) {
  return [r, alpha](const Theme& t) { return (themes::palette_for_theme(t).*r).with_alpha(alpha); };
}

}  // namespace tesmar::studio::components
