#include "studio/components/shell_theme.hpp"

namespace tesmar::studio::components {

namespace {

using studio_ui::Color;
using studio_ui::InputStatus;
using studio_ui::kTransparent;

constexpr std::string_view kShaPrefix = "sha256:";
constexpr std::string_view kEllipsis = "\u2026";

// The first `n` characters of `s` (whole UTF-8 sequences).
std::string_view first_chars(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t k = 0; k < n && i < s.size(); ++k) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
  }
  return s.substr(0, i);
}

ButtonStyle plain(std::optional<Color> bg, Color text) {
  ButtonStyle s;
  s.background = bg;
  s.text_color = text;
  s.border = {kTransparent, 0, 4};
  return s;
}

}  // namespace

std::string_view status_tone_label(StatusTone tone) {
  switch (tone) {
    case StatusTone::Success:
      return "Completed";
    case StatusTone::Danger:
      return "Failed";
    case StatusTone::Warning:
      return "Pending";
    case StatusTone::Accent:
      return "Intent";
    case StatusTone::Info:
      return "Atom";
    case StatusTone::Negation:
      return "Negation";
    case StatusTone::Retracted:
      return "Retracted";
    case StatusTone::Neutral:
      return "Neutral";
  }
  return "";
}

ButtonStyle button_nav(const Theme& theme, ButtonStatus status, bool selected) {
  themes::Palette p = themes::palette_for_theme(theme);
  if (selected) return plain(p.accent.with_alpha(0.18f), p.accent);
  switch (status) {
    case ButtonStatus::Active:
      return plain(kTransparent, p.text_secondary);
    case ButtonStatus::Hovered:
      return plain(p.control_hover, p.text);
    case ButtonStatus::Pressed:
      return plain(p.control_pressed, p.text);
    case ButtonStatus::Disabled:
      return plain(kTransparent, p.text_muted);
  }
  return plain(kTransparent, p.text_secondary);
}

ButtonStyle button_primary(const Theme& theme, ButtonStatus status) {
  themes::Palette p = themes::palette_for_theme(theme);
  constexpr Color kWhite{1.0f, 1.0f, 1.0f, 1.0f};
  switch (status) {
    case ButtonStatus::Active:
      return plain(p.primary, kWhite);
    case ButtonStatus::Hovered:
      return plain(p.accent, p.background);
    case ButtonStatus::Pressed:
      return plain(Color{p.primary.r * 0.8f, p.primary.g * 0.8f, p.primary.b * 0.8f, 1.0f}, kWhite);
    case ButtonStatus::Disabled:
      return plain(p.active, p.text_muted);
  }
  return plain(p.primary, kWhite);
}

ButtonStyle button_secondary(const Theme& theme, ButtonStatus status) {
  themes::Palette p = themes::palette_for_theme(theme);
  switch (status) {
    case ButtonStatus::Active:
      return plain(p.control, p.text);
    case ButtonStatus::Hovered:
      return plain(p.control_hover, p.text);
    case ButtonStatus::Pressed:
      return plain(p.control_pressed, p.text);
    case ButtonStatus::Disabled:
      return plain(p.control.with_alpha(0.46f), p.text_muted);
  }
  return plain(p.control, p.text);
}

ContainerStyle surface_base(const Theme& theme) { return surface_style_for(theme, SurfaceLevel::Base); }
ContainerStyle surface_low(const Theme& theme) { return surface_style_for(theme, SurfaceLevel::Low); }
ContainerStyle surface_well(const Theme& theme) { return surface_style_for(theme, SurfaceLevel::Well); }
ContainerStyle surface_high(const Theme& theme) { return surface_style_for(theme, SurfaceLevel::High); }
ContainerStyle surface_active(const Theme& theme) { return row_style_for(theme, RowTone::Active); }

TextInputStyle text_input_technical(const Theme& theme, TextInputStatus status) {
  themes::Palette p = themes::palette_for_theme(theme);
  TextInputStyle s;
  s.background = p.surface_well;
  s.border = {kTransparent, 0, 4};
  s.icon = p.text_secondary;
  s.placeholder = p.text_muted;
  s.value = p.text;
  s.selection = p.accent.with_alpha(0.3f);
  switch (status.status) {
    case InputStatus::Active:
      break;
    case InputStatus::Hovered:
      s.border = {p.border, 1, 4};
      break;
    case InputStatus::Focused:
      s.border = {p.accent, 1, 4};
      break;
    case InputStatus::Disabled:
      s.background = p.surface_low;
      s.value = p.text_muted;
      break;
  }
  return s;
}

ContainerStyle status_chip(const Theme& theme, StatusTone tone) {
  themes::Palette p = themes::palette_for_theme(theme);
  Color text = p.text_secondary;
  Color bg = p.text.with_alpha(0.08f);
  switch (tone) {
    case StatusTone::Success:
      text = p.success, bg = p.success.with_alpha(0.1f);
      break;
    case StatusTone::Danger:
      text = p.danger, bg = p.danger.with_alpha(0.12f);
      break;
    case StatusTone::Warning:
      text = p.warning, bg = p.warning.with_alpha(0.1f);
      break;
    case StatusTone::Accent:
      text = p.accent, bg = p.accent.with_alpha(0.1f);
      break;
    case StatusTone::Info:
      text = p.info, bg = p.info.with_alpha(0.1f);
      break;
    case StatusTone::Negation:
      text = {0.9f, 0.5f, 0.75f, 1.0f}, bg = text.with_alpha(0.1f);
      break;
    case StatusTone::Retracted:
      text = {0.5f, 0.51f, 0.55f, 1.0f}, bg = text.with_alpha(0.1f);
      break;
    case StatusTone::Neutral:
      break;
  }
  ContainerStyle s;
  s.text_color = text;
  s.background = bg;
  s.border = {kTransparent, 0, 4};
  return s;
}

ContainerStyle table_row(const Theme& theme, bool selected) {
  themes::Palette p = themes::palette_for_theme(theme);
  ContainerStyle s;
  s.text_color = p.text;
  s.background = selected ? p.active : p.surface_low;
  s.border = {kTransparent, 0, 2};
  return s;
}

std::string truncate_digest(std::string_view text) {
  if (text.find(kEllipsis) != std::string_view::npos || text.find("...") != std::string_view::npos) {
    return std::string(text);
  }
  if (text.size() < 7) return std::string(text);
  if (text.starts_with(kShaPrefix) && text.size() >= kShaPrefix.size() + 9) {
    return std::string(kShaPrefix) + std::string(first_chars(text.substr(kShaPrefix.size()), 8)) +
           std::string(kEllipsis);
  }
  std::string_view head = first_chars(text, 8);
  if (head.size() < text.size()) return std::string(head) + std::string(kEllipsis);
  return std::string(text);
}

}  // namespace tesmar::studio::components
