// The style functions through which every Studio surface, row, button, text input, tooltip and
// scroll area takes its colours from the current palette, and the two small widgets built on
// them: the one-pixel divider and the text input with a right-click "Paste" menu. Each function
// resolves the palette from the theme it is handed, on every call; none keeps state.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "studio-ui/element.hpp"
#include "studio-ui/style.hpp"
#include "studio/fonts/fonts.hpp"
#include "studio/theme/themes.hpp"

namespace tesmar::studio::components {

using studio_ui::ButtonStatus;
using studio_ui::ButtonStyle;
using studio_ui::ContainerStyle;
using studio_ui::ScrollStatus;
using studio_ui::ScrollStyle;
using studio_ui::TextInputStatus;
using studio_ui::TextInputStyle;
using studio_ui::Theme;

enum class SurfaceLevel : std::uint8_t { Base, Panel, Low, Inset, Well, High, Chrome };
enum class RowTone : std::uint8_t {
  Plain,
  Hover,
  Active,
  Selected,
  SelectedFocused,
  Muted,
  HoverTint,
  Success,
  Warning,
  Danger,
};
enum class ButtonTone : std::uint8_t { Primary, Secondary, Ghost, Danger };

ContainerStyle surface_style_for(const Theme& theme, SurfaceLevel level);
ContainerStyle row_style_for(const Theme& theme, RowTone tone);
ContainerStyle tooltip_style(const Theme& theme);
ContainerStyle hairline_style_for(const Theme& theme);
ScrollStyle quiet_scrollbar_style(const Theme& theme, ScrollStatus status);

ButtonStyle button_style_from_palette(const themes::Palette& palette, ButtonTone tone, ButtonStatus status);
ButtonStyle button_style_for_theme(const Theme& theme, ButtonTone tone, ButtonStatus status);
studio_ui::ButtonStyleFn button_style(ButtonTone tone);

TextInputStyle text_input_style_for_theme(const Theme& theme, bool filled, TextInputStatus status);
studio_ui::TextInputStyleFn text_input_style(bool filled);

studio_ui::ButtonStyleFn compact_control_style(bool selected);
studio_ui::ButtonStyleFn inspector_tab_button_style(bool enabled, bool selected);

// Opaque white on a dark fill, the light palette's text colour on a light one (luminance 0.56).
studio_ui::Color contrast_text(studio_ui::Color fill);

// Container-style callbacks of the functions above, for installing on widgets.
studio_ui::ContainerStyleFn surface(SurfaceLevel level);
studio_ui::ContainerStyleFn row_style(RowTone tone);
studio_ui::ContainerStyleFn tooltip_box();
studio_ui::ScrollStyleFn quiet_scrollbar();

// A palette role picked on every draw, for texts and icons.
using Role = studio_ui::Color themes::Palette::*;
studio_ui::ColorFn role(Role r);
studio_ui::ColorFn role_with_alpha(Role r, float alpha);

// A full-width, one-pixel line in the hairline colour.
template <class Msg>
studio_ui::Element<Msg> hairline_divider() {
  using namespace studio_ui;
  return container<Msg>(space(kFill, px(1))).width(kFill).height(px(1)).max_width(kUnbounded).style([](const Theme& t) {
    return hairline_style_for(t);
  });
}

// A single-line input whose right-button press asks for a "Paste" menu under it; whether the
// menu is open and what its button does belong to the caller.
template <class Msg>
studio_ui::Element<Msg> paste_menu_text_input_with_security(std::string placeholder, std::string value, bool filled,
                                                            std::optional<std::string> id, bool menu_open, bool secure,
                                                            std::function<Msg(std::string)> on_input,
                                                            std::function<Msg(std::string)> on_paste,
                                                            Msg on_menu_request, Msg on_menu_paste) {
  using namespace studio_ui;
  auto input = text_input<Msg>(std::move(placeholder), std::move(value))
                   .size(14)
                   .font(fonts::ui())
                   .padding(Padding(8, 12))
                   .width(kFill)
                   .secure(secure)
                   .on_input(std::move(on_input))
                   .on_paste(std::move(on_paste))
                   .style(text_input_style(filled));
  if (id) input.id(*id);
  auto col = column<Msg>({mouse_area<Msg>(input).on_right_press(std::move(on_menu_request))}).spacing(4);
  if (menu_open) {
    col.push(container<Msg>(button<Msg>(text("Paste").font(fonts::ui_medium()).size(12).line_height(fonts::kLineHeight))
                                .padding(Padding(4, 12))
                                .style(button_style(ButtonTone::Ghost))
                                .on_press(std::move(on_menu_paste)))
                 .width(px(128))
                 .padding(4)
                 .style(surface(SurfaceLevel::High)));
  }
  return col;
}

}  // namespace tesmar::studio::components
