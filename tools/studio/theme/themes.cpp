#include "studio/theme/themes.hpp"

#include <cmath>

namespace tesmar::studio::themes {

namespace {

constexpr Color rgba(float r, float g, float b, float a = 1.0f) { return {r, g, b, a}; }

constexpr Palette kDark{
    .background = rgba(0.055f, 0.055f, 0.063f),
    .surface_panel = rgba(0.102f, 0.102f, 0.122f),
    .surface_low = rgba(0.102f, 0.102f, 0.122f),
    .surface_inset = rgba(0.078f, 0.078f, 0.094f),
    .surface_well = rgba(0.078f, 0.078f, 0.094f),
    .surface_high = rgba(0.173f, 0.173f, 0.204f),
    .surface_chrome = rgba(0.055f, 0.055f, 0.063f),
    .hover = rgba(0.133f, 0.133f, 0.157f),
    .active = rgba(0.173f, 0.173f, 0.204f),
    .selection = rgba(0.769f, 0.71f, 0.992f, 0.14f),
    .hover_tint = rgba(0.62f, 0.64f, 0.7f, 0.08f),
    .control = rgba(0.145f, 0.145f, 0.172f),
    .control_hover = rgba(0.181f, 0.181f, 0.216f),
    .control_pressed = rgba(0.22f, 0.22f, 0.258f),
    .accent = rgba(0.769f, 0.71f, 0.992f),
    .primary = rgba(0.427f, 0.157f, 0.851f),
    .info = rgba(0.45f, 0.82f, 0.78f),
    .success = rgba(0.52f, 0.88f, 0.62f),
    .warning = rgba(0.96f, 0.78f, 0.35f),
    .danger = rgba(0.98f, 0.62f, 0.6f),
    .neutral = rgba(0.62f, 0.64f, 0.7f),
    .text = rgba(0.93f, 0.94f, 0.96f),
    .text_secondary = rgba(0.62f, 0.64f, 0.7f),
    .text_muted = rgba(0.42f, 0.44f, 0.5f),
    .border = rgba(0.85f, 0.86f, 0.9f, 0.14f),
    .hairline = rgba(0.85f, 0.86f, 0.9f, 0.08f),
    .focus_ring = rgba(0.769f, 0.71f, 0.992f, 0.75f),
};

constexpr Palette kLight{
    .background = rgba(0.957f, 0.965f, 0.976f),
    .surface_panel = rgba(0.902f, 0.918f, 0.941f),
    .surface_low = rgba(0.984f, 0.988f, 0.996f),
    .surface_inset = rgba(0.925f, 0.937f, 0.957f),
    .surface_well = rgba(0.886f, 0.902f, 0.929f),
    .surface_high = rgba(1.0f, 1.0f, 1.0f),
    .surface_chrome = rgba(0.957f, 0.965f, 0.976f),
    .hover = rgba(0.902f, 0.918f, 0.941f),
    .active = rgba(0.855f, 0.878f, 0.914f),
    .selection = rgba(0.294f, 0.271f, 0.898f, 0.12f),
    .hover_tint = rgba(0.341f, 0.384f, 0.455f, 0.08f),
    .control = rgba(0.925f, 0.937f, 0.957f),
    .control_hover = rgba(0.886f, 0.902f, 0.929f),
    .control_pressed = rgba(0.835f, 0.859f, 0.898f),
    .accent = rgba(0.294f, 0.271f, 0.898f),
    .primary = rgba(0.294f, 0.271f, 0.898f),
    .info = rgba(0.0f, 0.42f, 0.4f),
    .success = rgba(0.078f, 0.478f, 0.235f),
    .warning = rgba(0.69f, 0.38f, 0.0f),
    .danger = rgba(0.76f, 0.11f, 0.11f),
    .neutral = rgba(0.341f, 0.384f, 0.455f),
    .text = rgba(0.071f, 0.082f, 0.102f),
    .text_secondary = rgba(0.341f, 0.384f, 0.455f),
    .text_muted = rgba(0.573f, 0.604f, 0.659f),
    .border = rgba(0.071f, 0.082f, 0.102f, 0.14f),
    .hairline = rgba(0.071f, 0.082f, 0.102f, 0.1f),
    .focus_ring = rgba(0.294f, 0.271f, 0.898f, 0.7f),
};

const std::array<PaletteDefinition, 2> kDefinitions{{
    {kDarkId, "Tesmar Dark", kDark, false},
    {kLightId, "Tesmar Light", kLight, true},
}};

}  // namespace

std::array<Color, Palette::kSize> Palette::colors() const {
  return {background, surface_panel,  surface_low, surface_inset, surface_well, surface_high,  surface_chrome,
          hover,      active,         selection,   hover_tint,    control,      control_hover, control_pressed,
          accent,     primary,        info,        success,       warning,      danger,        neutral,
          text,       text_secondary, text_muted,  border,        hairline,     focus_ring};
}

const Color& Palette::at(std::size_t position) const {
  const Color* fields[kSize] = {
      &background, &surface_panel,  &surface_low, &surface_inset, &surface_well, &surface_high,  &surface_chrome,
      &hover,      &active,         &selection,   &hover_tint,    &control,      &control_hover, &control_pressed,
      &accent,     &primary,        &info,        &success,       &warning,      &danger,        &neutral,
      &text,       &text_secondary, &text_muted,  &border,        &hairline,     &focus_ring};
  return *fields[position < kSize ? position : 0];
}

const std::array<PaletteDefinition, 2>& built_in_palettes() { return kDefinitions; }
const PaletteDefinition& dark() { return kDefinitions[0]; }
const PaletteDefinition& light() { return kDefinitions[1]; }

const PaletteDefinition& resolve_theme(std::string_view name, bool want_light) {
  if (name == kLightId && light().light == want_light) return light();
  if (name == kDarkId && dark().light == want_light) return dark();
  return want_light ? light() : dark();
}

studio_ui::Theme window_theme(const PaletteDefinition& definition) {
  const Palette& p = definition.palette;
  studio_ui::Theme t = studio_ui::Theme::custom(std::string(definition.id),
                                                {p.background, p.text, p.primary, p.success, p.warning, p.danger});
  using studio_ui::Shade;
  t.extended.shade(Shade::Base) = p.background;
  t.extended.shade(Shade::Weak) = p.surface_low;
  t.extended.shade(Shade::Strong) = p.surface_inset;
  t.extended.shade(Shade::Strongest) = p.surface_well;
  return t;
}

Palette palette_for_theme(const studio_ui::Theme& theme) {
  if (theme.name == kLightId) return kLight;
  if (theme.name == kDarkId) return kDark;
  float y = theme.base.background.luminance();
  if (std::isnan(y) || y < 0.5f) return kDark;
  return kLight;
}

}  // namespace tesmar::studio::themes
