// The window theme the kit draws with: a name, six base colours and the shade scales derived
// from them that the kit's stock styles use. An application hands the kit one theme per window
// and every style callback receives it on each draw, so a theme change restyles everything on
// the next redraw. The two built-in themes are plain light and dark ones for programs that bring
// none of their own.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "studio-ui/color.hpp"

namespace tesmar::studio_ui {

struct BasePalette {
  Color background;
  Color text;
  Color primary;
  Color success;
  Color warning;
  Color danger;
  friend bool operator==(const BasePalette&, const BasePalette&) = default;
};

// The background scale: the base colour and seven shades of growing contrast toward the text.
enum class Shade : std::uint8_t { Base, Weakest, Weaker, Weak, Neutral, Strong, Stronger, Strongest };

struct ExtendedPalette {
  std::array<Color, 8> background{};  // indexed by Shade
  std::array<Color, 3> primary{};     // base, weak, strong
  std::array<Color, 3> success{};
  std::array<Color, 3> warning{};
  std::array<Color, 3> danger{};
  bool is_dark = false;
  friend bool operator==(const ExtendedPalette&, const ExtendedPalette&) = default;

  Color& shade(Shade s) { return background[static_cast<std::size_t>(s)]; }
  const Color& shade(Shade s) const { return background[static_cast<std::size_t>(s)]; }
};

// Derives the extended palette from the base colours: background shades step toward the text
// colour, the tone scales toward the background.
ExtendedPalette derive_extended(const BasePalette& base);

struct Theme {
  std::string name;
  BasePalette base;
  ExtendedPalette extended;
  friend bool operator==(const Theme&, const Theme&) = default;

  // A custom theme whose extended palette is derived from `base`.
  static Theme custom(std::string name, BasePalette base);
  static Theme light();  // named "Light", white background
  static Theme dark();   // named "Dark", near-black background
};

}  // namespace tesmar::studio_ui
