// Legacy colour constants: views written with fixed colours (the dark palette's values) resolve
// each constant, on every draw, to the colour of the same role in the current palette, so one
// view follows both palettes. A constant matches only by exact equality of all four components;
// any other colour comes back unchanged (a fixed colour, the same in both themes).
#pragma once

#include "studio-ui/color.hpp"
#include "studio-ui/theme.hpp"

namespace tesmar::studio::theme_roles {

// The shell views' table (surfaces, controls, tones and texts).
studio_ui::Color color(const studio_ui::Theme& theme, studio_ui::Color legacy);

// The activity views' table (tones, texts and borders), shared by the activity table, the
// causal timeline and the drill inspector.
studio_ui::Color activity_color(const studio_ui::Theme& theme, studio_ui::Color legacy);

}  // namespace tesmar::studio::theme_roles
