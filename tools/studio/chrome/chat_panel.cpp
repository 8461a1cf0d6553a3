#include "studio/chrome/chat_panel.hpp"

#include "core/text/utf8.hpp"

namespace tesmar::studio::chat_panel {

using studio_ui::kTransparent;

float composer_input_height(std::string_view text) {
  std::size_t lines = 0;
  if (!text.empty()) {
    lines = 1;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\n' && i + 1 < text.size()) ++lines;
    }
  }
  std::size_t chars = core::text::utf8_char_count(text);
  std::size_t rows = std::max(lines, chars / 36 + 1);
  if (rows <= 3) return 72;
  return 72.0f + 24.0f * static_cast<float>(rows - 3);
}

studio_ui::TextInputStyle chat_text_input_style(const studio_ui::Theme& theme, studio_ui::TextInputStatus status) {
  themes::Palette p = themes::palette_for_theme(theme);
  studio_ui::TextInputStyle s;
  s.background = kTransparent;
  s.border = {kTransparent, 0, 0};
  s.icon = p.text_secondary;
  s.placeholder = p.text_muted;
  s.value = status.status == studio_ui::InputStatus::Disabled ? p.text_muted : p.text;
  s.selection = p.accent.with_alpha(0.3f);
  return s;
}

studio_ui::TextEditorStyle chat_text_editor_style(const studio_ui::Theme& theme, studio_ui::TextInputStatus) {
  themes::Palette p = themes::palette_for_theme(theme);
  studio_ui::TextEditorStyle s;
  s.background = kTransparent;
  s.border = {kTransparent, 0, 0};
  s.placeholder = p.text_secondary.with_alpha(0.45f);
  s.value = p.text;
  s.selection = p.accent.with_alpha(0.35f);
  return s;
}

studio_ui::Color chat_icon_color(const studio_ui::Theme& theme, bool toggled, bool enabled) {
  themes::Palette p = themes::palette_for_theme(theme);
  if (!enabled) return p.text_muted;
  return toggled ? p.accent : p.text_secondary;
}

studio_ui::ButtonStyle chat_icon_control_style(const studio_ui::Theme& theme, studio_ui::ButtonStatus status,
                                               bool toggled, bool enabled) {
  themes::Palette p = themes::palette_for_theme(theme);
  studio_ui::ButtonStyle s;
  s.text_color = chat_icon_color(theme, toggled, enabled);
  s.border = {kTransparent, 0, 2};
  if (toggled) {
    s.background = p.accent.with_alpha(0.18f);
    s.border = {p.accent, 1, 2};
  } else if (status == studio_ui::ButtonStatus::Hovered || status == studio_ui::ButtonStatus::Pressed) {
    s.background = p.hover;
  }
  return s;
}

}  // namespace tesmar::studio::chat_panel
