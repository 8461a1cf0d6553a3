#include <gtest/gtest.h>

#include "studio/components/design.hpp"
#include "studio/components/shell_theme.hpp"
#include "studio/components/styles.hpp"

namespace tesmar::studio::components {
namespace {

using studio_ui::Color;
using studio_ui::InputStatus;
using studio_ui::kTransparent;

const Theme kDark = themes::window_theme(themes::dark());
const Theme kLight = themes::window_theme(themes::light());
const themes::Palette& D = themes::dark().palette;
const themes::Palette& L = themes::light().palette;

TEST(ButtonStyles, PrimaryContrastAndDisabledLook) {
  auto active = button_style_for_theme(kDark, ButtonTone::Primary, ButtonStatus::Active);
  EXPECT_EQ(active.background, D.primary);
  EXPECT_EQ(active.text_color, (Color{1, 1, 1, 1}));
  auto hovered = button_style_for_theme(kDark, ButtonTone::Primary, ButtonStatus::Hovered);
  EXPECT_EQ(hovered.background, D.accent);
  EXPECT_EQ(hovered.text_color, (Color{0.071f, 0.082f, 0.102f, 1.0f}));
  for (auto tone : {ButtonTone::Primary, ButtonTone::Secondary, ButtonTone::Ghost, ButtonTone::Danger}) {
    auto s = button_style_for_theme(kLight, tone, ButtonStatus::Disabled);
    EXPECT_EQ(s.background, kTransparent);
    EXPECT_EQ(s.text_color, L.text_muted);
    EXPECT_EQ(s.border.radius, 4);
    EXPECT_EQ(s.border.width, 0);
  }
  auto ghost = button_style_for_theme(kDark, ButtonTone::Ghost, ButtonStatus::Active);
  EXPECT_EQ(ghost.background, kTransparent);
  EXPECT_EQ(ghost.text_color, D.text_secondary);
  auto danger = button_style_for_theme(kDark, ButtonTone::Danger, ButtonStatus::Pressed);
  EXPECT_EQ(danger.background, D.danger.with_alpha(0.22f));
}

TEST(TextInputStyles, StatusesAndFill) {
  auto disabled = text_input_style_for_theme(kDark, false, {InputStatus::Disabled, false});
  EXPECT_EQ(disabled.background, D.surface_low);
  EXPECT_EQ(disabled.border.width, 0);
  EXPECT_EQ(disabled.value, D.text_muted);
  auto focused = text_input_style_for_theme(kDark, true, {InputStatus::Focused, true});
  EXPECT_EQ(focused.border.color, D.focus_ring);
  EXPECT_EQ(focused.background, D.surface_well);
  auto hovered = text_input_style_for_theme(kDark, false, {InputStatus::Hovered, true});
  EXPECT_EQ(hovered.border.color, D.border);
  EXPECT_EQ(hovered.background, kTransparent);
  EXPECT_EQ(hovered.selection, D.accent.with_alpha(0.3f));
}

TEST(RowStyles, TonesTakeTheirRoles) {
  auto muted = row_style_for(kDark, RowTone::Muted);
  EXPECT_FALSE(muted.background);
  EXPECT_EQ(muted.text_color, D.text_muted);
  EXPECT_EQ(row_style_for(kLight, RowTone::Selected).background, L.selection);
  EXPECT_EQ(row_style_for(kLight, RowTone::HoverTint).background, L.hover_tint);
  auto focused = row_style_for(kDark, RowTone::SelectedFocused);
  EXPECT_EQ(focused.border.color, D.focus_ring);
  EXPECT_EQ(focused.border.width, 1);
  EXPECT_EQ(row_style_for(kDark, RowTone::Warning).background, D.warning.with_alpha(0.1f));
}

TEST(SurfaceStyles, LevelsBordersAndRadii) {
  struct Case {
    SurfaceLevel level;
    Color bg;
    Color border;
    float width;
    float radius;
  };
  const Case cases[] = {
      {SurfaceLevel::Base, D.background, kTransparent, 0, 0},
      {SurfaceLevel::Panel, D.surface_panel, D.hairline, 1, 0},
      {SurfaceLevel::Low, D.surface_low, D.hairline, 1, 0},
      {SurfaceLevel::Inset, D.surface_inset, D.hairline, 1, 0},
      {SurfaceLevel::Well, D.surface_well, D.border, 1, 2},
      {SurfaceLevel::High, D.surface_high, D.border, 1, 4},
      {SurfaceLevel::Chrome, D.surface_chrome, D.hairline, 1, 0},
  };
  for (const auto& c : cases) {
    auto s = surface_style_for(kDark, c.level);
    EXPECT_EQ(s.background, c.bg);
    EXPECT_EQ(s.border, (studio_ui::Border{c.border, c.width, c.radius}));
    EXPECT_EQ(s.text_color, D.text);
  }
  EXPECT_EQ(tooltip_style(kDark), surface_style_for(kDark, SurfaceLevel::High));
}

TEST(ControlStyles, CompactAndInspectorTabs) {
  auto selected = compact_control_style(true)(kDark, ButtonStatus::Disabled);
  EXPECT_EQ(selected.background, D.active);
  EXPECT_EQ(selected.border.color, D.accent.with_alpha(0.64f));
  auto idle = compact_control_style(false)(kDark, ButtonStatus::Hovered);
  EXPECT_EQ(idle.background, D.hover);
  EXPECT_EQ(idle.border.color, D.border);
  auto tab = inspector_tab_button_style(false, false)(kDark, ButtonStatus::Hovered);
  EXPECT_EQ(tab.background, kTransparent);
  EXPECT_EQ(tab.text_color, D.text_muted);
  EXPECT_EQ(inspector_tab_button_style(true, false)(kDark, ButtonStatus::Pressed).background, D.active);
}

TEST(ScrollStyles, ScrollerShowsOnlyWhileHoveredOrDragged) {
  auto idle = quiet_scrollbar_style(kDark, ScrollStatus::Active);
  EXPECT_EQ(idle.vertical_rail.scroller.color, kTransparent);
  for (auto s : {ScrollStatus::Hovered, ScrollStatus::Dragged}) {
    auto st = quiet_scrollbar_style(kDark, s);
    EXPECT_EQ(st.vertical_rail.scroller.color, D.text_muted);
    EXPECT_EQ(st.vertical_rail.scroller.border.radius, 3);
    EXPECT_FALSE(st.vertical_rail.background);
  }
}

TEST(ShellTheme, ChipsNavAndPrimary) {
  auto chip = status_chip(kLight, StatusTone::Danger);
  EXPECT_EQ(chip.text_color, L.danger);
  EXPECT_EQ(chip.background, L.danger.with_alpha(0.12f));
  EXPECT_EQ(status_chip(kDark, StatusTone::Neutral).background, D.text.with_alpha(0.08f));
  EXPECT_EQ(button_nav(kDark, ButtonStatus::Hovered, true), button_nav(kDark, ButtonStatus::Active, true));
  auto pressed = button_primary(kDark, ButtonStatus::Pressed);
  ASSERT_TRUE(pressed.background);
  EXPECT_NEAR(pressed.background->r, 0.3416f, 1e-6);
  EXPECT_NEAR(pressed.background->g, 0.1256f, 1e-6);
  EXPECT_NEAR(pressed.background->b, 0.6808f, 1e-6);
  EXPECT_EQ(pressed.background->a, 1.0f);
  EXPECT_EQ(button_secondary(kDark, ButtonStatus::Disabled).background, D.control.with_alpha(0.46f));
}

struct DigestCase {
  std::string_view in;
  std::string_view want;
};
const DigestCase kDigests[] = {
    {"sha256:0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", "sha256:01234567\u2026"},
    {"abcdefghi", "abcdefgh\u2026"},
    {"abcdefgh", "abcdefgh"},
    {"sha256:abcdefgh", "sha256:a\u2026"},  // 15 bytes: the general rule of 8 characters
    {"sha256:abcdefghi", "sha256:abcdefgh\u2026"},
    {"a very long text... that is already cut", "a very long text... that is already cut"},
    {"short", "short"},
    {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9",
     "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u2026"},
};

TEST(TruncateDigest, Table) {
  for (const auto& c : kDigests) EXPECT_EQ(truncate_digest(c.in), c.want) << c.in;
}

TEST(RelationPill, KindByPrefix) {
  EXPECT_EQ(relation_kind("candidate"), RelationKind::Plain);
  EXPECT_EQ(relation_kind("intent"), RelationKind::Plain);
  EXPECT_EQ(relation_kind("intent.book"), RelationKind::Intent);
  EXPECT_EQ(relation_kind("candidate."), RelationKind::Candidate);
  EXPECT_EQ(relation_kind(""), RelationKind::Plain);
  EXPECT_EQ(relation_color(RelationKind::Proposal), (Color{0.769f, 0.71f, 0.992f, 1.0f}));
}

}  // namespace
}  // namespace tesmar::studio::components
