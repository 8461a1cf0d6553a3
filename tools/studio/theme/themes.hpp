// The Studio's two built-in palettes, `tesmar-dark` and `tesmar-light`: 27 colours with fixed
// roles, the window theme the kit is handed for each, and the lookup of a palette from whatever
// theme a window holds. Every Studio style asks `palette_for_theme` on each evaluation, so no
// view holds a colour and a theme change restyles everything on the next redraw. Colour values
// are float literals written once here; comparisons elsewhere are exact.
#pragma once

#include <array>
#include <string_view>

#include "studio-ui/color.hpp"
#include "studio-ui/theme.hpp"

namespace tesmar::studio::themes {

using studio_ui::Color;

struct Palette {
  Color background;
  Color surface_panel;
  Color surface_low;
  Color surface_inset;
  Color surface_well;
  Color surface_high;
  Color surface_chrome;
  Color hover;
  Color active;
  Color selection;
  Color hover_tint;
  Color control;
  Color control_hover;
  Color control_pressed;
  Color accent;
  Color primary;
  Color info;
  Color success;
  Color warning;
  Color danger;
  Color neutral;
  Color text;
  Color text_secondary;
  Color text_muted;
  Color border;
  Color hairline;
  Color focus_ring;
  friend bool operator==(const Palette&, const Palette&) = default;

  static constexpr std::size_t kSize = 27;
  // The colours in field order (position 0 is `background`).
  std::array<Color, kSize> colors() const;
  const Color& at(std::size_t position) const;
};

struct PaletteDefinition {
  std::string_view id;     // also the name of the window theme built from it
  std::string_view label;  // shown in the settings panel
  Palette palette;
  bool light = false;
};

inline constexpr std::string_view kDarkId = "tesmar-dark";
inline constexpr std::string_view kLightId = "tesmar-light";

// The two definitions, dark first.
const std::array<PaletteDefinition, 2>& built_in_palettes();
const PaletteDefinition& dark();
const PaletteDefinition& light();

// The built-in definition of that exact name when its appearance matches `light`, else the
// default of the appearance. Never fails.
const PaletteDefinition& resolve_theme(std::string_view name, bool light);

// The kit theme of a definition: its name, six base colours, and the derived background scale
// with four shades replaced by palette surfaces.
studio_ui::Theme window_theme(const PaletteDefinition& definition);

// The palette of any theme: by exact name for the two built-in ones, else by the luminance of
// the theme's background (light at 0.5 and above; dark also when it is not a number).
Palette palette_for_theme(const studio_ui::Theme& theme);

}  // namespace tesmar::studio::themes
