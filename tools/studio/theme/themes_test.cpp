#include <gtest/gtest.h>

#include <limits>

#include "studio/theme/theme_roles.hpp"
#include "studio/theme/themes.hpp"
#include "studio/theme/typography.hpp"

namespace tesmar::studio::themes {
namespace {

using studio_ui::Color;
using studio_ui::Theme;

std::string hex(Color c) {
  auto v = c.to_rgba8();
  char buf[16];
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", v[0], v[1], v[2]);
  return buf;
}

// The hexadecimal form of every field, in field order, as the palette table gives it.
constexpr const char* kDarkHex[] = {"#0e0e10", "#1a1a1f", "#1a1a1f", "#141418", "#141418", "#2c2c34", "#0e0e10",
                                    "#222228", "#2c2c34", "#c4b5fd", "#9ea3b2", "#25252c", "#2e2e37", "#383842",
                                    "#c4b5fd", "#6d28d9", "#73d1c7", "#85e09e", "#f5c759", "#fa9e99", "#9ea3b2",
                                    "#edf0f5", "#9ea3b2", "#6b7080", "#d9dbe5", "#d9dbe5", "#c4b5fd"};
constexpr const char* kLightHex[] = {"#f4f6f9", "#e6eaf0", "#fbfcfe", "#eceff4", "#e2e6ed", "#ffffff", "#f4f6f9",
                                     "#e6eaf0", "#dae0e9", "#4b45e5", "#576274", "#eceff4", "#e2e6ed", "#d5dbe5",
                                     "#4b45e5", "#4b45e5", "#006b66", "#147a3c", "#b06100", "#c21c1c", "#576274",
                                     "#12151a", "#576274", "#929aa8", "#12151a", "#12151a", "#4b45e5"};

TEST(Palettes, EveryFieldMatchesItsHexadecimalValue) {
  auto d = dark().palette.colors();
  auto l = light().palette.colors();
  for (std::size_t i = 0; i < Palette::kSize; ++i) {
    EXPECT_EQ(hex(d[i]), kDarkHex[i]) << "dark field " << i;
    EXPECT_EQ(hex(l[i]), kLightHex[i]) << "light field " << i;
    EXPECT_EQ(dark().palette.at(i), d[i]);
  }
  EXPECT_EQ(dark().palette.selection.a, 0.14f);
  EXPECT_EQ(light().palette.hairline.a, 0.1f);
  EXPECT_EQ(dark().palette.focus_ring.a, 0.75f);
}

TEST(Palettes, DefinitionsInOrder) {
  const auto& defs = built_in_palettes();
  EXPECT_EQ(defs[0].id, "tesmar-dark");
  EXPECT_EQ(defs[0].label, "Tesmar Dark");
  EXPECT_FALSE(defs[0].light);
  EXPECT_EQ(defs[1].id, "tesmar-light");
  EXPECT_EQ(defs[1].label, "Tesmar Light");
  EXPECT_TRUE(defs[1].light);
}

struct ResolveCase {
  std::string_view name;
  bool light;
  std::string_view want;
};
constexpr ResolveCase kResolve[] = {
    {"tesmar-dark", false, "tesmar-dark"},
    {"tesmar-light", true, "tesmar-light"},
    {"tesmar-dark", true, "tesmar-light"},
    {"tesmar-light", false, "tesmar-dark"},
    {"", false, "tesmar-dark"},
    {"", true, "tesmar-light"},
    {"Tesmar-Dark", false, "tesmar-dark"},
    {"solarized", true, "tesmar-light"},
};

TEST(ResolveTheme, MatchesNameOnlyWithItsAppearance) {
  for (const auto& c : kResolve) EXPECT_EQ(resolve_theme(c.name, c.light).id, c.want) << c.name << c.light;
}

TEST(WindowTheme, BaseColoursAndReplacedShades) {
  Theme t = window_theme(dark());
  const Palette& p = dark().palette;
  EXPECT_EQ(t.name, "tesmar-dark");
  EXPECT_EQ(t.base.background, p.background);
  EXPECT_EQ(t.base.text, p.text);
  EXPECT_EQ(t.base.primary, p.primary);
  EXPECT_EQ(t.base.danger, p.danger);
  using studio_ui::Shade;
  EXPECT_EQ(t.extended.shade(Shade::Base), p.background);
  EXPECT_EQ(t.extended.shade(Shade::Weak), p.surface_low);
  EXPECT_EQ(t.extended.shade(Shade::Strong), p.surface_inset);
  EXPECT_EQ(t.extended.shade(Shade::Strongest), p.surface_well);
}

TEST(PaletteForTheme, NameFirstThenLuminance) {
  EXPECT_EQ(palette_for_theme(window_theme(dark())), dark().palette);
  EXPECT_EQ(palette_for_theme(window_theme(light())), light().palette);
  auto custom = [](std::string name, Color bg) {
    return Theme::custom(std::move(name), {bg, studio_ui::kBlack, bg, bg, bg, bg});
  };
  EXPECT_EQ(palette_for_theme(custom("Paper", studio_ui::kWhite)), light().palette);
  EXPECT_EQ(palette_for_theme(custom("Ink", studio_ui::kBlack)), dark().palette);
  EXPECT_EQ(palette_for_theme(custom("tesmar-dark", studio_ui::kWhite)), dark().palette);
  // Luminance exactly 0.5: a grey whose three components are 0.5.
  EXPECT_EQ(palette_for_theme(custom("Grey", Color::rgb(0.5f, 0.5f, 0.5f))), light().palette);
  float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(palette_for_theme(custom("Broken", Color::rgb(nan, nan, nan))), dark().palette);
  EXPECT_EQ(palette_for_theme(Theme::light()), light().palette);
  EXPECT_EQ(palette_for_theme(Theme::dark()), dark().palette);
}

TEST(Typography, ToneCountsFromText) {
  auto s = typography::style_for_tone(window_theme(light()), 1);
  ASSERT_TRUE(s.color);
  EXPECT_EQ(hex(*s.color), "#576274");
  EXPECT_EQ(s.color->a, 1.0f);
  EXPECT_EQ(typography::style_for_tone(window_theme(dark()), 0).color, dark().palette.text);
}

TEST(ThemeRoles, LegacyConstantsFollowThePalette) {
  Theme l = window_theme(light());
  Theme d = window_theme(dark());
  EXPECT_EQ(theme_roles::color(l, {0.133f, 0.133f, 0.157f, 1.0f}), light().palette.hover);
  EXPECT_EQ(theme_roles::color(l, {0.62f, 0.64f, 0.70f, 1.0f}), light().palette.text_secondary);
  EXPECT_EQ(theme_roles::color(l, {0.98f, 0.62f, 0.60f, 0.12f}), light().palette.danger);  // comes back opaque
  EXPECT_EQ(theme_roles::color(d, {0.055f, 0.055f, 0.063f, 1.0f}), dark().palette.surface_inset);
  Color fixed{0.62f, 0.64f, 0.70f, 0.5f};
  EXPECT_EQ(theme_roles::color(l, fixed), fixed);
  EXPECT_EQ(theme_roles::activity_color(l, {0.52f, 0.88f, 0.62f, 1.0f}), light().palette.success);
  EXPECT_EQ(theme_roles::activity_color(l, {0.42f, 0.44f, 0.50f, 1.0f}), light().palette.text_muted);
  EXPECT_EQ(theme_roles::activity_color(l, fixed), fixed);
}

}  // namespace
}  // namespace tesmar::studio::themes
